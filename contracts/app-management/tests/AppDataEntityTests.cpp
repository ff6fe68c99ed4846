// The app-data entity: its JSON, its writable properties and its
// registration.

#include "contracts/app-management/AppDistributedEntity.h"
#include "contracts/app-management/RegistrableTypes.h"

#include "distributed-entities/DistributedEntityKey.h"
#include "distributed-entities/DistributedMemory.h"

#include "IPCCore/model/values/AnyCodable.h"
#include "IPCCore/model/values/Coders.h"

#include "platform/concurrency/BlockingBridge.h"

#include <gtest/gtest.h>

using namespace ApplicationManagementInterface;
using IPCCore::Coders;
using platform::concurrency::runBlocking;

namespace {

const ProgressInfo kHalfway { 0.5, InstallableApplicationState::installing, std::nullopt };

TEST(AppDistributedEntity, EncodesItsTableKeyedByDecimalApplicationIDs)
{
    RegistrableTypes::registerType();
    EXPECT_EQ(Coders::xpcEncoder().encodeToString(AppKey::defaultValue()), R"({"appsData":{"appsInfo":{}}})");
    EXPECT_EQ(Coders::xpcEncoder().encodeToString(IPCCore::erasedToAnyCodable(AppKey::defaultValue())),
        R"({"t":"ApplicationManagementInterface.AppDistributedEntity","w":[{"appsData":{"appsInfo":{}}}]})");

    AppDistributedEntity entity { AppsData { { { 42, kHalfway } } } };
    auto json = Coders::xpcEncoder().encodeToString(entity);
    EXPECT_EQ(json, R"({"appsData":{"appsInfo":{"42":{"progressValue":0.5,"state":{"installing":{}}}}}})");
    EXPECT_EQ(Coders::xpcDecoder().decode<AppDistributedEntity>(json).appsData.appsInfo.at(42), kHalfway);

    const char* rejected[] = {
        R"({"appsInfo":{"x":{"progressValue":0.5,"state":{"ready":{}}}}})",
        R"({})",
    };
    for (const char* text : rejected) {
        SCOPED_TRACE(text);
        EXPECT_THROW(Coders::xpcDecoder().decode<AppsData>(std::string_view(text)), platform::foundation::Error);
    }
    EXPECT_THROW(Coders::xpcDecoder().decode<AppDistributedEntity>(std::string_view("{}")), platform::foundation::Error);
}

TEST(AppDistributedEntity, PublishesTheTableAndTheWholeRecord)
{
    const auto& strings = AppDistributedEntity::keyPathStringForKeyPath();
    EXPECT_EQ(strings.size(), 2u);
    EXPECT_EQ(strings.at(AppDistributedEntity::appsDataPath()), "appsData");
    EXPECT_EQ(strings.at(AppDistributedEntity::appsInfoPath()), "appsData.appsInfo");
    EXPECT_EQ(IPCDistributed::storageKey<AppKey>(), "AppKey");
}

TEST(AppDistributedEntity, AnUnchangedTableIsNoChangeButTheWholeRecordAlwaysIs)
{
    auto memory = AppKey::initializeMemory();
    const auto& mutators = AppDistributedEntity::keyPath();
    std::map<std::int64_t, ProgressInfo> table { { 7, kHalfway } };
    EXPECT_FALSE(runBlocking(memory->update(mutators.at("appsData.appsInfo"), IPCCore::erasedToAnyCodable(AppsData { table }))))
        << "a table update carrying a record of another type changes nothing";
    EXPECT_TRUE(runBlocking(memory->update(mutators.at("appsData"), IPCCore::erasedToAnyCodable(AppsData { table }))));
    EXPECT_TRUE(runBlocking(memory->update(mutators.at("appsData"), IPCCore::erasedToAnyCodable(AppsData { table }))))
        << "the whole record is always written";
}

TEST(ApplicationManagementRegistrableTypes, RegistersTheEntityTheKeyTheTableRecordAndProgressInOrder)
{
    EXPECT_EQ(RegistrableTypes::all().size(), 4u);
    RegistrableTypes::registerType();
    for (const char* name : {
             "ApplicationManagementInterface.AppDistributedEntity",
             "ApplicationManagementInterface.AppsData",
             "ApplicationManagementInterface.ProgressInfo",
             "Swift.Array<ApplicationManagementInterface.AppsData>",
             "Swift.Array<ApplicationManagementInterface.ProgressInfo>",
         }) {
        SCOPED_TRACE(name);
        EXPECT_NE(IPCCore::AnyCodable::registeredType(name), nullptr);
    }
    auto key = IPCDistributed::registeredDistributedEntityKey("AppKey");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->qualifiedName, "ApplicationManagementInterface.AppKey");
}

} // namespace
