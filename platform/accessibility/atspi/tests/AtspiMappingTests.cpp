/*
 * Table-driven checks of the pure AT-SPI mapping functions: role and subrole for a set of role
 * facts, key-shortcut rendering, event-to-notification translation, window-geometry notifications
 * and the correction of extents reported in the wrong coordinate space. Each test builds a table
 * of inputs with their expected outputs and loops over it, tagging any failure with the row's
 * input. No bus, display or session is involved, so only the translation logic is exercised.
 */
#include "platform/accessibility/atspi/detail/AtspiMapping.h"

#include <gtest/gtest.h>

using namespace platform::accessibility::detail;
using platform::foundation::CGRect;

TEST(AtspiMapping, RolesAndSubrolesReadAsTheProgramExpects)
{
    // The facts are brace-initialized as a role followed by two flags; going by the table, the
    // first flag turns TEXT into AXTextField instead of AXStaticText, and the second adds
    // AXSearchField only when the first is set.
    struct Case {
        RoleFacts facts;
        const char* role;
        const char* subrole; // null: none
    };
    const Case cases[] = {
        { { ATSPI_ROLE_APPLICATION }, "AXApplication", nullptr },
        { { ATSPI_ROLE_FRAME }, "AXWindow", "AXStandardWindow" },
        { { ATSPI_ROLE_DIALOG }, "AXWindow", "AXDialog" },
        { { ATSPI_ROLE_WINDOW }, "AXWindow", nullptr },
        { { ATSPI_ROLE_ENTRY, true }, "AXTextField", nullptr },
        { { ATSPI_ROLE_ENTRY, true, true }, "AXTextField", "AXSearchField" },
        { { ATSPI_ROLE_PASSWORD_TEXT, true }, "AXTextField", "AXSecureTextField" },
        { { ATSPI_ROLE_TEXT, true }, "AXTextField", nullptr },
        { { ATSPI_ROLE_TEXT, true, true }, "AXTextField", "AXSearchField" },
        // Read-only text is a label, and search semantics do not make it a field.
        { { ATSPI_ROLE_TEXT, false, true }, "AXStaticText", nullptr },
        { { ATSPI_ROLE_PUSH_BUTTON }, "AXButton", nullptr },
        { { ATSPI_ROLE_DOCUMENT_WEB }, "AXWebArea", nullptr },
        { { ATSPI_ROLE_PANEL }, "AXGroup", nullptr },
        { { ATSPI_ROLE_REDUNDANT_OBJECT }, "AXUnknown", nullptr },
    };
    for (const auto& c : cases) {
        // The trace names the expected role, which several rows share (AXTextField appears five
        // times), so a failing row may also need its facts to be told apart.
        SCOPED_TRACE(c.role);
        EXPECT_EQ(roleAttribute(c.facts), c.role);
        auto subrole = subroleAttribute(c.facts);
        // A null expected subrole demands an empty optional; the streamed *subrole is evaluated
        // only when that expectation fails, that is, when a value is present, so it prints the
        // unexpected subrole.
        if (c.subrole)
            EXPECT_EQ(subrole, c.subrole);
        else
            EXPECT_FALSE(subrole.has_value()) << *subrole;
    }
}

TEST(AtspiMapping, KeyShortcutsUseThePrimaryModifierGlyphInCanonicalOrder)
{
    // Rows show the rules: Ctrl in any spelling or case becomes ⌘; modifiers come out in a fixed
    // order whatever the input order ("Shift+Ctrl+T" gives "⇧⌘T"); space-separated shortcuts are
    // rendered one by one; surrounding blanks are dropped; and in "Ctrl++" the second plus is the
    // key.
    const std::pair<const char*, const char*> cases[] = {
        { "Ctrl+L", "⌘L" },
        { "ctrl+l", "⌘L" },
        { "Control+L", "⌘L" },
        { "Shift+Ctrl+T", "⇧⌘T" },
        { "Ctrl+Shift+Alt+Super+K", "⌃⌥⇧⌘K" },
        { "Alt+D", "⌥D" },
        { "Ctrl+L Alt+D", "⌘L ⌥D" },
        { "  Ctrl+L  ", "⌘L" },
        { "Ctrl++", "⌘+" },
        { "F6", "F6" },
        { "Ctrl+PageDown", "⌘PageDown" },
        // An unknown modifier is kept as written rather than guessed at.
        { "Hyper+L", "Hyper+L" },
        { "", "" },
    };
    for (const auto& [input, rendered] : cases)
        EXPECT_EQ(renderKeyShortcuts(input), rendered) << input;
}

