#include "logging/Logger.h"

#include "logging/LoggerDestinations.h"

#include <algorithm>
#include <mutex>

namespace Tracewell {

AnyLogger::~AnyLogger() = default;

Logger::Logger(std::string system, LoggerDestinationList destinations)
    : m_system(std::move(system))
    , m_destinations(std::move(destinations))
{
}

std::shared_ptr<Logger> Logger::create(std::string system, LoggerDestinationList destinations)
{
    return std::make_shared<Logger>(std::move(system), std::move(destinations));
}

std::shared_ptr<Logger> Logger::withName(std::string name, LoggerDestinationList destinations)
{
    return create(std::move(name), std::move(destinations));
}

void Logger::log(LogLevel level, std::string_view message) const
{
    for (auto const& destination : m_destinations) {
        if (level < destination->minimumLogLevel())
            continue;
        destination->log(*this, level, message);
    }
}

bool Logger::logs(LogLevel level) const
{
    for (auto const& destination : m_destinations) {
        if (level >= destination->minimumLogLevel())
            return true;
    }
    return false;
}

void Logger::log(std::exception const& error, std::optional<std::string_view> message) const
{
    std::string_view description = error.what();
    if (!message) {
        log(LogLevel::error, description);
        return;
    }
    std::string text;
    text.reserve(message->size() + 2 + description.size());
    text.append(*message).append(": ").append(description);
    log(LogLevel::error, text);
}

std::shared_ptr<Logger> Logger::subLogger(
    std::string_view name, LoggerDestinationList const& destinations, bool inheritDestinations) const
{
    std::string system;
    system.reserve(m_system.size() + 1 + name.size());
    system.append(m_system).append(".").append(name);

    LoggerDestinationList list;
    if (inheritDestinations)
        list = m_destinations;
    auto const inheritedCount = list.size();
    for (auto const& candidate : destinations) {
        auto const identifier = candidate->identifier();
        bool const duplicatesInherited = std::any_of(list.begin(), list.begin() + inheritedCount,
            [&](auto const& inherited) { return inherited->identifier() == identifier; });
        if (!duplicatesInherited)
            list.push_back(candidate);
    }
    return create(std::move(system), std::move(list));
}

namespace {

// The module logger behind a plain mutex: libstdc++'s atomic<shared_ptr>
// guards its pointer with a lock bit that ThreadSanitizer cannot follow.
struct ModuleStorage {
    std::mutex mutex;
    std::shared_ptr<Logger> logger; // guarded by mutex
};

ModuleStorage& moduleStorage()
{
    // Made once, on first read or write, whichever comes first, and never
    // destroyed, so that logging during static destruction still works.
    static ModuleStorage* const storage
        = new ModuleStorage { {}, Logger::create("tracewell", LoggerDestinations::defaultDestinations()) };
    return *storage;
}

} // namespace

std::shared_ptr<Logger> Logger::module()
{
    auto& storage = moduleStorage();
    std::lock_guard lock(storage.mutex);
    return storage.logger;
}

void Logger::setModule(std::shared_ptr<Logger> logger)
{
    auto& storage = moduleStorage();
    std::unique_lock lock(storage.mutex);
    // The previous logger is released outside the lock: its destinations'
    // destructors may log.
    std::swap(storage.logger, logger);
    lock.unlock();
}

} // namespace Tracewell
