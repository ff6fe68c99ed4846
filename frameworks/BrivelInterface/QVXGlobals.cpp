/*
 * Keeps two shared flags as members of one JSON file. Each getter reads the whole file anew; each
 * setter makes one locked read-change-write through store(). Members that are missing or of the
 * wrong type read as the defaults, and write failures are logged, never thrown to the caller.
 */
#include "frameworks/BrivelInterface/QVXGlobals.h"

#include "frameworks/BrivelInterface/LockedJSONFile.h"
#include "frameworks/BrivelInterface/XDGDirectories.h"
#include "logging/Logger.h"
#include "platform/foundation/Error.h"

#include <boost/json/value.hpp>

#include <cmath>
#include <string>

namespace BrivelInterface {

namespace {

// Member names inside the shared defaults file. Dates are seconds since
// 1 January 2001, as the platform's JSON coding writes them.
constexpr std::string_view kAccessibilityAllowedKey = "isBrivelSearchExtensionAccessibilityAllowed";
constexpr std::string_view kTurnedOffUntilDateKey = "brivelExtensionTurnedOffUntilDate";

// A new LockedJSONFile on each call, so the path is worked out again from the current
// configuration folder every time.
LockedJSONFile settingsFile() { return LockedJSONFile(QVXGlobals::settingsFilePath()); }

// An empty value erases the member, any other replaces it. Only platform::foundation::Error is
// caught and logged; any other exception still reaches the caller.
void store(std::string_view key, std::optional<boost::json::value> value)
{
    try {
        settingsFile().update([&](boost::json::object& values) {
            if (value)
                values[key] = *value;
            else
                values.erase(key);
        });
    } catch (const platform::foundation::Error& error) {
        Tracewell::Logger::module()->log(Tracewell::LogLevel::error,
            "Cannot store " + std::string(key) + " in the shared defaults: " + error.what());
    }
}

} // namespace

std::filesystem::path QVXGlobals::settingsFilePath() { return storeConfigDirectory() / "shared-defaults.json"; }

bool QVXGlobals::isBrivelSearchExtensionAccessibilityAllowed()
{
    auto values = settingsFile().read();
    auto* value = values.if_contains(kAccessibilityAllowedKey);
    // Only a JSON true gives true: the string "true" or the number 1 read as false.
    return value && value->is_bool() && value->get_bool();
}

void QVXGlobals::setIsBrivelSearchExtensionAccessibilityAllowed(bool allowed)
{
    store(kAccessibilityAllowedKey, boost::json::value(allowed));
}

std::optional<platform::foundation::Date> QVXGlobals::brivelExtensionTurnedOffUntilDate()
{
    auto values = settingsFile().read();
    auto* value = values.if_contains(kTurnedOffUntilDateKey);
    if (!value || !value->is_number())
        return std::nullopt;
    boost::system::error_code error;
    // Integer and double members both convert; e.g. an integer 700000000 reads back as 700000000.0
    // seconds. NaN and infinities are rejected as absent.
    double seconds = value->to_number<double>(error);
    if (error || !std::isfinite(seconds))
        return std::nullopt;
    return platform::foundation::Date(seconds);
}

void QVXGlobals::setBrivelExtensionTurnedOffUntilDate(std::optional<platform::foundation::Date> date)
{
    // NaN fails isfinite too, so it is refused here along with the infinities.
    if (date && !std::isfinite(date->timeIntervalSinceReferenceDate())) {
        // JSON has no place for infinities; an endless turn-off is the
        // caller's bug, and storing it would damage the file for everyone.
        Tracewell::Logger::module()->log(Tracewell::LogLevel::error,
            "Refusing to store a turn-off date that is not finite");
        return;
    }
    // Stored as a double of seconds since the reference date, the form the getter reads back.
    store(kTurnedOffUntilDateKey,
        date ? std::optional<boost::json::value>(date->timeIntervalSinceReferenceDate()) : std::nullopt);
}

} // namespace BrivelInterface
