#include "contracts/app-management/Application.h"

#include "platform/foundation/Error.h"
#include "platform/foundation/Number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ApplicationManagementInterface;
using platform::foundation::Error;
using platform::foundation::Number;
using platform::foundation::URL;

namespace {

Application makeApplication(Number appID)
{
    return Application(appID, "Maps", "Find places", *URL::fromString("http://127.0.0.1/icons/maps.png"),
        ApplicationPlatform::desktop, { ApplicationPlatform::desktop, ApplicationPlatform::web }, 7);
}

} // namespace

TEST(Application, KeepsTheIdentifiersIntegerValueAndTheOtherFieldsUnchanged)
{
    auto application = makeApplication(Number(42.9));
    EXPECT_EQ(application.appID, 42);
    EXPECT_EQ(application.appName, "Maps");
    EXPECT_EQ(application.ctaDescription, "Find places");
    EXPECT_EQ(application.iconURL.absoluteString(), "http://127.0.0.1/icons/maps.png");
    EXPECT_EQ(application.appPlatform, ApplicationPlatform::desktop);
    EXPECT_EQ(application.availablePlatforms,
        (std::vector<ApplicationPlatform> { ApplicationPlatform::desktop, ApplicationPlatform::web }));
    EXPECT_EQ(application.navigationID, 7);
    EXPECT_EQ(makeApplication(Number(std::int64_t { -5 })).appID, -5);
}

// A number object's integer value of NaN, an infinity or a value beyond 64
// bits would be undefined; the record refuses such identifiers.
TEST(Application, RefusesAnIdentifierThatNoInt64Holds)
{
    for (double bad : { std::nan(""), std::numeric_limits<double>::infinity(), 1e19, -1e19 }) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(makeApplication(Number(bad)), Error);
    }
}

TEST(ApplicationPlatform, LabelsEachCase)
{
    EXPECT_EQ(label(ApplicationPlatform::desktop), "Mac");
    EXPECT_EQ(label(ApplicationPlatform::mobile), "iOS");
    EXPECT_EQ(label(ApplicationPlatform::web), "Web");
}
