#pragma once

// TrackedApplicationFactory: the host profile for an activated application,
// when it is one of the four hosts.
//
// The manager owns one and asks it at every activation. The hosts' rules:
//
//   host       search field                              window          frame rule            query
//   chrome     focused, "AXKeyShortcutsValue" "⌘L"       standard        browser, shift 26     omnibox patterns
//   safari     focused, "AXIdentifier" of the address    standard        browser, shift 16     field value
//              field
//   appStore   focused, "AXSubrole" "AXSearchField"      standard        App Store             field value
//   spotlight  focused                                   system dialog   Spotlight             field value
//
// "Focused" is "AXFocused" present and true; a text attribute matches when
// present and exactly equal. A window is "AXRole" "AXWindow" with the given
// "AXSubrole". The field value is "AXValue", or the empty text. Google
// Chrome's query reader is a new ChromeOmniboxValueExtractor for each
// profile, so a change of Chrome's language counts at its next activation.
//
//     TrackedApplicationFactory factory([&workspace] { return screenFrames(workspace); });
//     if (auto profile = factory.make(applicationInfo)) follow(profile);
//
// Main thread only.

#include "BrivelExtension/tracking/ApplicationInfo.h"
#include "BrivelExtension/hosts/ChromeOmniboxValueExtractor.h"
#include "BrivelExtension/hosts/TrackedApplication.h"

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace BrivelExtension {

class TrackedApplicationFactory {
public:
    // The screens' frames, primary first (empty without a display): what the
    // frame rules flip coordinates with, read each time a rule runs.
    using ScreenFrames = std::function<std::vector<CGRect>()>;
    // Makes Google Chrome's query reader.
    using ChromeExtractorMaker = std::function<ChromeOmniboxValueExtractor()>;

    // Chrome's reader by default: from Logger::module() and the user's
    // settings and the program's resources.
    explicit TrackedApplicationFactory(ScreenFrames screenFrames, ChromeExtractorMaker makeChromeExtractor = {});

    // A new profile when the application's bundle identifier is exactly a
    // host's; none otherwise. Name, versions and process identifier are
    // copied from it.
    std::shared_ptr<const TrackedApplication> make(const ApplicationInfo& application) const;
    std::shared_ptr<const TrackedApplication> make(const std::optional<std::string>& bundleIdentifier,
        std::optional<std::string> name, std::optional<std::string> shortVersion,
        std::optional<std::string> longVersion, pid_t processIdentifier) const;

    // The frame rules. T is the flipped y of the field's top edge; the
    // result always has the panel's size.
    // Browser: right edge 20 inside the window's, top 14 above the field's
    // top; moved 10 right and below the field (by its height and `shift`)
    // when the panel would cover more than half of the field's width.
    static CGRect browserFrame(double shift, const CGRect& window, const CGRect& field, const CGRect& panel,
        std::span<const CGRect> screenFrames);
    // App Store: 34 right of the field, top 10 above the field's top.
    static CGRect appStoreFrame(const CGRect& window, const CGRect& field, const CGRect& panel,
        std::span<const CGRect> screenFrames);
    // Spotlight: 10 right of the window, top 10 above the field's top.
    static CGRect spotlightFrame(const CGRect& window, const CGRect& field, const CGRect& panel,
        std::span<const CGRect> screenFrames);

private:
    ScreenFrames m_screenFrames;
    ChromeExtractorMaker m_makeChromeExtractor;
};

} // namespace BrivelExtension
