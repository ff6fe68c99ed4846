#pragma once

// How AT-SPI's vocabulary reads in the accessibility layer's: roles, key
// shortcuts and events. Pure functions, so that the tables are tested
// without a bus.

#include "platform/foundation/Geometry.h"

#include <atspi/atspi-constants.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::accessibility::detail {

// What an element's role and text semantics read as.
struct RoleFacts {
    AtspiRole role = ATSPI_ROLE_INVALID;
    bool editable = false;
    // The toolkit marks the field as a search field ("xml-roles" searchbox,
    // "text-input-type" search).
    bool search = false;
};

std::string roleAttribute(const RoleFacts& facts);
// Absent when the role has no subrole.
std::optional<std::string> subroleAttribute(const RoleFacts& facts);

// Windows are the roles an application's top-level children have.
bool isWindowRole(AtspiRole role);

// "Ctrl+L" as the key-equivalent glyphs of the desktop the program was made
// for ("⌘L"). AT-SPI's value is a space-separated list of shortcuts; each is
// rendered and the list kept. The primary modifier (Ctrl) becomes the command
// glyph, Alt the option glyph, Shift the shift glyph and Super or Meta the
// control glyph, in that desktop's canonical order (⌃⌥⇧⌘).
std::string renderKeyShortcuts(std::string_view shortcuts);

// The notifications one AT-SPI event stands for. Bounds changes of windows
// go through `windowGeometryNotifications` instead.
std::vector<std::string> notificationsForEvent(std::string_view type, int detail1, bool sourceIsWindow);

// "AXWindowMoved" when the origin changed, "AXWindowResized" when the size
// did; both when nothing was known before.
std::vector<std::string> windowGeometryNotifications(
    const std::optional<foundation::CGRect>& before, const foundation::CGRect& after);

// Toolkits mix up the two coordinate kinds: some report window-relative
// coordinates as screen ones (where the toolkit cannot know where its window
// is), others screen coordinates as window-relative ones. When an element's
// two kinds of extents are equal, its window's screen frame tells which they
// are: the element lies inside its window. Extents that lie inside the window
// only once moved by the window's origin are corrected; others are kept.
foundation::CGRect correctedScreenExtents(const foundation::CGRect& screen,
    const foundation::CGRect& windowRelative, const foundation::CGRect& window);

} // namespace platform::accessibility::detail
