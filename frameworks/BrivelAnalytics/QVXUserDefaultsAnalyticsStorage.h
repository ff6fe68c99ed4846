#pragma once

// QVXUserDefaultsAnalyticsStorage: the bounded local store of analytics
// events, storeStateDirectory()/analytics/events.json.
//
// Events are appended in order; past `maximumEventCount` the oldest are
// dropped. The file is replaced atomically under a lock at each append (see
// BrivelInterface::LockedJSONFile), so programs of the store that share it
// lose no events of each other's, and a damaged file is kept aside and
// started anew. Each parameter name and value is cut to
// kMaximumTextLength bytes and an event keeps at most kMaximumParameterCount
// parameters (in name order), so the file stays small whatever callers pass.
//
// Safe from any thread; every call does file I/O, which is why the tracker
// calls it from its own thread.
//
//     QVXUserDefaultsAnalyticsStorage storage;
//     storage.append({ { "BrivelExtension", Date::now(), { { "event_action", "search_extension_click_close" } } } });

#include "platform/foundation/Date.h"

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace BrivelAnalytics {

struct QVXAnalyticsEvent {
    std::string applicationName;
    platform::foundation::Date date;
    std::map<std::string, std::string> parameters;

    bool operator==(const QVXAnalyticsEvent&) const = default;
};

class QVXUserDefaultsAnalyticsStorage {
public:
    static constexpr std::size_t kDefaultMaximumEventCount = 1000;
    static constexpr std::size_t kMaximumTextLength = 256;
    static constexpr std::size_t kMaximumParameterCount = 16;

    // The store under the current $XDG_STATE_HOME, with the default bound.
    QVXUserDefaultsAnalyticsStorage();
    // A count below one counts as one.
    QVXUserDefaultsAnalyticsStorage(std::filesystem::path path, std::size_t maximumEventCount);

    const std::filesystem::path& path() const { return m_path; }
    std::size_t maximumEventCount() const { return m_maximumEventCount; }

    // Appends the events after those stored and drops the oldest past the
    // bound. Throws platform::foundation::Error when the file cannot be
    // read or written; nothing is stored then.
    void append(const std::vector<QVXAnalyticsEvent>& events);

    // The stored events, oldest first. Entries of the wrong shape are
    // skipped; a missing or damaged file gives none.
    std::vector<QVXAnalyticsEvent> events() const;

private:
    std::filesystem::path m_path;
    std::size_t m_maximumEventCount;
};

} // namespace BrivelAnalytics
