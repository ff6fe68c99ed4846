/*
 * Turns an activated application's bundle identifier into a host profile, choosing its four rules
 * by a switch on the host. Matching rules are small closures over attribute names and expected
 * texts. Frame rules are static functions wrapped so that each call reads the current screen
 * frames. The chrome host's query reader comes from the injected maker, or from a default one.
 */
#include "BrivelExtension/hosts/TrackedApplicationFactory.h"

#include "BrivelExtension/hosts/FlippedToScreen.h"

#include <utility>

namespace BrivelExtension {

namespace {

constexpr std::string_view kChromeOmniboxShortcut = "\xe2\x8c\x98L"; // "⌘L"
constexpr std::string_view kSafariAddressFieldIdentifier = "WEB_BROWSER_ADDRESS_AND_SEARCH_FIELD";
constexpr std::string_view kSearchFieldSubrole = "AXSearchField";
constexpr std::string_view kWindowRole = "AXWindow";
constexpr std::string_view kStandardWindowSubrole = "AXStandardWindow";
constexpr std::string_view kSystemDialogSubrole = "AXSystemDialog";

constexpr double kChromeShift = 26;
constexpr double kSafariShift = 16;

bool isFocused(const AccessibilityItem& item)
{
    // An absent attribute compares unequal to true, so an element without "AXFocused" counts as
    // unfocused.
    return item.boolAttribute("AXFocused") == true;
}

// Focused, and the text attribute equal to `value`; the attribute is read
// only for a focused element.
TrackedApplication::MatchingCriteria focusedWith(std::string_view attribute, std::string_view value)
{
    // The lambda keeps string views, so the texts passed in must outlive the criterion; every
    // caller here passes literals or constants.
    return [attribute, value](const AccessibilityItem& item) {
        return isFocused(item) && item.stringAttribute(attribute) == value;
    };
}

TrackedApplication::MatchingCriteria isWindow(std::string_view subrole)
{
    return [subrole](const AccessibilityItem& item) {
        return item.stringAttribute("AXRole") == kWindowRole && item.stringAttribute("AXSubrole") == subrole;
    };
}

std::string fieldValue(const AccessibilityItem& item)
{
    return item.stringAttribute("AXValue").value_or(std::string());
}

// The field's top edge in the panel's coordinates.
double fieldTop(const CGRect& field, std::span<const CGRect> screenFrames)
{
    return flippedToScreen(field.origin, screenFrames).y;
}

} // namespace

CGRect TrackedApplicationFactory::browserFrame(
    double shift, const CGRect& window, const CGRect& field, const CGRect& panel, std::span<const CGRect> screenFrames)
{
    // Example: a window with maxX 1000, a panel of 300 by 200 and a field top T of 800 give origin
    // (680, 614). A field with maxX 900 and width 300 then overlaps by 220, and 220/300 > 0.5, so
    // with field height 30 and shift 26 the origin moves to (690, 558).
    CGPoint origin { window.maxX() - panel.size.width - 20, fieldTop(field, screenFrames) - panel.size.height + 14 };
    const double overlap = field.maxX() - origin.x;
    // A zero-width field skips the division and never moves the panel; the overlap must also be
    // positive.
    if (overlap > 0 && field.size.width != 0 && overlap / field.size.width > 0.5) {
        origin.x += 10;
        origin.y -= field.size.height + shift;
    }
    return CGRect { origin, panel.size };
}

CGRect TrackedApplicationFactory::appStoreFrame(
    const CGRect&, const CGRect& field, const CGRect& panel, std::span<const CGRect> screenFrames)
{
    // The window frame is unused. For example, field maxX 500, T 700 and panel height 200 give
    // origin (534, 510).
    return CGRect { { field.maxX() + 34, fieldTop(field, screenFrames) - panel.size.height + 10 }, panel.size };
}

CGRect TrackedApplicationFactory::spotlightFrame(
    const CGRect& window, const CGRect& field, const CGRect& panel, std::span<const CGRect> screenFrames)
{
    return CGRect { { window.maxX() + 10, fieldTop(field, screenFrames) - panel.size.height + 10 }, panel.size };
}

TrackedApplicationFactory::TrackedApplicationFactory(ScreenFrames screenFrames, ChromeExtractorMaker makeChromeExtractor)
    : m_screenFrames(std::move(screenFrames))
    , m_makeChromeExtractor(std::move(makeChromeExtractor))
{
    // An empty maker is replaced here, so the chrome branch of make can always call it.
    if (!m_makeChromeExtractor)
        m_makeChromeExtractor = [] { return ChromeOmniboxValueExtractor(Tracewell::Logger::module()); };
}

std::shared_ptr<const TrackedApplication> TrackedApplicationFactory::make(const ApplicationInfo& application) const
{
    return make(application.bundleIdentifier, application.name, application.shortVersion, application.longVersion,
        application.processIdentifier);
}

std::shared_ptr<const TrackedApplication> TrackedApplicationFactory::make(const std::optional<std::string>& bundleIdentifier,
    std::optional<std::string> name, std::optional<std::string> shortVersion, std::optional<std::string> longVersion,
    pid_t processIdentifier) const
{
    // Callers must check for null: a missing or non-host identifier yields none.
    if (!bundleIdentifier)
        return nullptr;
    auto host = trackedBundleIDFromRawValue(*bundleIdentifier);
    if (!host)
        return nullptr;

    // Each calculator holds its own copy of the screen-frames callback and reads it at every call;
    // without a callback the rule gets an empty list. The temporary vector lives only until the
    // rule returns, so a rule must not keep the span.
    auto frameRule = [screens = m_screenFrames](auto rule) -> TrackedApplication::FrameCalculator {
        return [screens, rule](const CGRect& window, const CGRect& field, const CGRect& panel) {
            return rule(window, field, panel, screens ? screens() : std::vector<CGRect>());
        };
    };
    auto browser = [&](double shift) {
        return frameRule([shift](const CGRect& window, const CGRect& field, const CGRect& panel,
                             std::span<const CGRect> screens) { return browserFrame(shift, window, field, panel, screens); });
    };

    TrackedApplication::Rules rules;
    switch (*host) {
    case TrackedBundleID::chrome: {
        // Made once per profile and shared by every copy of the extractor function.
        auto extractor = std::make_shared<const ChromeOmniboxValueExtractor>(m_makeChromeExtractor());
        rules = { focusedWith("AXKeyShortcutsValue", kChromeOmniboxShortcut), isWindow(kStandardWindowSubrole),
            browser(kChromeShift),
            [extractor](const AccessibilityItem& item) { return extractor->extractQuery(item); } };
        break;
    }
    case TrackedBundleID::safari:
        rules = { focusedWith("AXIdentifier", kSafariAddressFieldIdentifier), isWindow(kStandardWindowSubrole),
            browser(kSafariShift), fieldValue };
        break;
    case TrackedBundleID::appStore:
        rules = { focusedWith("AXSubrole", kSearchFieldSubrole), isWindow(kStandardWindowSubrole),
            frameRule(appStoreFrame), fieldValue };
        break;
    case TrackedBundleID::spotlight:
        // Here any focused element counts as the search field, with no attribute check.
        rules = { isFocused, isWindow(kSystemDialogSubrole), frameRule(spotlightFrame), fieldValue };
        break;
    }
    return std::make_shared<const TrackedApplication>(
        *host, std::move(name), std::move(shortVersion), std::move(longVersion), processIdentifier, std::move(rules));
}

} // namespace BrivelExtension
