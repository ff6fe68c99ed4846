#include "BrivelExtension/accessibility/AXErrorObject.h"
#include "BrivelExtension/accessibility/AXNotification.h"

#include <gtest/gtest.h>

using namespace BrivelExtension;

TEST(AXNotification, RawValuesRoundTripAndNothingElseMatches)
{
    const std::pair<AXNotification, std::string_view> table[] = {
        { AXNotification::focusedWindowChanged, "AXFocusedWindowChanged" },
        { AXNotification::focusedUIElementChanged, "AXFocusedUIElementChanged" },
        { AXNotification::windowMoved, "AXWindowMoved" },
        { AXNotification::windowResized, "AXWindowResized" },
        { AXNotification::windowMiniaturized, "AXWindowMiniaturized" },
        { AXNotification::windowDeminiaturized, "AXWindowDeminiaturized" },
        { AXNotification::applicationShown, "AXApplicationShown" },
        { AXNotification::uiElementDestroyed, "AXUIElementDestroyed" },
        { AXNotification::valueChanged, "AXValueChanged" },
    };
    ASSERT_EQ(std::size(table), kAllAXNotifications.size());
    for (std::size_t i = 0; i < std::size(table); ++i) {
        EXPECT_EQ(kAllAXNotifications[i], table[i].first) << "declaration order";
        EXPECT_EQ(rawValue(table[i].first), table[i].second);
        EXPECT_EQ(axNotification(table[i].second), table[i].first);
    }
    for (std::string_view unknown : { "axwindowmoved", "AXWindowMoved ", "", "AXTitleChanged", "AXWindow" })
        EXPECT_EQ(axNotification(unknown), std::nullopt) << unknown;
}

TEST(AXErrorObject, DescriptionsNameEveryKnownCodeAndNoOther)
{
    const std::pair<std::int32_t, std::string_view> table[] = {
        { 0, "AXError.Success" },
        { -25200, "AXError.Failure" },
        { -25201, "AXError.IllegalArgument" },
        { -25202, "AXError.InvalidUIElement" },
        { -25203, "AXError.InvalidUIElementObserver" },
        { -25204, "AXError.CannotComplete" },
        { -25205, "AXError.AttributeUnsupported" },
        { -25206, "AXError.ActionUnsupported" },
        { -25207, "AXError.NotificationUnsupported" },
        { -25208, "AXError.NotImplemented" },
        { -25209, "AXError.NotificationAlreadyRegistered" },
        { -25210, "AXError.NotificationNotRegistered" },
        { -25211, "AXError.APIDisabled" },
        { -25212, "AXError.NoValue" },
        { -25213, "AXError.ParameterizedAttributeUnsupported" },
        { -25214, "AXError.NotEnoughPrecision" },
        { -25199, "AXError.<Unknown>" },
        { -25215, "AXError.<Unknown>" },
        { 1, "AXError.<Unknown>" },
    };
    for (auto [code, text] : table)
        EXPECT_EQ(description(static_cast<AXError>(code)), text) << code;
}

TEST(AXErrorObject, IsAnErrorObjectOfItsDomainThatConvertsBack)
{
    try {
        throw AXErrorObject(AXError::cannotComplete);
    } catch (const platform::foundation::Error& error) {
        EXPECT_EQ(error.domain(), "ApplicationServices.AXError");
        EXPECT_EQ(error.code(), -25204);
        EXPECT_EQ(axError(error), AXError::cannotComplete);
    }
    EXPECT_EQ(axError(platform::foundation::Error("ApplicationServices.AXError", -25215)),
        static_cast<AXError>(-25215));
    EXPECT_EQ(axError(platform::foundation::Error("NSCocoaErrorDomain", -25204)), std::nullopt);
    EXPECT_EQ(axError(platform::foundation::Error("ApplicationServices.AXError", 1LL << 40)), std::nullopt);
}
