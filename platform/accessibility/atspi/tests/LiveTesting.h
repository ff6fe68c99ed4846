#pragma once

// Helpers of the live tests: reads that name what they expect, a bounded
// search of a tree, and an observer that records on a manual main queue.

#include "platform/accessibility/Accessibility.h"
#include "platform/dispatch/manual/ManualMainQueue.h"

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::accessibility::testing {

template<typename Value> std::optional<Value> readAs(const AXUIElement& element, std::string_view attribute)
{
    auto copied = element.copyAttributeValue(attribute);
    if (copied.error != AXError::success || !copied.value)
        return std::nullopt;
    if (auto* value = std::get_if<Value>(&*copied.value))
        return *value;
    return std::nullopt;
}

inline std::string text(const AXUIElement& element, std::string_view attribute)
{
    return readAs<std::string>(element, attribute).value_or("<absent>");
}

inline CGRect frameOf(const AXUIElement& element)
{
    return { readAs<CGPoint>(element, "AXPosition").value_or(CGPoint { -1, -1 }),
        readAs<CGSize>(element, "AXSize").value_or(CGSize { -1, -1 }) };
}

// Depth-first, pre-order, at most `budget` elements.
inline std::optional<AXUIElement> findElement(
    const AXUIElement& root, const std::function<bool(const AXUIElement&)>& matches, int budget = 3000)
{
    std::vector<AXUIElement> pending { root };
    while (!pending.empty() && budget-- > 0) {
        AXUIElement current = pending.back();
        pending.pop_back();
        if (matches(current))
            return current;
        auto children
            = readAs<std::vector<AXUIElement>>(current, "AXChildren").value_or(std::vector<AXUIElement> {});
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    return std::nullopt;
}

// The roles and titles of a tree, for failure messages.
inline std::string describeTree(const AXUIElement& root, int depth = 0, int maxDepth = 12)
{
    std::string line(depth * 2, ' ');
    line += text(root, "AXRole") + " '" + text(root, "AXTitle") + "'\n";
    if (depth >= maxDepth)
        return line;
    auto copied = root.copyAttributeValue("AXChildren");
    if (copied.error != AXError::success)
        return line + std::string(depth * 2 + 2, ' ') + "children: error "
            + std::to_string(code(copied.error)) + "\n";
    for (const auto& child : std::get<std::vector<AXUIElement>>(*copied.value))
        line += describeTree(child, depth + 1, maxDepth);
    return line;
}

// The browser as the live tests start it: accessibility on for its own
// widgets (without the flag its windows have no children), no sandbox (the
// tests may run as root), a profile of its own, no first-run dialogs, on
// `page`.
inline std::vector<std::string> chromiumCommand(
    const std::string& chromium, const std::string& profile, const std::string& page = "about:blank")
{
    return { chromium, "--no-sandbox", "--no-first-run", "--no-default-browser-check",
        "--force-renderer-accessibility", "--user-data-dir=" + profile, page };
}

// The browser's address bar in `window`, found as the program finds it: a
// text field whose shortcut reads "⌘L" (its name is localised).
inline std::optional<AXUIElement> findAddressBar(const AXUIElement& window)
{
    return findElement(window, [](const AXUIElement& element) {
        return text(element, "AXRole") == "AXTextField" && text(element, "AXKeyShortcutsValue") == "⌘L";
    });
}

struct Heard {
    AXUIElement element;
    std::string notification;
    bool onMainThread;
};

class Recorder {
public:
    Recorder(const Accessibility& accessibility, pid_t pid)
    {
        auto created = accessibility.createObserver(pid,
            [this](
                const AXUIElement& element, const std::string& notification, const std::shared_ptr<void>&) {
                heard.push_back({ element, notification, queue.isMainThread() });
            });
        observer = std::move(created.observer);
        if (observer)
            observer->addToMainQueue(queue);
    }

    AXError add(const AXUIElement& element, const std::string& notification)
    {
        return observer->addNotification(element, notification, m_context);
    }

    // Whether `notification` about an element for which `about` holds
    // arrives within the time given; the notifications before it are dropped.
    bool await(const std::string& notification, const std::function<bool(const AXUIElement&)>& about,
        std::chrono::milliseconds timeout = std::chrono::seconds(5));

    bool hasHeard(const std::string& notification) const
    {
        for (const auto& entry : heard)
            if (entry.notification == notification)
                return true;
        return false;
    }

    dispatch::ManualMainQueue queue;
    std::unique_ptr<AXObserver> observer;
    std::deque<Heard> heard;

private:
    std::shared_ptr<int> m_context = std::make_shared<int>(0);
};

} // namespace platform::accessibility::testing
