#pragma once

// SearchApplicationsRequest: the one request of the search: the text the
// user typed, sent unchanged, answered with the matching catalogue
// applications in the service's order.
//
// Travels as {"query": string} (other members ignored, "query" required) in
// an envelope of the domain "SearchExtensionDomain" under the type name
// "SearchApplicationsRequest"; the reply is a JSON array of Application
// objects, decoded by its declared type alone. One element that does not
// decode fails the whole reply. It prefers no priority and no time-out.
//
// The query is what the user typed, or the address a browser's field holds:
// log lines and error texts describe the request by the query's length,
// "SearchApplicationsRequest(query: 17 characters)", never by its text.
//
//     auto apps = co_await client->perform(SearchApplicationsRequest { "maps" });
//     auto same = co_await performSearchApplicationsRequest(*client, "maps");

#include "contracts/app-management/Application.h"
#include "contracts/search-extension/SearchExtensionDomainDescriptor.h"

#include "IPCCore/connection/client/IPCClientProtocol.h"

#include "platform/concurrency/Task.h"
#include "platform/foundation/JSONCoding.h"

#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace SearchExtensionInterface {

struct SearchApplicationsRequest {
    static constexpr std::string_view typeName = "SearchExtensionInterface.SearchApplicationsRequest";
    using DomainDescriptor = SearchExtensionDomainDescriptor;
    using Response = std::vector<ApplicationManagementInterface::Application>;

    std::string query;

    static constexpr auto codingFields
        = std::tuple { platform::foundation::codingField("query", &SearchApplicationsRequest::query) };

    // The query's length in user-perceived characters, not its text.
    std::string description() const;
};

// Performs a search for `query` on `client` with no time-out and no priority
// of its own, so the client's configured request time-out applies. Returns
// the decoded applications; every failure of the client's perform reaches the
// caller unchanged (connection or request time-out, the service's error, the
// standard cancellation error, the decoding error of a malformed reply).
// The task holds the client until it ends.
platform::concurrency::Task<std::vector<ApplicationManagementInterface::Application>>
performSearchApplicationsRequest(std::shared_ptr<IPCCore::IPCClientProtocol> client, std::string query);

} // namespace SearchExtensionInterface
