// The search as it travels: the envelope a client builds for it, what the
// serving side reads from that envelope, and how the reply decodes.

#include "contracts/search-extension/NotificationNames.h"
#include "contracts/search-extension/RegistrableTypes.h"
#include "contracts/search-extension/SearchApplicationsRequest.h"
#include "contracts/search-extension/SearchExtensionDomainDescriptor.h"

#include "IPCCore/connection/requests/AnyIPCRequest.h"
#include "IPCCore/connection/requests/RequestPayload.h"
#include "IPCCore/model/values/AnyCodable.h"
#include "IPCCore/model/values/Coders.h"

#include "platform/concurrency/BlockingBridge.h"
#include "platform/foundation/DecodingError.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

using namespace SearchExtensionInterface;
using ApplicationManagementInterface::Application;
using ApplicationManagementInterface::ApplicationPlatform;
using IPCCore::AnyIPCRequest;
using IPCCore::RequestPayload;
using platform::concurrency::runBlocking;
using platform::concurrency::Task;
using platform::foundation::Data;

namespace {

// A client that hands each request's envelope to a serving function in
// process and answers with what it returns.
class LoopbackClient final : public IPCCore::IPCClientProtocol {
public:
    // Gets the payload decoded back from the encoded envelope, so each test sees what a serving
    // side would read; its returned string becomes the reply's bytes.
    std::function<std::string(const RequestPayload&)> serve;
    // One entry per performRequest call, in call order, like the two vectors below.
    std::vector<Data> envelopes;
    std::vector<std::optional<double>> timeouts;
    std::vector<bool> hadPriority;

    IPCCore::IPCClientConfiguration configuration() const override { return {}; }
    void setConfiguration(IPCCore::IPCClientConfiguration) override { }

    Task<Data> performRequest(AnyIPCRequest request, std::optional<double> timeout,
        std::optional<platform::concurrency::TaskPriority> priority) override
    {
        timeouts.push_back(timeout);
        // Counts a priority from either the caller or the request itself, so a recorded false
        // means neither supplied one.
        hadPriority.push_back(priority.has_value() || request.preferredPriority.has_value());
        Data envelope = RequestPayload::make(request, priority).encode();
        envelopes.push_back(envelope);
        // Encoding and then decoding the envelope makes every query pass through the envelope's
        // escaping before serve sees it.
        std::string reply = serve(RequestPayload::decode(envelope));
        co_return Data(reply.begin(), reply.end());
    }

    // The loopback delivers no events, so the token is null.
    Task<IPCCore::SubscriptionToken> addEventHandler(IPCCore::AnyEventHandler) override { co_return nullptr; }
};

// One application record; later tests edit this text by exact substring, so ",\"navigationID\":11"
// and the first {"desktop":{}} must stay spelled as they are.
constexpr const char* kMaps = R"({"appID":1,"appName":"GNOME Maps","ctaDescription":"Find places around the world",)"
                              R"("iconURL":"http://127.0.0.1:1/icons/maps.png","appPlatform":{"desktop":{}},)"
                              R"("availablePlatforms":[{"desktop":{}}],"navigationID":11})";
// Lists two platforms, desktop then mobile, and the reply test checks that order.
constexpr const char* kMarble = R"({"appID":2,"appName":"Marble","ctaDescription":"Virtual globe and world atlas",)"
                                R"("iconURL":"http://127.0.0.1:1/icons/marble.png","appPlatform":{"desktop":{}},)"
                                R"("availablePlatforms":[{"desktop":{}},{"mobile":{}}],"navigationID":12})";

} // namespace

