#pragma once

// AXUIElement: a reference to one accessibility element of some process (an
// application, a window, a text field), and AttributeValue, what reading one
// of its attributes gives.
//
// A reference is a shared handle: copies refer to the same element, and two
// references made separately for the same element (the focused window read
// twice) are equal and hash alike, because identity is the backend's name for
// the element, never the handle's address. A reference keeps neither the
// element nor its backend alive (backends store references): once the element
// or the backend is gone, reads fail with `AXError::invalidUIElement`.
//
//     AXUIElement application = accessibility.createApplication(pid);
//     auto [error, value] = application.copyAttributeValue("AXFocusedWindow");
//     if (auto const* window = value ? std::get_if<AXUIElement>(&*value) : nullptr)
//         follow(*window);
//
// Reads run synchronously on the calling thread and may be made from any
// thread; what they cost depends on the backend (a real desktop asks the
// other process).

#include "platform/accessibility/AXError.h"
#include "platform/foundation/Geometry.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <variant>
#include <vector>

namespace platform::accessibility {

class Backend;
class AXUIElement;

using foundation::CGPoint;
using foundation::CGRect;
using foundation::CGSize;

// The kinds of value an attribute holds: text, Boolean, number, one element,
// a list of elements ("AXChildren", "AXWindows"), a point ("AXPosition") or
// a size ("AXSize").
using AttributeValue
    = std::variant<std::string, bool, double, AXUIElement, std::vector<AXUIElement>, CGPoint, CGSize>;

struct CopiedAttributeValue;

class AXUIElement {
public:
    // Made by backends; `token` is the backend's name of the element within
    // process `pid`, unique for the element's life.
    AXUIElement(const std::shared_ptr<Backend>& backend, pid_t pid, std::string token);

    pid_t pid() const noexcept;
    const std::string& token() const noexcept;
    // The backend, when it still exists.
    std::shared_ptr<Backend> backend() const noexcept;
    bool belongsTo(const Backend& backend) const noexcept;

    // The value of the attribute named `attribute` ("AXRole", "AXValue", ...).
    // Fails with `attributeUnsupported` or `noValue` when the element has no
    // such value, `invalidUIElement` when the element is gone, and
    // `apiDisabled` when this process may not read other processes.
    CopiedAttributeValue copyAttributeValue(std::string_view attribute) const;

    bool operator==(const AXUIElement& other) const noexcept;
    std::size_t hash() const noexcept;

private:
    struct Reference;
    std::shared_ptr<const Reference> m_reference;
};

// What a read gives: the code, and the value when the read succeeded.
struct CopiedAttributeValue {
    AXError error = AXError::success;
    // Present only when `error` is success.
    std::optional<AttributeValue> value;
};

} // namespace platform::accessibility

template<> struct std::hash<platform::accessibility::AXUIElement> {
    std::size_t operator()(const platform::accessibility::AXUIElement& element) const noexcept
    {
        return element.hash();
    }
};
