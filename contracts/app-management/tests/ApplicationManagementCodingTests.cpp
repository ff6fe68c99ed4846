// The JSON forms of the app-management records and of the two enumerations
// without payload, as one table: what each text decodes to (shown by
// encoding the result again) or the decoding error it fails with.

#include "contracts/app-management/Application.h"
#include "contracts/app-management/ApplicationPlatform.h"
#include "contracts/app-management/InstallableApplicationState.h"
#include "contracts/app-management/ProgressInfo.h"

#include "platform/foundation/DecodingError.h"
#include "platform/foundation/JSONDecoder.h"
#include "platform/foundation/JSONEncoder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

using namespace ApplicationManagementInterface;
using platform::foundation::DecodingError;
using platform::foundation::JSONDecoder;
using platform::foundation::JSONEncoder;

namespace {

// "= <JSON of the decoded value>" or "<kind> <expected type> at <path>: <debug text>".
template<typename T>
std::string decodingOutcome(std::string_view json)
{
    try {
        return "= " + JSONEncoder().encodeToString(JSONDecoder().decode<T>(json));
    } catch (const DecodingError& error) {
        return std::string(toString(error.kind())) + " " + error.expectedType().value_or("-") + " at "
            + describe(error.codingPath()) + ": " + error.context().debugDescription;
    }
}

struct CodingCase {
    const char* name;
    std::function<std::string(std::string_view)> decode;
    const char* json;
    std::string expected;
};

const std::string kKeyCount = "Invalid number of keys found, expected one.";

constexpr const char* kApplication
    = R"({"appID":42,"appName":"Maps","ctaDescription":"Find places","iconURL":"http://127.0.0.1:8080/icons/maps.png",)"
      R"("appPlatform":{"desktop":{}},"availablePlatforms":[{"desktop":{}},{"web":{}},{"web":{}}],"navigationID":7})";

} // namespace

