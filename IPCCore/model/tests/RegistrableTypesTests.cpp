#include "IPCCore/model/RegistrableTypes.h"

#include "IPCCore/model/values/AnyCodable.h"
#include "IPCCore/model/filters/FilterConditions.h"
#include "IPCCore/model/errors/IPCErrorKinds.h"

#include "XPCJSON.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace IPCCore;
using IPCCore::tests::decode;

namespace {

struct KeepsTheDefault {
    static constexpr std::string_view typeName = "RegistrableTests.KeepsTheDefault";
    static void registerType() { }
};

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        result.push_back(line);
    return result;
}

std::vector<std::string> registrationLog()
{
    testing::internal::CaptureStdout();
    RegistrableTypes::registerType();
    return lines(testing::internal::GetCapturedStdout());
}

} // namespace

TEST(RegistrableTypes, NothingDecodesBeforeRegistration)
{
    if (AnyCodable::registeredType("Swift.Int"))
        GTEST_SKIP() << "another test of this process registered first";
    try {
        decode(R"({"t":"Swift.Int","w":[5]})");
        FAIL();
    } catch (const AnyCodableError& error) {
        EXPECT_EQ(error.code(), 1);
    }
}

TEST(RegistrableTypes, RegistersTheFortyTypesInListOrderWithOneLineEach)
{
    const char* const expected[] = {
        "AnyCodable for key IPCCore.AnyCodable",
        "Bool for key Swift.Bool",
        "Date for key Foundation.Date",
        "Double for key Swift.Double",
        "CollectionContainsValueForKeyPathCondition for key "
        "IPCCore.FilterConditions.CollectionContainsValueForKeyPathCondition",
        "CollectionForKeyPathContainsValue for key "
        "IPCCore.FilterConditions.CollectionForKeyPathContainsValue",
        "IsEqualToValue for key IPCCore.FilterConditions.IsEqualToValue",
        "IsGreaterThanOrEqualToValue for key IPCCore.FilterConditions.IsGreaterThanOrEqualToValue",
        "IsGreaterThanValue for key IPCCore.FilterConditions.IsGreaterThanValue",
        "IsLessThanOrEqualToValue for key IPCCore.FilterConditions.IsLessThanOrEqualToValue",
        "IsLessThanValue for key IPCCore.FilterConditions.IsLessThanValue",
        "LogicalAnd for key IPCCore.FilterConditions.LogicalAnd",
        "LogicalNot for key IPCCore.FilterConditions.LogicalNot",
        "LogicalOr for key IPCCore.FilterConditions.LogicalOr",
        "MatchesRegex for key IPCCore.FilterConditions.MatchesRegex",
        "MatchesWildcard for key IPCCore.FilterConditions.MatchesWildcard",
        "Float for key Swift.Float",
        "Cancelled for key IPCCore.IPCError.Cancelled",
        "ConnectionRefused for key IPCCore.IPCError.ConnectionRefused",
        "ConnectionTimedOut for key IPCCore.IPCError.ConnectionTimedOut",
        "EventSendingErrorsOccurred for key IPCCore.IPCError.EventSendingErrorsOccurred",
        "FailToDecodeRequestProgressData for key IPCCore.IPCError.FailToDecodeRequestProgressData",
        "FailToIdentifyCallerConnection for key IPCCore.IPCError.FailToIdentifyCallerConnection",
        "FailToLookup for key IPCCore.IPCError.FailToLookup",
        "FailToReportProgress for key IPCCore.IPCError.FailToReportProgress",
        "IncompatibleClient for key IPCCore.IPCError.IncompatibleClient",
        "MissingRequestHandler for key IPCCore.IPCError.MissingRequestHandler",
        "NoConnection for key IPCCore.IPCError.NoConnection",
        "ProxyTypeMismatch for key IPCCore.IPCError.ProxyTypeMismatch",
        "RequestTimedOut for key IPCCore.IPCError.RequestTimedOut",
        "TaskCancelled for key IPCCore.IPCError.TaskCancelled",
        "TypeMismatch for key IPCCore.IPCError.TypeMismatch",
        "UnknownError for key IPCCore.IPCError.UnknownError",
        "UnknownRequestType for key IPCCore.IPCError.UnknownRequestType",
        "UnregisteredEventType for key IPCCore.IPCError.UnregisteredEventType",
        "UnregisteredRequestDomain for key IPCCore.IPCError.UnregisteredRequestDomain",
        "UnregisteredStorage for key IPCCore.IPCError.UnregisteredStorage",
        "Int for key Swift.Int",
        "String for key Swift.String",
        "URL for key Foundation.URL",
    };
    std::vector<std::string> log = registrationLog();
    ASSERT_EQ(log.size(), std::size(expected));
    EXPECT_EQ(RegistrableTypes::all().size(), std::size(expected));
    for (std::size_t i = 0; i < log.size(); ++i)
        EXPECT_EQ(log[i], std::string("  [IPCCore.AnyCodable]: registered type: ") + expected[i]);

    // Each run writes the same entries and lines again.
    EXPECT_EQ(registrationLog(), log);
}

TEST(RegistrableTypes, EntersEachTypeWithItsArrayAndTheStandardTypesWithTheirSets)
{
    registrationLog();
    EXPECT_EQ(*decode(R"({"t":"Swift.Int","w":[5]})").get<std::int64_t>(), 5);
    EXPECT_NE(
        decode(R"({"t":"IPCCore.IPCError.NoConnection","w":[{}]})").get<IPCError::NoConnection>(), nullptr);
    EXPECT_EQ(decode(R"({"t":"Swift.Set<Swift.Int>","w":[[1,2]]})").get<Set<std::int64_t>>()->size(), 2u);
    EXPECT_NE(decode(R"({"t":"Swift.Array<IPCCore.IPCError.NoConnection>","w":[[{}]]})")
                  .get<std::vector<IPCError::NoConnection>>(),
        nullptr);
    EXPECT_NE(decode(R"({"t":"Swift.Array<IPCCore.FilterConditions.LogicalNot>","w":[[]]})")
                  .get<std::vector<FilterConditions::LogicalNot>>(),
        nullptr);
    for (const char* name :
        { "Swift.Set<IPCCore.IPCError.NoConnection>", "Swift.Array<Swift.Array<Swift.Int>>",
            "Swift.Set<IPCCore.AnyCodable>", "Swift.Set<IPCCore.FilterConditions.LogicalAnd>" }) {
        EXPECT_EQ(AnyCodable::registeredType(name), nullptr) << name;
        EXPECT_THROW(decode(std::string(R"({"t":")") + name + R"(","w":[[]]})"), AnyCodableError) << name;
    }
}

TEST(RegistrableTypes, ATypeThatKeepsTheDefaultRegistersNothing)
{
    testing::internal::CaptureStdout();
    RegistrableType::of<KeepsTheDefault>().registerType();
    RegistrableType::of<std::vector<std::int64_t>>().registerType();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(AnyCodable::registeredType("RegistrableTests.KeepsTheDefault"), nullptr);
}
