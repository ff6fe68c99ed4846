/*
 * Translates AT-SPI roles, key shortcut strings, event types and extents into the accessibility
 * layer's attribute values and notification names. Role names come from a linear scan of a fixed
 * table; text roles and subroles also depend on the editable and search facts. A shortcut list is
 * split on spaces, then each shortcut on "+". Events map through a chain of exact and prefix
 * string tests, and geometry is compared field by field. None of the functions keeps state.
 */
#include "platform/accessibility/atspi/detail/AtspiMapping.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace platform::accessibility::detail {

namespace {

struct RoleName {
    AtspiRole role;
    const char* name;
};

// Several AT-SPI roles share one name here. ATSPI_ROLE_TEXT is absent because roleAttribute
// decides it before the scan, and any role not listed reads as "AXUnknown".
constexpr RoleName kRoles[] = {
    { ATSPI_ROLE_APPLICATION, "AXApplication" },
    { ATSPI_ROLE_FRAME, "AXWindow" },
    { ATSPI_ROLE_WINDOW, "AXWindow" },
    { ATSPI_ROLE_DIALOG, "AXWindow" },
    { ATSPI_ROLE_FILE_CHOOSER, "AXWindow" },
    { ATSPI_ROLE_ALERT, "AXWindow" },
    { ATSPI_ROLE_ENTRY, "AXTextField" },
    { ATSPI_ROLE_PASSWORD_TEXT, "AXTextField" },
    { ATSPI_ROLE_LABEL, "AXStaticText" },
    { ATSPI_ROLE_STATIC, "AXStaticText" },
    { ATSPI_ROLE_CAPTION, "AXStaticText" },
    { ATSPI_ROLE_PUSH_BUTTON, "AXButton" },
    { ATSPI_ROLE_TOGGLE_BUTTON, "AXCheckBox" },
    { ATSPI_ROLE_CHECK_BOX, "AXCheckBox" },
    { ATSPI_ROLE_RADIO_BUTTON, "AXRadioButton" },
    { ATSPI_ROLE_PAGE_TAB, "AXRadioButton" },
    { ATSPI_ROLE_PAGE_TAB_LIST, "AXTabGroup" },
    { ATSPI_ROLE_COMBO_BOX, "AXComboBox" },
    { ATSPI_ROLE_LIST, "AXList" },
    { ATSPI_ROLE_LIST_BOX, "AXList" },
    { ATSPI_ROLE_MENU, "AXMenu" },
    { ATSPI_ROLE_MENU_BAR, "AXMenuBar" },
    { ATSPI_ROLE_MENU_ITEM, "AXMenuItem" },
    { ATSPI_ROLE_SCROLL_BAR, "AXScrollBar" },
    { ATSPI_ROLE_SCROLL_PANE, "AXScrollArea" },
    { ATSPI_ROLE_SLIDER, "AXSlider" },
    { ATSPI_ROLE_SPIN_BUTTON, "AXIncrementor" },
    { ATSPI_ROLE_PROGRESS_BAR, "AXProgressIndicator" },
    { ATSPI_ROLE_TABLE, "AXTable" },
    { ATSPI_ROLE_TABLE_ROW, "AXRow" },
    { ATSPI_ROLE_TABLE_CELL, "AXCell" },
    { ATSPI_ROLE_TREE, "AXOutline" },
    { ATSPI_ROLE_TREE_TABLE, "AXOutline" },
    { ATSPI_ROLE_TOOL_BAR, "AXToolbar" },
    { ATSPI_ROLE_IMAGE, "AXImage" },
    { ATSPI_ROLE_LINK, "AXLink" },
    { ATSPI_ROLE_HEADING, "AXHeading" },
    { ATSPI_ROLE_DOCUMENT_WEB, "AXWebArea" },
    { ATSPI_ROLE_SPLIT_PANE, "AXSplitGroup" },
    { ATSPI_ROLE_SEPARATOR, "AXSplitter" },
    { ATSPI_ROLE_PANEL, "AXGroup" },
    { ATSPI_ROLE_FILLER, "AXGroup" },
    { ATSPI_ROLE_SECTION, "AXGroup" },
    { ATSPI_ROLE_GROUPING, "AXGroup" },
    { ATSPI_ROLE_LIST_ITEM, "AXGroup" },
};

} // namespace

