/*
 * Exposes loggers and destinations to C callers as reference-counted handles. Each handle holds a
 * shared_ptr, so the C reference count and C++ ownership combine: the wrapped object lives while
 * any handle or any C++ owner still refers to it. Destinations written in another runtime become
 * CallbackDestination objects, whose release callback runs when the last shared owner goes.
 * Incoming levels, strings and arrays are normalised here (clamped levels, null strings as empty,
 * null array entries skipped) before they reach Logger.
 */
#include "logging/RuntimeLogger.h"

#include "logging/Logger.h"
#include "logging/LoggerDestinations.h"

#include "logging/handles/RefCountedHandle.h"

#include <atomic>
#include <string>

using namespace Tracewell;

// A logger handle. It starts with one reference, owned by whoever called the wrapping function.
struct TracewellLogger : RefCountedHandle {
    explicit TracewellLogger(std::shared_ptr<Logger> wrapped)
        : logger(std::move(wrapped))
    {
    }
    std::shared_ptr<Logger> const logger;
};

// A destination handle. A logger built from it takes its own share of the destination, so
// releasing the handle does not end the destination.
struct TracewellDestination : RefCountedHandle {
    explicit TracewellDestination(std::shared_ptr<LoggerDestination> wrapped)
        : destination(std::move(wrapped))
        , identifier(destination->identifier())
    {
    }
    std::shared_ptr<LoggerDestination> const destination;
    std::string const identifier; // kept so the C accessor can hand out a stable pointer
};

namespace {

// A destination whose behaviour a foreign runtime supplies as callbacks.
class CallbackDestination final : public LoggerDestination {
public:
    CallbackDestination(std::string identifier, LogLevel minimum, TracewellDestinationLogFunction log,
        TracewellDestinationReleaseFunction release, void* context)
        : m_identifier(std::move(identifier))
        , m_minimum(minimum)
        , m_log(log)
        , m_release(release)
        , m_context(context)
    {
    }

    // Runs once, when the last shared_ptr to this destination goes: after every handle and every
    // logger that took the destination has let it go.
    ~CallbackDestination() override
    {
        if (m_release)
            m_release(m_context);
    }

    std::string identifier() const override { return m_identifier; }
    LogLevel minimumLogLevel() const override { return m_minimum; }

    void log(AnyLogger const& logger, LogLevel level, std::string_view message) override
    {
        // A null log callback makes the destination accept lines and write nothing.
        if (!m_log)
            return;
        std::string const text(message); // the callback expects a NUL-terminated string
        m_log(m_context, logger.system().c_str(), rawValue(level), text.c_str());
    }

private:
    std::string const m_identifier;
    LogLevel const m_minimum;
    TracewellDestinationLogFunction const m_log;
    TracewellDestinationReleaseFunction const m_release;
    void* const m_context;
};

// The caller owns the returned handle's single reference.
TracewellLogger* wrap(std::shared_ptr<Logger> logger) { return new TracewellLogger(std::move(logger)); }

TracewellDestination* wrap(std::shared_ptr<LoggerDestination> destination)
{
    return new TracewellDestination(std::move(destination));
}

// A null array yields an empty list whatever `count` says, and null entries are skipped. For
// example, {a, NULL, b} with count 3 gives a list of two destinations.
LoggerDestinationList unwrap(TracewellDestination* const* destinations, std::size_t count)
{
    LoggerDestinationList list;
    if (!destinations)
        return list;
    list.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (destinations[i])
            list.push_back(destinations[i]->destination);
    }
    return list;
}

// A null C string reads as an empty message or name.
std::string_view text(char const* string) { return string ? std::string_view(string) : std::string_view(); }

// Levels above the five known ones log as error; negative ones are below every
// minimum a destination can have and are dropped.
void logRaw(TracewellLogger const* handle, std::int64_t level, char const* message)
{
    // Dropping negative levels here is what keeps them from every destination. For example, level
    // -1 returns at once, while level 7 finds no known level and is logged as error.
    if (!handle || level < rawValue(LogLevel::verbose))
        return;
    auto const known = logLevelFromRawValue(level).value_or(LogLevel::error);
    handle->logger->log(known, text(message));
}

// Unlike logRaw, a negative minimum is raised to verbose rather than rejected, so such a
// destination takes every line.
LogLevel clampedMinimum(std::int64_t level)
{
    if (level < rawValue(LogLevel::verbose))
        return LogLevel::verbose;
    return logLevelFromRawValue(level).value_or(LogLevel::error);
}

// An exception carrying a description that came from another runtime.
class ForeignError final : public std::exception {
public:
    // A null description becomes empty, so the line is "message: " or empty.
    explicit ForeignError(char const* description)
        : m_description(description ? description : "")
    {
    }
    char const* what() const noexcept override { return m_description.c_str(); }

private:
    std::string m_description;
};

} // namespace

TracewellLogger* Tracewell::Logger::runtimeCompatible() const
{
    // shared_from_this() on a const receiver yields a pointer to const, hence the cast. It needs
    // the logger to be owned by a shared_ptr already.
    return wrap(std::const_pointer_cast<Logger>(shared_from_this()));
}

std::shared_ptr<Logger> Tracewell::Logger::nativeCompatible(TracewellLogger const* runtimeLogger)
{
    // The returned pointer shares ownership with the handle, so it stays valid after
    // TracewellLoggerRelease.
    return runtimeLogger ? runtimeLogger->logger : nullptr;
}

