/*
 * Exercises the search domain in process: each test builds one over the sample catalogue, hands it
 * a request payload and reads the raw reply bytes back as a JSON array. The tests check the result
 * limit and the shape of a row, that a payload whose type is not the search request is refused
 * with an IPCCore error, and the malformed-query option, which makes only the configured query's
 * reply carry a final row without navigationID.
 */
#include "tools/store-service/SearchExtensionDomain.h"

#include "contracts/search-extension/SearchApplicationsRequest.h"

#include "IPCCore/connection/requests/RequestPayload.h"
#include "IPCCore/connection/tests/support/Running.h"
#include "IPCCore/model/errors/IPCError.h"

#include "platform/concurrency/BlockingBridge.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

using IPCCore::RequestPayload;
using platform::concurrency::runBlocking;
using SearchExtensionInterface::SearchApplicationsRequest;
using StoreService::Catalogue;
using StoreService::SearchExtensionDomain;

namespace {

std::shared_ptr<SearchExtensionDomain> makeDomain(SearchExtensionDomain::Options options = {})
{
    std::shared_ptr<const Catalogue> catalogue = Catalogue::loadFile(STORE_SERVICE_SAMPLE_CATALOGUE);
    // The icon URL of every row comes from this function, and the first test rebuilds the same
    // pattern from the row's appID, so the two must change together.
    return std::make_shared<SearchExtensionDomain>(
        catalogue, [](std::int64_t appID) { return "http://127.0.0.1:1/icons/" + std::to_string(appID) + ".png"; },
        std::move(options), Tracewell::Logger::create("search-domain-tests", {}));
}

boost::json::array reply(SearchExtensionDomain& domain, std::string query)
{
    auto data = runBlocking(domain.perform(RequestPayload::make(SearchApplicationsRequest { std::move(query) })));
    // The reply is taken as UTF-8 JSON bytes; `as_array` throws when the top-level value is not an
    // array, which fails the test instead of returning rows.
    return boost::json::parse(std::string_view(reinterpret_cast<const char*>(data.data()), data.size())).as_array();
}

} // namespace

TEST(SearchExtensionDomain, AnswersWithRankedDesktopApplicationsUpToTheLimit)
{
    auto domain = makeDomain({ .resultLimit = 4 });
    auto rows = reply(*domain, "photo");
    ASSERT_EQ(rows.size(), 4u);
    const auto& first = rows[0].as_object();
    EXPECT_EQ(first.at("appPlatform"), (boost::json::object { { "desktop", boost::json::object {} } }));
    EXPECT_EQ(first.at("iconURL").as_string(), "http://127.0.0.1:1/icons/" + std::to_string(first.at("appID").as_int64()) + ".png");
    // An exact key count, so a field added to or dropped from a reply row fails here even when the
    // checked keys are right.
    EXPECT_EQ(first.size(), 7u);
}

TEST(SearchExtensionDomain, RefusesOtherRequestTypes)
{
    auto domain = makeDomain();
    auto payload = RequestPayload::make(SearchApplicationsRequest { "maps" });
    // The body stays a valid search request; only the type is renamed after `make`, so the refusal
    // can depend on the type alone.
    payload.type = "FetchAppRequest";
    auto error = IPCCore::testing::errorOf(domain->perform(payload));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain(), "IPCCore");
    EXPECT_EQ(error->code(), 7); // UnknownRequestType
}

TEST(SearchExtensionDomain, BreaksTheReplyOfTheMalformedQueryEvenWithoutMatches)
{
    // The sample catalogue has no match for this query, yet the reply still holds one row, so the
    // broken row is added rather than made from a match.
    auto domain = makeDomain({ .malformedQuery = std::string("qqzzxx") });
    auto rows = reply(*domain, "qqzzxx");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(rows[0].as_object().contains("navigationID"));
    auto withMatches = makeDomain({ .malformedQuery = std::string("maps") });
    auto broken = reply(*withMatches, "maps");
    ASSERT_FALSE(broken.empty());
    EXPECT_TRUE(broken.front().as_object().contains("navigationID"));
    // With matches, only the last row lacks navigationID; another query on the same domain keeps
    // it, so the option affects only its own query.
    EXPECT_FALSE(broken.back().as_object().contains("navigationID"));
    EXPECT_TRUE(reply(*withMatches, "music").back().as_object().contains("navigationID"));
}
