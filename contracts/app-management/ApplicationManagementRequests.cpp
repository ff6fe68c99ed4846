#include "contracts/app-management/ApplicationManagementRequests.h"

namespace ApplicationManagementInterface {

using platform::concurrency::Task;

namespace {

template<typename R>
Task<typename R::Response> performAppIDRequest(std::shared_ptr<IPCCore::IPCClientProtocol> client, std::int64_t appID)
{
    R request;
    request.appID = appID;
    auto performing = client->perform(std::move(request));
    co_return co_await std::move(performing);
}

} // namespace

Task<Application> performFetchAppRequest(std::shared_ptr<IPCCore::IPCClientProtocol> client, std::int64_t appID)
{
    co_return co_await performAppIDRequest<FetchAppRequest>(std::move(client), appID);
}

Task<void> performInstallApplicationRequest(std::shared_ptr<IPCCore::IPCClientProtocol> client, std::int64_t appID)
{
    co_await performAppIDRequest<InstallApplicationRequest>(std::move(client), appID);
}

Task<void> performLaunchVendorAppRequest(std::shared_ptr<IPCCore::IPCClientProtocol> client, std::int64_t appID)
{
    co_await performAppIDRequest<LaunchVendorAppRequest>(std::move(client), appID);
}

Task<void> performStopInstallVendorAppRequest(std::shared_ptr<IPCCore::IPCClientProtocol> client, std::int64_t appID)
{
    co_await performAppIDRequest<StopInstallVendorAppRequest>(std::move(client), appID);
}

} // namespace ApplicationManagementInterface
