#include "contracts/search-extension/SearchApplicationsRequest.h"

#include "platform/foundation/CharacterCount.h"

#include <utility>

namespace SearchExtensionInterface {

std::string SearchApplicationsRequest::description() const
{
    const auto count = platform::foundation::characterCount(query);
    return "SearchApplicationsRequest(query: " + std::to_string(count) + (count == 1 ? " character)" : " characters)");
}

platform::concurrency::Task<std::vector<ApplicationManagementInterface::Application>>
performSearchApplicationsRequest(std::shared_ptr<IPCCore::IPCClientProtocol> client, std::string query)
{
    auto performing = client->perform(SearchApplicationsRequest { std::move(query) });
    co_return co_await std::move(performing);
}

} // namespace SearchExtensionInterface