bool isWindowRole(AtspiRole role)
{
    // These are exactly the five roles the table names "AXWindow".
    return role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_WINDOW || role == ATSPI_ROLE_DIALOG
        || role == ATSPI_ROLE_FILE_CHOOSER || role == ATSPI_ROLE_ALERT;
}

std::string roleAttribute(const RoleFacts& facts)
{
    // A text element is a field when it can be typed into, a label when not.
    if (facts.role == ATSPI_ROLE_TEXT)
        return facts.editable ? "AXTextField" : "AXStaticText";
    // Linear scan in table order; the first entry with a matching role gives the name.
    for (const auto& entry : kRoles) {
        if (entry.role == facts.role)
            return entry.name;
    }
    return "AXUnknown";
}

std::optional<std::string> subroleAttribute(const RoleFacts& facts)
{
    switch (facts.role) {
    case ATSPI_ROLE_FRAME:
        return "AXStandardWindow";
    case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_FILE_CHOOSER:
    case ATSPI_ROLE_ALERT:
        return "AXDialog";
    case ATSPI_ROLE_PASSWORD_TEXT:
        return "AXSecureTextField";
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_TEXT:
        // An entry marked search is always a search field, but a text role only when it is also
        // editable, so a read-only search text gets no subrole.
        if (facts.search && (facts.role == ATSPI_ROLE_ENTRY || facts.editable))
            return "AXSearchField";
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

namespace {

// Bytes go through unsigned char because std::tolower is undefined for negative char values; only
// ASCII letters change.
std::string lowered(std::string_view text)
{
    std::string result(text);
    std::transform(
        result.begin(), result.end(), result.begin(), [](unsigned char c) { return std::tolower(c); });
    return result;
}

// Trace of "ctrl+Shift+l": "ctrl" sets Command, "Shift" sets Shift, and the last part "l" becomes
// "L", so the result is "⇧⌘L". Modifier names match in any case, and a longer key name such as
// "F5" is kept as written.
std::string renderOne(std::string_view shortcut)
{
    // Bit order is the glyph order: control, option, shift, command.
    enum : unsigned { Control = 1, Option = 2, Shift = 4, Command = 8 };
    unsigned modifiers = 0;
    std::string key;
    std::size_t start = 0;
    // The test uses <= so that an empty final part still runs: "Ctrl+" leaves an empty key and
    // renders "⌘".
    while (start <= shortcut.size()) {
        std::size_t plus = shortcut.find('+', start);
        // A trailing "+" is the plus key itself ("Ctrl++").
        if (plus == start && start + 1 == shortcut.size())
            plus = std::string_view::npos;
        std::string_view part
            = shortcut.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
        bool last = plus == std::string_view::npos;
        std::string name = lowered(part);
        if (!last && (name == "ctrl" || name == "control"))
            modifiers |= Command;
        else if (!last && name == "alt")
            modifiers |= Option;
        else if (!last && name == "shift")
            modifiers |= Shift;
        else if (!last && (name == "super" || name == "meta" || name == "cmd"))
            modifiers |= Control;
        else if (last)
            key = part.size() == 1
                ? std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(part[0]))))
                : std::string(part);
        else
            return std::string(shortcut); // an unknown modifier: shown as the toolkit wrote it
        if (last)
            break;
        start = plus + 1;
    }
    std::string rendered;
    if (modifiers & Control)
        rendered += "⌃";
    if (modifiers & Option)
        rendered += "⌥";
    if (modifiers & Shift)
        rendered += "⇧";
    if (modifiers & Command)
        rendered += "⌘";
    return rendered + key;
}

} // namespace

