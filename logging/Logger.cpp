#include "logging/Logger.h"

#include "logging/LoggerDestinations.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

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

namespace {

// The length of the control character (C0, DEL, or C1 in its two-byte UTF-8
// form) at `index`, or 0 when none starts there.
std::size_t controlCharacterLength(std::string_view text, std::size_t index)
{
    auto const byte = static_cast<unsigned char>(text[index]);
    if (byte < 0x20 || byte == 0x7F)
        return 1;
    if (byte == 0xC2 && index + 1 < text.size()) {
        auto const next = static_cast<unsigned char>(text[index + 1]);
        if (next >= 0x80 && next <= 0x9F)
            return 2;
    }
    return 0;
}

// Whether some byte of the word is below 0x20, 0x7F or 0xC2 (a C1 control's
// lead byte, or another character's): eight bytes at a time, since every
// line passes here and nearly none has any.
bool mayHoldControlCharacters(std::uint64_t word)
{
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t highs = 0x8080808080808080;
    auto hasZeroByte = [](std::uint64_t value) { return (value - ones) & ~value & highs; };
    const std::uint64_t below = (word - ones * 0x20) & ~word & highs;
    return (below | hasZeroByte(word ^ (ones * 0x7F)) | hasZeroByte(word ^ (ones * 0xC2))) != 0;
}

bool hasControlCharacters(std::string_view text)
{
    std::size_t index = 0;
    for (; index + 8 <= text.size(); index += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + index, sizeof word);
        if (mayHoldControlCharacters(word))
            break;
    }
    for (; index < text.size(); ++index) {
        if (controlCharacterLength(text, index) != 0)
            return true;
    }
    return false;
}

// "\n", "\r" and "\t" for those three, "\u{1B}" for the others; every other
// byte as it is, backslashes too.
std::string escapingControlCharacters(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(text.size() + 16);
    for (std::size_t index = 0; index < text.size();) {
        auto const length = controlCharacterLength(text, index);
        if (length == 0) {
            escaped.push_back(text[index++]);
            continue;
        }
        unsigned const scalar
            = length == 1 ? static_cast<unsigned char>(text[index]) : static_cast<unsigned char>(text[index + 1]);
        index += length;
        switch (scalar) {
        case '\n':
            escaped.append("\\n");
            break;
        case '\r':
            escaped.append("\\r");
            break;
        case '\t':
            escaped.append("\\t");
            break;
        default:
            escaped.append("\\u{").push_back(kHex[scalar >> 4]);
            escaped.push_back(kHex[scalar & 0xF]);
            escaped.push_back('}');
        }
    }
    return escaped;
}

} // namespace

void Logger::log(LogLevel level, std::string_view message) const
{
    // Escaped once, for the first destination that takes the line.
    std::string_view line = message;
    std::string escaped;
    bool checked = false;
    for (auto const& destination : m_destinations) {
        if (level < destination->minimumLogLevel())
            continue;
        if (!checked) {
            checked = true;
            if (hasControlCharacters(message)) {
                escaped = escapingControlCharacters(message);
                line = escaped;
            }
        }
        destination->log(*this, level, line);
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
