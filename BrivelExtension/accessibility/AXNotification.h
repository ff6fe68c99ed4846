#pragma once

// AXNotification: the accessibility notifications the program observes, with
// the desktop's names as raw values.
//
//     if (auto notification = axNotification(name)) handle(*notification);
//     observer->addNotification(application, rawValue(AXNotification::valueChanged), context);

#include <array>
#include <optional>
#include <string_view>

namespace BrivelExtension {

enum class AXNotification {
    focusedWindowChanged,
    focusedUIElementChanged,
    windowMoved,
    windowResized,
    windowMiniaturized,
    windowDeminiaturized,
    applicationShown,
    uiElementDestroyed,
    valueChanged,
};

// Every case, in declaration order.
inline constexpr std::array<AXNotification, 9> kAllAXNotifications {
    AXNotification::focusedWindowChanged,
    AXNotification::focusedUIElementChanged,
    AXNotification::windowMoved,
    AXNotification::windowResized,
    AXNotification::windowMiniaturized,
    AXNotification::windowDeminiaturized,
    AXNotification::applicationShown,
    AXNotification::uiElementDestroyed,
    AXNotification::valueChanged,
};

constexpr std::string_view rawValue(AXNotification notification) noexcept
{
    switch (notification) {
    case AXNotification::focusedWindowChanged:
        return "AXFocusedWindowChanged";
    case AXNotification::focusedUIElementChanged:
        return "AXFocusedUIElementChanged";
    case AXNotification::windowMoved:
        return "AXWindowMoved";
    case AXNotification::windowResized:
        return "AXWindowResized";
    case AXNotification::windowMiniaturized:
        return "AXWindowMiniaturized";
    case AXNotification::windowDeminiaturized:
        return "AXWindowDeminiaturized";
    case AXNotification::applicationShown:
        return "AXApplicationShown";
    case AXNotification::uiElementDestroyed:
        return "AXUIElementDestroyed";
    case AXNotification::valueChanged:
        return "AXValueChanged";
    }
    return {};
}

// The case whose raw value is exactly `rawValue`; none for any other text.
constexpr std::optional<AXNotification> axNotification(std::string_view raw) noexcept
{
    for (AXNotification notification : kAllAXNotifications)
        if (rawValue(notification) == raw)
            return notification;
    return std::nullopt;
}

} // namespace BrivelExtension
