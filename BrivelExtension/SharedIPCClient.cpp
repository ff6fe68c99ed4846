#include "BrivelExtension/SharedIPCClient.h"

#include "contracts/search-extension/SearchExtensionDomainDescriptor.h"

#include "IPCCore/model/RootLogger.h"

#include <utility>

namespace BrivelExtension {

std::shared_ptr<IPCCore::IPCClient> makeSharedIPCClient(std::string machServiceName)
{
    auto logger = IPCCore::ipcCoreDefault()->subLogger("search-extension", {}, true);
    auto client = IPCCore::IPCClient::create(std::move(machServiceName), IPCCore::ShouldStart::yes, std::move(logger),
        { IPCCore::AnyRequestDomainDescriptor::of<SearchExtensionInterface::SearchExtensionDomainDescriptor>() });
    auto configuration = client->configuration();
    configuration.requestTimeout = kSharedClientTimeout;
    client->setConfiguration(configuration);
    return client;
}

const std::shared_ptr<IPCCore::IPCClient>& sharedIPCClient()
{
    // Never destroyed: search tasks may still hold a reference to it while
    // static objects are torn down at exit.
    static const auto* client = new std::shared_ptr<IPCCore::IPCClient>(makeSharedIPCClient(std::string(kSharedServiceName)));
    return *client;
}

} // namespace BrivelExtension
