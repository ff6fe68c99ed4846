#pragma once

// AccessibilityItem: one accessibility element of another application, with
// typed attribute reads, its frame and a search of the elements below it.
//
// A value; copies share the element. Reads never fail: an attribute that is
// missing, unreadable or of another kind reads as absent, an unreadable
// position or size as zero. Everything runs synchronously on the calling
// thread (the main thread in the program) and asks the other application, so
// callers read what they need once.
//
//     AccessibilityItem window { focusedWindow };
//     auto fields = window.findElements([](const AccessibilityItem& item) {
//         return item.stringAttribute("AXRole") == "AXTextField";
//     });
//     if (!fields.empty()) place(fields.front().frame());

#include "platform/accessibility/AXUIElement.h"
#include "platform/foundation/Geometry.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace BrivelExtension {

using platform::accessibility::AXUIElement;
using platform::foundation::CGRect;

struct AccessibilityItem {
    AXUIElement element;

    // How much of another application's tree one search may visit. The tree
    // is that application's data: without a bound a deep or cyclic tree would
    // overflow or stall the main thread.
    struct SearchBudget {
        // Elements whose predicate is evaluated.
        std::size_t maximumNodes = 20'000;
        // Levels below the element searched from; elements deeper are not
        // visited.
        std::size_t maximumDepth = 256;
    };

    // The attribute when it is text.
    std::optional<std::string> stringAttribute(std::string_view attribute) const;
    // The attribute when it is a list of elements ("AXWindows", "AXChildren").
    std::optional<std::vector<AXUIElement>> elementsAttribute(std::string_view attribute) const;
    // The attribute when it is a Boolean ("AXFocused").
    std::optional<bool> boolAttribute(std::string_view attribute) const;

    // From "AXPosition" and "AXSize", in the desktop's coordinates (origin at
    // the top-left corner of the primary screen, y downwards); a part that
    // cannot be read is zero.
    CGRect frame() const;

    // Every element at or below this one that satisfies `predicate`, in
    // depth-first pre-order, with nothing below a match: when this element
    // matches, the result is this element alone. Each element is visited
    // once even when the tree links back to it; the search stops at the
    // budget (and logs that it did), returning what it found so far.
    std::vector<AccessibilityItem> findElements(
        const std::function<bool(const AccessibilityItem&)>& predicate) const;
    std::vector<AccessibilityItem> findElements(
        const std::function<bool(const AccessibilityItem&)>& predicate, SearchBudget budget) const;

    bool operator==(const AccessibilityItem&) const = default;
};

} // namespace BrivelExtension
