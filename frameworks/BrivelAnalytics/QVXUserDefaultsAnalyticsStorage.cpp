/*
 * Keeps analytics events as a JSON array under the "events" key of a LockedJSONFile. append does
 * its whole read, extend, trim and write inside one LockedJSONFile::update, so it runs under the
 * file lock and ends in an atomic replace; events() reads without the lock and relies on that
 * replace to see either the old file or the new one whole. encode applies the size limits on the
 * way in, and decode checks each entry's shape on the way out.
 */
#include "frameworks/BrivelAnalytics/QVXUserDefaultsAnalyticsStorage.h"

#include "frameworks/BrivelInterface/LockedJSONFile.h"
#include "frameworks/BrivelInterface/TextCut.h"
#include "frameworks/BrivelInterface/XDGDirectories.h"

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <cmath>
#include <optional>

namespace BrivelAnalytics {

namespace {

constexpr std::string_view kEventsKey = "events";

// Large enough for a full store of events at their largest.
constexpr std::uintmax_t kMaximumFileSize = 64 * 1024 * 1024;

// Keeps at most kMaximumTextLength bytes, so a 1000-byte value comes back with 256.
std::string cut(std::string_view text)
{
    return std::string(BrivelInterface::cutToWholeCharacters(text, QVXUserDefaultsAnalyticsStorage::kMaximumTextLength));
}

boost::json::value encode(const QVXAnalyticsEvent& event)
{
    boost::json::object parameters;
    std::size_t count = 0;
    // The map iterates in name order, so of 20 parameters named a to t the first 16, a to p, are
    // kept; the count reaches the limit on the seventeenth and the loop stops.
    for (const auto& [name, value] : event.parameters) {
        if (count++ == QVXUserDefaultsAnalyticsStorage::kMaximumParameterCount)
            break;
        // Names that are equal after cutting share one key, and the later one in name order
        // replaces the earlier value.
        parameters[cut(name)] = cut(value);
    }
    return boost::json::object {
        { "application", cut(event.applicationName) },
        { "date", event.date.timeIntervalSinceReferenceDate() },
        { "parameters", std::move(parameters) },
    };
}

// A single wrong field rejects the whole entry rather than yielding a partial event; text read
// back is not cut again.
std::optional<QVXAnalyticsEvent> decode(const boost::json::value& value)
{
    const auto* object = value.if_object();
    if (!object)
        return std::nullopt;
    const auto* application = object->if_contains("application");
    const auto* date = object->if_contains("date");
    const auto* parameters = object->if_contains("parameters");
    if (!application || !application->is_string() || !date || !date->is_number() || !parameters
        || !parameters->is_object())
        return std::nullopt;
    boost::system::error_code error;
    double seconds = date->to_number<double>(error);
    if (error || !std::isfinite(seconds))
        return std::nullopt;
    QVXAnalyticsEvent event { std::string(application->get_string()), platform::foundation::Date(seconds), {} };
    for (const auto& [name, text] : parameters->get_object()) {
        // One non-text value, such as "number": 2, discards the entry, not just that parameter.
        if (!text.is_string())
            return std::nullopt;
        event.parameters.emplace(std::string(name), std::string(text.get_string()));
    }
    return event;
}

} // namespace

QVXUserDefaultsAnalyticsStorage::QVXUserDefaultsAnalyticsStorage()
    : QVXUserDefaultsAnalyticsStorage(
        BrivelInterface::storeStateDirectory() / "analytics" / "events.json", kDefaultMaximumEventCount)
{
}

// With a bound of at least one, the newest event of any non-empty batch always survives the trim.
QVXUserDefaultsAnalyticsStorage::QVXUserDefaultsAnalyticsStorage(std::filesystem::path path, std::size_t maximumEventCount)
    : m_path(std::move(path))
    , m_maximumEventCount(std::max<std::size_t>(maximumEventCount, 1))
{
}

void QVXUserDefaultsAnalyticsStorage::append(const std::vector<QVXAnalyticsEvent>& events)
{
    BrivelInterface::LockedJSONFile(m_path, kMaximumFileSize).update([&](boost::json::object& values) {
        boost::json::array stored;
        // A missing key, or an "events" value that is not an array, starts from an empty list;
        // other keys in the file are left as they are.
        if (auto* existing = values.if_contains(kEventsKey); existing && existing->is_array())
            stored = std::move(existing->get_array());
        for (const auto& event : events)
            stored.push_back(encode(event));
        // Trims after appending, so a single batch is cut too: with bound 5, 3 stored plus 4 new
        // gives 7, and the 2 oldest are erased.
        if (stored.size() > m_maximumEventCount)
            stored.erase(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(stored.size() - m_maximumEventCount));
        values[kEventsKey] = std::move(stored);
    });
}

std::vector<QVXAnalyticsEvent> QVXUserDefaultsAnalyticsStorage::events() const
{
    // read() gives an empty object for a missing, damaged or unreadable file, so events() then
    // returns an empty vector.
    auto values = BrivelInterface::LockedJSONFile(m_path, kMaximumFileSize).read();
    std::vector<QVXAnalyticsEvent> events;
    if (auto* stored = values.if_contains(kEventsKey); stored && stored->is_array()) {
        for (const auto& value : stored->get_array()) {
            if (auto event = decode(value))
                events.push_back(std::move(*event));
        }
    }
    return events;
}

} // namespace BrivelAnalytics
