/*
 * Creates the program's IPC client for the store's shared service, along with its configuration.
 * The configuration sets both time-outs to kSharedClientTimeout and lets the environment override
 * only the request time-out. makeSharedIPCClient creates a client with the search domain's
 * descriptor and applies that configuration; sharedIPCClient keeps the one made on the first call.
 */
#include "BrivelExtension/services/SharedIPCClient.h"

#include "contracts/search-extension/SearchExtensionDomainDescriptor.h"

#include "IPCCore/model/RootLogger.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>

namespace BrivelExtension {

IPCCore::IPCClientConfiguration sharedClientConfiguration()
{
    IPCCore::IPCClientConfiguration configuration { .requestTimeout = kSharedClientTimeout,
        .connectionTimeout = kSharedClientTimeout };
    if (const char* text = std::getenv(std::string(kRequestTimeoutVariable).c_str()); text && *text) {
        char* end = nullptr;
        // The value is taken only when the whole text parses and is finite and positive. "0.5"
        // gives 0.5 s, while "5s", "inf", "0" and "-1" keep the 60 s default.
        const double seconds = std::strtod(text, &end);
        if (*end == '\0' && std::isfinite(seconds) && seconds > 0)
            configuration.requestTimeout = seconds;
    }
    return configuration;
}

std::shared_ptr<IPCCore::IPCClient> makeSharedIPCClient(std::string machServiceName)
{
    auto logger = IPCCore::ipcCoreDefault()->subLogger("search-extension", {}, true);
    auto client = IPCCore::IPCClient::create(std::move(machServiceName), IPCCore::ShouldStart::yes, std::move(logger),
        { IPCCore::AnyRequestDomainDescriptor::of<SearchExtensionInterface::SearchExtensionDomainDescriptor>() });
    client->setConfiguration(sharedClientConfiguration());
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