extern "C" {

TracewellLogger* TracewellLoggerCreate(
    char const* system, TracewellDestination* const* destinations, size_t destinationCount) noexcept
{
    return wrap(Logger::create(std::string(text(system)), unwrap(destinations, destinationCount)));
}

TracewellLogger* TracewellLoggerRetain(TracewellLogger* logger) noexcept { return retainHandle(logger); }

void TracewellLoggerRelease(TracewellLogger* logger) noexcept { releaseHandle(logger); }

char const* TracewellLoggerSystem(TracewellLogger const* logger) noexcept
{
    // The string belongs to the logger that the handle keeps alive, so the pointer lasts as long
    // as the handle.
    return logger ? logger->logger->system().c_str() : "";
}

void TracewellLoggerLogWithLevel(TracewellLogger const* logger, int64_t level, char const* message) noexcept
{
    logRaw(logger, level, message);
}

void TracewellLoggerLogVerbose(TracewellLogger const* logger, char const* message) noexcept
{
    logRaw(logger, rawValue(LogLevel::verbose), message);
}

void TracewellLoggerLogInfo(TracewellLogger const* logger, char const* message) noexcept
{
    logRaw(logger, rawValue(LogLevel::info), message);
}

void TracewellLoggerLogValuableInfo(TracewellLogger const* logger, char const* message) noexcept
{
    logRaw(logger, rawValue(LogLevel::valuableInfo), message);
}

void TracewellLoggerLogWarning(TracewellLogger const* logger, char const* message) noexcept
{
    logRaw(logger, rawValue(LogLevel::warning), message);
}

void TracewellLoggerLogError(TracewellLogger const* logger, char const* message) noexcept
{
    logRaw(logger, rawValue(LogLevel::error), message);
}

void TracewellLoggerLogErrorObject(TracewellLogger const* logger, char const* errorDescription, char const* message) noexcept
{
    if (!logger)
        return;
    ForeignError const error(errorDescription);
    // A null message becomes nullopt, so only the description is logged, not ": description".
    logger->logger->log(error, message ? std::optional<std::string_view>(message) : std::nullopt);
}

TracewellLogger* TracewellLoggerSubLogger(TracewellLogger const* logger, char const* name,
    TracewellDestination* const* destinations, size_t destinationCount, int inheritDestinations) noexcept
{
    if (!logger)
        return nullptr;
    return wrap(logger->logger->subLogger(text(name), unwrap(destinations, destinationCount), inheritDestinations != 0));
}

// Each call makes a new handle that the caller must release. Later changes to the module logger do
// not affect that handle.
TracewellLogger* TracewellLoggerGetModule(void) noexcept { return wrap(Logger::module()); }

void TracewellLoggerSetModule(TracewellLogger const* logger) noexcept
{
    // A null handle leaves the module logger unchanged. The handle is not retained; only its
    // logger is shared.
    if (logger)
        Logger::setModule(logger->logger);
}

TracewellDestination* TracewellDestinationCreate(char const* identifier, int64_t minimumLogLevel,
    TracewellDestinationLogFunction log, TracewellDestinationReleaseFunction release, void* context) noexcept
{
    // The release callback will receive `context` once the destination's last owner goes, which
    // may be long after this handle is released.
    return wrap(std::make_shared<CallbackDestination>(
        std::string(text(identifier)), clampedMinimum(minimumLogLevel), log, release, context));
}

TracewellDestination* TracewellDestinationCreateConsole(int64_t minimumLogLevel) noexcept
{
    return wrap(std::make_shared<LoggerDestinations::Console>(clampedMinimum(minimumLogLevel)));
}

TracewellDestination* TracewellDestinationCreateSystemLog(void) noexcept
{
    return wrap(std::make_shared<LoggerDestinations::SystemLog>());
}

TracewellDestination* TracewellDestinationDebugOnly(TracewellDestination const* destination) noexcept
{
    // The wrapper holds the original destination, so the original outlives the release of
    // `destination`.
    return destination ? wrap(destination->destination->debugOnly()) : nullptr;
}

size_t TracewellDestinationsCopyDefault(TracewellDestination** destinations, size_t capacity) noexcept
{
    auto const& list = LoggerDestinations::defaultDestinations();
    // Writes at most `capacity` handles, each owned by the caller. The return is always the full
    // list size, so a call with null or zero capacity just reports how many there are.
    for (std::size_t i = 0; destinations && i < list.size() && i < capacity; ++i)
        destinations[i] = wrap(list[i]);
    return list.size();
}

TracewellDestination* TracewellDestinationRetain(TracewellDestination* destination) noexcept
{
    return retainHandle(destination);
}

void TracewellDestinationRelease(TracewellDestination* destination) noexcept { releaseHandle(destination); }

char const* TracewellDestinationIdentifier(TracewellDestination const* destination) noexcept
{
    // Points into the copy cached at wrap time, because identifier() returns a temporary.
    return destination ? destination->identifier.c_str() : "";
}

int64_t TracewellDestinationMinimumLogLevel(TracewellDestination const* destination) noexcept
{
    // A null handle reports 0, the raw value of verbose.
    return destination ? rawValue(destination->destination->minimumLogLevel()) : 0;
}

} // extern "C"
