#pragma once

// TrackedApplication: the profile of one activated host application: who it
// is, and the four rules by which the program finds its window and search
// field, reads the query, and places the panel beside it.
//
// Made by TrackedApplicationFactory at each activation of a host, immutable
// afterwards, and shared by those that follow that activation (the manager,
// the search-field observer, the panel). The rules are plain synchronous
// calls, made on the main thread.
//
//     if (profile->searchFieldMatchingCriteria()(item))
//         query = profile->extractSearchFieldValue()(item);
//     CGRect panel = profile->extensionFrameCalculator()(windowFrame, fieldFrame, panelFrame);

#include "BrivelExtension/accessibility/AccessibilityItem.h"
#include "BrivelExtension/hosts/TrackedBundleID.h"

#include "platform/foundation/Geometry.h"

#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

namespace BrivelExtension {

class TrackedApplication {
public:
    // Is this element the host's search field / a window to look in?
    using MatchingCriteria = std::function<bool(const AccessibilityItem&)>;
    // The panel's frame, in the panel's screen coordinates (y upwards), from
    // the host window's and the field's accessibility frames and the panel's
    // current frame.
    using FrameCalculator = std::function<CGRect(const CGRect& windowFrame, const CGRect& searchFieldFrame,
        const CGRect& extensionFrame)>;
    // The query in the search field.
    using ValueExtractor = std::function<std::string(const AccessibilityItem&)>;

    struct Rules {
        MatchingCriteria searchFieldMatchingCriteria;
        MatchingCriteria windowMatchingCriteria;
        FrameCalculator extensionFrameCalculator;
        ValueExtractor extractSearchFieldValue;
    };

    TrackedApplication(TrackedBundleID bundleID, std::optional<std::string> name, std::optional<std::string> shortVersion,
        std::optional<std::string> longVersion, pid_t processIdentifier, Rules rules);

    TrackedBundleID bundleID() const { return m_bundleID; }
    // The application's localised name.
    const std::optional<std::string>& name() const { return m_name; }
    const std::optional<std::string>& shortVersion() const { return m_shortVersion; }
    const std::optional<std::string>& longVersion() const { return m_longVersion; }
    pid_t processIdentifier() const { return m_processIdentifier; }

    const MatchingCriteria& searchFieldMatchingCriteria() const { return m_rules.searchFieldMatchingCriteria; }
    const MatchingCriteria& windowMatchingCriteria() const { return m_rules.windowMatchingCriteria; }
    const FrameCalculator& extensionFrameCalculator() const { return m_rules.extensionFrameCalculator; }
    const ValueExtractor& extractSearchFieldValue() const { return m_rules.extractSearchFieldValue; }

private:
    const TrackedBundleID m_bundleID;
    const std::optional<std::string> m_name;
    const std::optional<std::string> m_shortVersion;
    const std::optional<std::string> m_longVersion;
    const pid_t m_processIdentifier;
    const Rules m_rules;
};

} // namespace BrivelExtension