TEST(ApplicationManagementCoding, DecodesEachTextOrFailsWithTheStandardError)
{
    auto platform = decodingOutcome<ApplicationPlatform>;
    auto state = decodingOutcome<InstallableApplicationState>;
    auto application = decodingOutcome<Application>;
    auto progress = decodingOutcome<ProgressInfo>;
    auto without = [](std::string member) {
        std::string json = kApplication;
        auto start = json.find("\"" + member + "\"");
        auto end = json.find(",\"", start + 1);
        json.erase(start, end == std::string::npos ? json.size() - 1 - start : end + 1 - start);
        if (json[json.size() - 2] == ',')
            json.erase(json.size() - 2, 1);
        return json;
    };
    std::vector<std::string> owned; // keeps generated texts alive for the table
    auto keep = [&](std::string text) { return owned.emplace_back(std::move(text)).c_str(); };
    owned.reserve(16);

    const CodingCase cases[] = {
        // Every case of both enumerations round-trips.
        { "desktop", platform, R"({"desktop":{}})", R"(= {"desktop":{}})" },
        { "mobile", platform, R"({"mobile":{}})", R"(= {"mobile":{}})" },
        { "web", platform, R"({"web":{}})", R"(= {"web":{}})" },
        { "notInstalled", state, R"({"notInstalled":{}})", R"(= {"notInstalled":{}})" },
        { "installing", state, R"({"installing":{}})", R"(= {"installing":{}})" },
        { "ready", state, R"({"ready":{}})", R"(= {"ready":{}})" },
        { "uninstalling", state, R"({"uninstalling":{}})", R"(= {"uninstalling":{}})" },
        // The case member's contents are ignored; other members do not count.
        { "case with contents", platform, R"({"web":{"x":1}})", R"(= {"web":{}})" },
        { "case beside a stranger", platform, R"({"desktop":{},"linux":{}})", R"(= {"desktop":{}})" },
        // Any count of case members but one.
        { "no member", platform, "{}", "typeMismatch ApplicationPlatform at : " + kKeyCount },
        { "two cases", platform, R"({"desktop":{},"web":{}})", "typeMismatch ApplicationPlatform at : " + kKeyCount },
        { "only a stranger", platform, R"({"linux":{}})", "typeMismatch ApplicationPlatform at : " + kKeyCount },
        { "state: two cases", state, R"({"ready":{},"installing":{}})",
            "typeMismatch InstallableApplicationState at : " + kKeyCount },
        { "case names are exact", state, R"({"Ready":{}})",
            "typeMismatch InstallableApplicationState at : " + kKeyCount },
        // Not an object, or a case whose value is not an object.
        { "bare string", platform, R"("desktop")",
            "typeMismatch Dictionary<String, Any> at : Expected to decode Dictionary<String, Any> but found a string instead." },
        { "case value 1", platform, R"({"desktop":1})",
            "typeMismatch Dictionary<String, Any> at desktop: Expected to decode Dictionary<String, Any> but found a number instead." },
        // Application: all seven members required, others ignored.
        { "application", application, kApplication, std::string("= ") + kApplication },
        { "application with extra member", application,
            keep(std::string(kApplication).insert(1, R"("rating":5,)")), std::string("= ") + kApplication },
        { "no availablePlatforms entries", application,
            keep(R"({"appID":1,"appName":"a","ctaDescription":"b","iconURL":"http://h/i.png","appPlatform":{"web":{}},)"
                 R"("availablePlatforms":[],"navigationID":2})"),
            R"(= {"appID":1,"appName":"a","ctaDescription":"b","iconURL":"http://h/i.png","appPlatform":{"web":{}},)"
            R"("availablePlatforms":[],"navigationID":2})" },
        { "missing navigationID", application, keep(without("navigationID")),
            "keyNotFound - at : No value associated with key CodingKeys(stringValue: \"navigationID\", intValue: nil) (\"navigationID\")." },
        { "missing appName", application, keep(without("appName")),
            "keyNotFound - at : No value associated with key CodingKeys(stringValue: \"appName\", intValue: nil) (\"appName\")." },
        { "fractional appID", application, keep(std::string(kApplication).replace(9, 2, "4.5")),
            "dataCorrupted - at appID: Parsed JSON number <4.5> does not fit in Int." },
        { "appID beyond 64 bits", application, keep(std::string(kApplication).replace(9, 2, "9223372036854775808")),
            "dataCorrupted - at appID: Parsed JSON number <9223372036854775808> does not fit in Int." },
        { "iconURL not a URL", application,
            keep(std::string(kApplication).replace(std::string(kApplication).find("http"), 36, "")),
            "dataCorrupted - at iconURL: Invalid URL string." },
        { "platform without case", application,
            keep(std::string(kApplication).replace(std::string(kApplication).find("{\"desktop\":{}}"), 14, "{}")),
            "typeMismatch ApplicationPlatform at appPlatform: " + kKeyCount },
        { "unknown platform in list", application,
            keep(std::string(kApplication).replace(std::string(kApplication).find("{\"web\":{}}"), 10, "{\"tv\":{}}")),
            "typeMismatch ApplicationPlatform at availablePlatforms[1]: " + kKeyCount },
        // ProgressInfo: "appInstance" written only when present, null is absent.
        { "progress without instance", progress, R"({"progressValue":0.5,"state":{"installing":{}}})",
            R"(= {"progressValue":0.5,"state":{"installing":{}}})" },
        { "progress with null instance", progress, R"({"progressValue":1,"state":{"ready":{}},"appInstance":null})",
            R"(= {"progressValue":1,"state":{"ready":{}}})" },
        { "progress with instance", progress,
            R"({"progressValue":1.0,"state":{"ready":{}},"appInstance":{"appID":3,"appURL":"file:///opt/maps"}})",
            R"(= {"progressValue":1,"state":{"ready":{}},"appInstance":{"appID":3,"appURL":"file:///opt/maps"}})" },
        { "progress without state", progress, R"({"progressValue":1.0})",
            "keyNotFound - at : No value associated with key CodingKeys(stringValue: \"state\", intValue: nil) (\"state\")." },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(entry.decode(entry.json), entry.expected);
    }
}