TEST(AtspiMapping, EventsBecomeTheNineNotifications)
{
    struct Case {
        const char* type;
        int detail1;
        bool window;
        std::vector<std::string> expected;
    };
    // The active state needs both detail1 of 1 and the window flag, focus needs only detail1 of 1,
    // and window:* events ignore detail1.
    const Case cases[] = {
        { "object:state-changed:focused", 1, false, { "AXFocusedUIElementChanged" } },
        { "object:state-changed:focused", 0, false, {} }, // focus leaving is not news
        { "object:state-changed:active", 1, true, { "AXFocusedWindowChanged" } },
        { "object:state-changed:active", 1, false, {} },
        { "object:state-changed:active", 0, true, {} },
        { "window:activate", 0, true, { "AXFocusedWindowChanged" } },
        { "object:text-changed:insert", 0, false, { "AXValueChanged" } },
        { "object:text-changed:delete", 3, false, { "AXValueChanged" } },
        { "window:move", 0, true, { "AXWindowMoved" } },
        { "window:resize", 0, true, { "AXWindowResized" } },
        { "window:minimize", 0, true, { "AXWindowMiniaturized" } },
        { "window:restore", 0, true, { "AXWindowDeminiaturized" } },
        { "object:state-changed:defunct", 1, false, { "AXUIElementDestroyed" } },
        { "object:state-changed:defunct", 0, false, {} },
        { "window:destroy", 0, true, { "AXUIElementDestroyed" } },
        { "object:state-changed:showing", 1, false, {} },
        { "object:children-changed:add", 0, false, {} },
    };
    // Whole vectors are compared, so both the order and the number of notifications must match.
    for (const auto& c : cases)
        EXPECT_EQ(notificationsForEvent(c.type, c.detail1, c.window), c.expected)
            << c.type << " " << c.detail1;
}

TEST(AtspiMapping, WindowGeometryTellsMovesFromResizes)
{
    const CGRect frame { { 10, 20 }, { 300, 200 } };
    using List = std::vector<std::string>;
    // Without a previous frame both notifications are sent, moved before resized.
    EXPECT_EQ(
        windowGeometryNotifications(std::nullopt, frame), (List { "AXWindowMoved", "AXWindowResized" }));
    EXPECT_EQ(windowGeometryNotifications(frame, frame), List {});
    // A one-point change of x alone counts only as a move; a one-point change of height alone
    // counts only as a resize.
    EXPECT_EQ(
        windowGeometryNotifications(frame, CGRect { { 11, 20 }, { 300, 200 } }), List { "AXWindowMoved" });
    EXPECT_EQ(
        windowGeometryNotifications(frame, CGRect { { 10, 20 }, { 300, 201 } }), List { "AXWindowResized" });
    EXPECT_EQ(windowGeometryNotifications(frame, CGRect { { 0, 0 }, { 1, 1 } }),
        (List { "AXWindowMoved", "AXWindowResized" }));
}

TEST(AtspiMapping, CoordinatesOfTheWrongKindAreToldApartByTheWindow)
{
    // The window's origin (100, 50) is the offset that ties the two kinds of extents together.
    const CGRect window { { 100, 50 }, { 400, 300 } };
    struct Case {
        const char* name;
        CGRect screen, windowRelative;
        double x, y;
    };
    // Here the two reports differ by exactly the window origin (108 − 100 = 8, 80 − 50 = 30), so
    // the screen extents are taken as they are.
    const Case cases[] = {
        { "told apart by the toolkit", { { 108, 80 }, { 200, 24 } }, { { 8, 30 }, { 200, 24 } }, 108, 80 },
        // Window-relative extents reported as screen ones: moved by the window.
        { "both window-relative", { { 8, 30 }, { 200, 24 } }, { { 8, 30 }, { 200, 24 } }, 108, 80 },
        // Screen extents reported as window-relative ones: already right.
        { "both screen", { { 108, 80 }, { 200, 24 } }, { { 108, 80 }, { 200, 24 } }, 108, 80 },
        // Inside the window neither way: nothing to go by, kept as reported.
        { "outside either way", { { 900, 700 }, { 10, 10 } }, { { 900, 700 }, { 10, 10 } }, 900, 700 },
    };
    for (const auto& c : cases) {
        CGRect corrected = correctedScreenExtents(c.screen, c.windowRelative, window);
        EXPECT_EQ(corrected.origin.x, c.x) << c.name;
        EXPECT_EQ(corrected.origin.y, c.y) << c.name;
        // Only the origin is corrected; the width always comes from the screen extents.
        EXPECT_EQ(corrected.size.width, c.screen.size.width) << c.name;
    }
}
