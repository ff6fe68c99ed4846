#include "contracts/app-management/ProgressInfo.h"
#include "contracts/app-management/RegistrableTypes.h"

#include "IPCCore/model/values/AnyCodable.h"

#include "platform/foundation/EncodingError.h"
#include "platform/foundation/JSONDecoder.h"
#include "platform/foundation/JSONEncoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

using namespace ApplicationManagementInterface;
using platform::foundation::EncodingError;
using platform::foundation::JSONDecoder;
using platform::foundation::JSONEncoder;
using platform::foundation::URL;

namespace {

AppInstance instance(std::int64_t appID)
{
    return AppInstance { appID, *URL::fromString("file:///opt/app" + std::to_string(appID)) };
}

} // namespace

TEST(ProgressInfo, ComparesAllThreeFieldsAndTablesMemberByMember)
{
    ProgressInfo base { 0.5, InstallableApplicationState::installing, instance(1) };
    EXPECT_EQ(base, (ProgressInfo { 0.5, InstallableApplicationState::installing, instance(1) }));
    EXPECT_NE(base, (ProgressInfo { 0.6, InstallableApplicationState::installing, instance(1) }));
    EXPECT_NE(base, (ProgressInfo { 0.5, InstallableApplicationState::ready, instance(1) }));
    EXPECT_NE(base, (ProgressInfo { 0.5, InstallableApplicationState::installing, instance(2) }));
    EXPECT_NE(base, (ProgressInfo { 0.5, InstallableApplicationState::installing, std::nullopt }));
    EXPECT_EQ((ProgressInfo { 1, InstallableApplicationState::ready, std::nullopt }),
        (ProgressInfo { 1, InstallableApplicationState::ready, std::nullopt }));
    // Floating-point equality: a NaN progress is unequal even to itself.
    ProgressInfo nan { std::nan(""), InstallableApplicationState::installing, std::nullopt };
    EXPECT_NE(nan, nan);

    std::map<std::int64_t, ProgressInfo> table { { 1, base } };
    auto same = table;
    auto other = table;
    other.emplace(2, base);
    EXPECT_EQ(table, same);
    EXPECT_NE(table, other);
}

TEST(ProgressInfo, RefusesToEncodeAProgressThatIsNotFinite)
{
    for (double value : { std::nan(""), std::numeric_limits<double>::infinity() }) {
        SCOPED_TRACE(value);
        EXPECT_THROW(
            JSONEncoder().encode(ProgressInfo { value, InstallableApplicationState::installing, std::nullopt }),
            EncodingError);
    }
}

TEST(ProgressInfo, TravelsInsideAnAnyCodableOnceRegistered)
{
    RegistrableTypes::registerType();
    ASSERT_NE(IPCCore::AnyCodable::registeredType("ApplicationManagementInterface.ProgressInfo"), nullptr);
    ASSERT_NE(IPCCore::AnyCodable::registeredType("Swift.Array<ApplicationManagementInterface.ProgressInfo>"), nullptr);
    // Not hashable, so no set type.
    EXPECT_EQ(IPCCore::AnyCodable::registeredType("Swift.Set<ApplicationManagementInterface.ProgressInfo>"), nullptr);

    ProgressInfo progress { 0.25, InstallableApplicationState::installing, instance(9) };
    auto json = JSONEncoder().encodeToString(progress.erasedToAnyCodable());
    EXPECT_EQ(json,
        R"({"t":"ApplicationManagementInterface.ProgressInfo","w":[{"progressValue":0.25,"state":{"installing":{}},)"
        R"("appInstance":{"appID":9,"appURL":"file:///opt/app9"}}]})");
    auto back = JSONDecoder().decode<IPCCore::AnyCodable>(json);
    EXPECT_EQ(back.type(), "ApplicationManagementInterface.ProgressInfo");
    EXPECT_EQ(JSONEncoder().encodeToString(back), json);
}
