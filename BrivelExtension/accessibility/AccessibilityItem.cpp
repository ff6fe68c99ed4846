#include "BrivelExtension/accessibility/AccessibilityItem.h"

#include "logging/Logger.h"

#include <unordered_set>
#include <utility>

namespace BrivelExtension {

using platform::accessibility::AXError;
using platform::foundation::CGPoint;
using platform::foundation::CGSize;

namespace {

template<class T> std::optional<T> attribute(const AXUIElement& element, std::string_view name)
{
    // The code is not looked at: any failure simply leaves no value.
    auto copied = element.copyAttributeValue(name);
    if (!copied.value)
        return std::nullopt;
    if (auto* value = std::get_if<T>(&*copied.value))
        return std::move(*value);
    return std::nullopt;
}

} // namespace

std::optional<std::string> AccessibilityItem::stringAttribute(std::string_view name) const
{
    return attribute<std::string>(element, name);
}

std::optional<std::vector<AXUIElement>> AccessibilityItem::elementsAttribute(std::string_view name) const
{
    return attribute<std::vector<AXUIElement>>(element, name);
}

std::optional<bool> AccessibilityItem::boolAttribute(std::string_view name) const
{
    return attribute<bool>(element, name);
}

CGRect AccessibilityItem::frame() const
{
    CGRect frame;
    if (auto origin = attribute<CGPoint>(element, "AXPosition"))
        frame.origin = *origin;
    if (auto size = attribute<CGSize>(element, "AXSize"))
        frame.size = *size;
    return frame;
}

std::vector<AccessibilityItem> AccessibilityItem::findElements(
    const std::function<bool(const AccessibilityItem&)>& predicate) const
{
    return findElements(predicate, SearchBudget {});
}

std::vector<AccessibilityItem> AccessibilityItem::findElements(
    const std::function<bool(const AccessibilityItem&)>& predicate, SearchBudget budget) const
{
    struct Pending {
        AXUIElement element;
        std::size_t depth;
    };
    std::vector<AccessibilityItem> found;
    std::vector<Pending> stack { { element, 0 } };
    std::unordered_set<AXUIElement> visited;
    std::size_t evaluated = 0;
    bool cut = false;

    while (!stack.empty()) {
        Pending next = std::move(stack.back());
        stack.pop_back();
        if (!visited.insert(next.element).second)
            continue;
        if (evaluated == budget.maximumNodes) {
            cut = true;
            break;
        }
        ++evaluated;
        AccessibilityItem item { next.element };
        if (predicate(item)) {
            found.push_back(std::move(item));
            continue;
        }
        auto children = item.elementsAttribute("AXChildren");
        if (!children || children->empty())
            continue;
        if (next.depth == budget.maximumDepth) {
            cut = true;
            continue;
        }
        // Pushed last to first, so that the first child is visited first.
        for (auto child = children->rbegin(); child != children->rend(); ++child)
            stack.push_back({ std::move(*child), next.depth + 1 });
    }
    if (cut)
        Tracewell::Logger::module()->log(Tracewell::LogLevel::warning,
            "Accessibility search stopped at its bound of " + std::to_string(budget.maximumNodes)
                + " elements or " + std::to_string(budget.maximumDepth) + " levels");
    return found;
}

} // namespace BrivelExtension