std::string renderKeyShortcuts(std::string_view shortcuts)
{
    std::string result;
    std::size_t start = 0;
    // Runs of spaces leave empty pieces, which the end > start test skips. "Ctrl+L  Alt+D" becomes
    // "⌘L ⌥D", joined by one space.
    while (start < shortcuts.size()) {
        std::size_t space = shortcuts.find(' ', start);
        std::size_t end = space == std::string_view::npos ? shortcuts.size() : space;
        if (end > start) {
            if (!result.empty())
                result += ' ';
            result += renderOne(shortcuts.substr(start, end - start));
        }
        start = end + 1;
    }
    return result;
}

std::vector<std::string> notificationsForEvent(std::string_view type, int detail1, bool sourceIsWindow)
{
    auto startsWith = [&](std::string_view prefix) { return type.substr(0, prefix.size()) == prefix; };
    // detail1 is nonzero when the state was set, so losing focus or clearing defunct yields no
    // notification.
    if (type == "object:state-changed:focused")
        return detail1 ? std::vector<std::string> { "AXFocusedUIElementChanged" }
                       : std::vector<std::string> {};
    // An active state counts only for a window; for other sources it is ignored.
    if (type == "object:state-changed:active")
        return detail1 && sourceIsWindow ? std::vector<std::string> { "AXFocusedWindowChanged" }
                                         : std::vector<std::string> {};
    if (type == "window:activate")
        return { "AXFocusedWindowChanged" };
    // The prefix test covers every subtype, such as the insert and delete forms.
    if (startsWith("object:text-changed"))
        return { "AXValueChanged" };
    if (type == "window:move")
        return { "AXWindowMoved" };
    if (type == "window:resize")
        return { "AXWindowResized" };
    if (type == "window:minimize")
        return { "AXWindowMiniaturized" };
    if (type == "window:restore")
        return { "AXWindowDeminiaturized" };
    if (type == "object:state-changed:defunct")
        return detail1 ? std::vector<std::string> { "AXUIElementDestroyed" } : std::vector<std::string> {};
    if (type == "window:destroy")
        return { "AXUIElementDestroyed" };
    return {};
}

// Example: before (10,10) 100x50 and after (20,10) 100x50 give only "AXWindowMoved". With no
// earlier frame, both notifications are returned.
std::vector<std::string> windowGeometryNotifications(
    const std::optional<foundation::CGRect>& before, const foundation::CGRect& after)
{
    std::vector<std::string> result;
    if (!before || before->origin.x != after.origin.x || before->origin.y != after.origin.y)
        result.emplace_back("AXWindowMoved");
    if (!before || before->size.width != after.size.width || before->size.height != after.size.height)
        result.emplace_back("AXWindowResized");
    return result;
}

foundation::CGRect correctedScreenExtents(const foundation::CGRect& screen,
    const foundation::CGRect& windowRelative, const foundation::CGRect& window)
{
    // The bounds are half-open, so a point on the window's right or bottom edge counts as outside.
    auto inside = [&](double x, double y) {
        return x >= window.origin.x && y >= window.origin.y && x < window.origin.x + window.size.width
            && y < window.origin.y + window.size.height;
    };
    // Only extents whose two kinds agree are in doubt. Differing extents, or extents already
    // inside the window, are returned as the screen ones.
    bool same = screen.origin.x == windowRelative.origin.x && screen.origin.y == windowRelative.origin.y;
    if (!same || inside(screen.origin.x, screen.origin.y))
        return screen;
    // Example: window at (100,50) 400x300 and both extents at (10,20). (10,20) lies outside the
    // window and (110,70) lies inside, so the moved rect is returned. If the moved rect also fell
    // outside, the screen extents would be kept.
    foundation::CGRect corrected = screen;
    corrected.origin.x += window.origin.x;
    corrected.origin.y += window.origin.y;
    return inside(corrected.origin.x, corrected.origin.y) ? corrected : screen;
}

} // namespace platform::accessibility::detail