TEST(SearchApplicationsRequest, TravelsInItsEnvelopeWithTheQueryIntact)
{
    // Covers the empty string, quotes and backslashes, non-ASCII text and control characters, each
    // of which must survive the body's encoding and the envelope wrapped around it.
    const std::string queries[] = {
        "",
        "ph",
        R"(say "hi" \ back\slash)",
        "Kartenansicht für Köln",
        "фото 写真 📷🗺️ family: 👨‍👩‍👧",
        "tab\tnew\nline",
    };
    for (const auto& query : queries) {
        SCOPED_TRACE(query);
        // A new client per query keeps envelopes at exactly one element.
        auto client = std::make_shared<LoopbackClient>();
        std::optional<std::string> served;
        client->serve = [&](const RequestPayload& payload) {
            EXPECT_EQ(payload.domain, "SearchExtensionDomain");
            EXPECT_EQ(payload.type, "SearchApplicationsRequest");
            // Decodes the body the way the serving side would, so served holds the query as
            // received.
            served = IPCCore::Coders::xpcDecoder().decode<SearchApplicationsRequest>(payload.data).query;
            return "[]";
        };
        // The reply "[]" decodes to an empty list of applications.
        EXPECT_TRUE(runBlocking(performSearchApplicationsRequest(client, query)).empty());
        // ASSERT stops this iteration when the query did not arrive, before the envelope is
        // inspected.
        ASSERT_EQ(served, query);

        // The envelope holds exactly "id", "d", "t" and "v"; the body is
        // the object with the one member "query".
        ASSERT_EQ(client->envelopes.size(), 1u);
        auto envelope = boost::json::parse(std::string_view(
            reinterpret_cast<const char*>(client->envelopes[0].data()), client->envelopes[0].size())).as_object();
        std::vector<std::string> keys;
        for (const auto& member : envelope)
            keys.emplace_back(member.key());
        // Sorted because the envelope's member order is not what is being checked.
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(keys, (std::vector<std::string> { "d", "id", "t", "v" }));
        // The "v" member holds the body as encoded bytes: its JSON text is decoded to a byte
        // vector, and those bytes are then parsed as JSON.
        auto body = IPCCore::Coders::xpcDecoder().decode<std::vector<std::uint8_t>>(
            boost::json::serialize(envelope.at("v")));
        auto bodyJSON = boost::json::parse(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
        // Equality with a one-member object also rules out any extra member in the body.
        EXPECT_EQ(bodyJSON, (boost::json::object { { "query", query } }));

        // No time-out and no priority of its own.
        EXPECT_EQ(client->timeouts, (std::vector<std::optional<double>> { std::nullopt }));
        EXPECT_EQ(client->hadPriority, (std::vector<bool> { false }));
    }
}

TEST(SearchApplicationsRequest, DecodingRequiresAStringQueryAndIgnoresOtherMembers)
{
    auto decoder = IPCCore::Coders::xpcDecoder();
    // The unknown "limit" member is ignored; a missing or non-string "query" throws DecodingError.
    EXPECT_EQ(decoder.decode<SearchApplicationsRequest>(R"({"query":"maps","limit":3})").query, "maps");
    EXPECT_THROW(decoder.decode<SearchApplicationsRequest>(R"({"text":"maps"})"), platform::foundation::DecodingError);
    EXPECT_THROW(decoder.decode<SearchApplicationsRequest>(R"({"query":5})"), platform::foundation::DecodingError);
}

TEST(SearchApplicationsRequest, ReplyDecodesInOrderOrFailsAsAWhole)
{
    auto client = std::make_shared<LoopbackClient>();
    std::string reply;
    // Captures reply by reference, so each assignment below changes the answer to the next
    // request.
    client->serve = [&](const RequestPayload&) { return reply; };

    // Sent in the order second record, first record; the result keeps the array's order and is not
    // sorted by id or name.
    reply = std::string("[") + kMarble + "," + kMaps + "]";
    auto applications = runBlocking(performSearchApplicationsRequest(client, "maps"));
    ASSERT_EQ(applications.size(), 2u);
    EXPECT_EQ(applications[0].appName, "Marble");
    EXPECT_EQ(applications[0].availablePlatforms,
        (std::vector<ApplicationPlatform> { ApplicationPlatform::desktop, ApplicationPlatform::mobile }));
    EXPECT_EQ(applications[1].appName, "GNOME Maps");
    EXPECT_EQ(applications[1].navigationID, 11);

    reply = "[]";
    EXPECT_TRUE(runBlocking(performSearchApplicationsRequest(client, "zz")).empty());

    // One element without "navigationID", or with a platform of no known
    // case, fails the whole reply.
    std::string broken = kMaps;
    // 18 is the length of the erased text: comma 1, quoted navigationID 14, colon 1, digits 2. It
    // is the last member, so the JSON stays valid.
    broken.erase(broken.find(R"(,"navigationID":11)"), 18);
    reply = std::string("[") + kMarble + "," + broken + "]";
    // The valid first element does not save the reply: the whole decode throws.
    EXPECT_THROW(runBlocking(performSearchApplicationsRequest(client, "maps")), platform::foundation::DecodingError);
    std::string unknownPlatform = kMaps;
    // 14 is the length of {"desktop":{}}; find returns its first occurrence, which is
    // appPlatform's value, so availablePlatforms keeps its desktop entry.
    unknownPlatform.replace(unknownPlatform.find(R"({"desktop":{}})"), 14, R"({"linux":{}})");
    reply = std::string("[") + unknownPlatform + "]";
    EXPECT_THROW(runBlocking(performSearchApplicationsRequest(client, "maps")), platform::foundation::DecodingError);
}

TEST(SearchExtensionDomainDescriptor, NamesTheDomainAndRegistersNothing)
{
    EXPECT_EQ(SearchExtensionDomainDescriptor::domainNameString, "SearchExtensionDomain");
    EXPECT_EQ(IPCCore::defaultRequestTimeout<SearchExtensionDomainDescriptor>(), std::nullopt);
    // Besides the name, the checks below pin no default timeout and that registerType adds neither
    // listed type to AnyCodable.
    EXPECT_TRUE(RegistrableTypes::all().empty());
    RegistrableTypes::registerType();
    EXPECT_EQ(IPCCore::AnyCodable::registeredType("ApplicationManagementInterface.Application"), nullptr);
    EXPECT_EQ(IPCCore::AnyCodable::registeredType("SearchExtensionInterface.SearchApplicationsRequest"), nullptr);
    EXPECT_EQ(searchExtentionAcessibilityStatusChanged, "searchExtentionAcessibilityStatusChanged");
    // Pins the exact spelling: 6 + 9 + 12 + 6 + 7 letters give 40.
    EXPECT_EQ(searchExtentionAcessibilityStatusChanged.size(), 40u);
}

// Regression: log lines and time-out errors named the search by its JSON,
// which holds the query: what the user typed, or a whole address.
TEST(SearchApplicationsRequest, DescribesItselfByTheQuerysLengthInCharactersNeverByItsText)
{
    // Each description gives only a count of user-perceived characters, with the singular
    // "character" for a count of 1; the first query is 9 + 1 + 7 = 17, and a newline counts as one
    // character.
    const std::pair<std::string, std::string> cases[] = {
        { "zq7secret hunter2", "SearchApplicationsRequest(query: 17 characters)" },
        { "", "SearchApplicationsRequest(query: 0 characters)" },
        { "x", "SearchApplicationsRequest(query: 1 character)" },
        // User-perceived characters: a letter with its accent, an emoji
        // with its skin tone count one each.
        { "Ko\xcc\x88ln \xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd", "SearchApplicationsRequest(query: 6 characters)" },
        { "https://example.org/?token=abc\ndef", "SearchApplicationsRequest(query: 34 characters)" },
    };
    for (const auto& [query, description] : cases) {
        SCOPED_TRACE(description);
        const SearchApplicationsRequest request { query };
        EXPECT_EQ(IPCCore::requestDescription(request), description);
        // The type-erased request must describe itself with the same text as the free function.
        EXPECT_EQ(AnyIPCRequest::make(request).description(), description);
    }
}
