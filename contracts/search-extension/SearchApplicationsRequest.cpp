#include "contracts/search-extension/SearchApplicationsRequest.h"

#include <utility>

namespace SearchExtensionInterface {

platform::concurrency::Task<std::vector<ApplicationManagementInterface::Application>>
performSearchApplicationsRequest(std::shared_ptr<IPCCore::IPCClientProtocol> client, std::string query)
{
    auto performing = client->perform(SearchApplicationsRequest { std::move(query) });
    co_return co_await std::move(performing);
}

} // namespace SearchExtensionInterface
