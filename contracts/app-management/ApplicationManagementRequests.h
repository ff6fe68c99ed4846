#pragma once

// The app-management requests: fetch one catalogue application, install it,
// launch the vendor's app, stop an installation. Each carries one
// application ID and travels as {"appID": integer} in the domain
// "ApplicationManagementDomain" under its unqualified type name
// ("InstallApplicationRequest"). The fetch is answered with one
// `Application`, the others with `None` (any well-formed JSON reply counts
// as success). None prefers a priority or a time-out.
//
// One convenience operation per request performs it on a client with no
// time-out and no priority, so the client's configured request time-out
// applies; every failure of the client's perform reaches the caller
// unchanged. The tasks hold the client until they end.
//
//     Application app = co_await performFetchAppRequest(client, 42);
//     co_await performInstallApplicationRequest(client, 42);

#include "contracts/app-management/Application.h"
#include "contracts/app-management/ApplicationManagementDomainDescriptor.h"

#include "IPCCore/connection/client/IPCClientProtocol.h"
#include "IPCCore/model/values/None.h"

#include "platform/concurrency/Task.h"
#include "platform/foundation/JSONCoding.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <tuple>

namespace ApplicationManagementInterface {

struct FetchAppRequest {
    static constexpr std::string_view typeName = "ApplicationManagementInterface.FetchAppRequest";
    using DomainDescriptor = ApplicationManagementDomainDescriptor;
    using Response = Application;

    std::int64_t appID = 0;

    static constexpr auto codingFields = std::tuple { platform::foundation::codingField("appID", &FetchAppRequest::appID) };
};

struct InstallApplicationRequest {
    static constexpr std::string_view typeName = "ApplicationManagementInterface.InstallApplicationRequest";
    using DomainDescriptor = ApplicationManagementDomainDescriptor;
    using Response = IPCCore::None;

    std::int64_t appID = 0;

    static constexpr auto codingFields = std::tuple { platform::foundation::codingField("appID", &InstallApplicationRequest::appID) };
};

struct LaunchVendorAppRequest {
    static constexpr std::string_view typeName = "ApplicationManagementInterface.LaunchVendorAppRequest";
    using DomainDescriptor = ApplicationManagementDomainDescriptor;
    using Response = IPCCore::None;

    std::int64_t appID = 0;

    static constexpr auto codingFields = std::tuple { platform::foundation::codingField("appID", &LaunchVendorAppRequest::appID) };
};

struct StopInstallVendorAppRequest {
    static constexpr std::string_view typeName = "ApplicationManagementInterface.StopInstallVendorAppRequest";
    using DomainDescriptor = ApplicationManagementDomainDescriptor;
    using Response = IPCCore::None;

    std::int64_t appID = 0;

    static constexpr auto codingFields = std::tuple { platform::foundation::codingField("appID", &StopInstallVendorAppRequest::appID) };
};

platform::concurrency::Task<Application> performFetchAppRequest(
    std::shared_ptr<IPCCore::IPCClientProtocol> client, std::int64_t appID);
platform::concurrency::Task<void> performInstallApplicationRequest(
    std::shared_ptr<IPCCore::IPCClientProtocol> client, std::int64_t appID);
platform::concurrency::Task<void> performLaunchVendorAppRequest(
    std::shared_ptr<IPCCore::IPCClientProtocol> client, std::int64_t appID);
platform::concurrency::Task<void> performStopInstallVendorAppRequest(
    std::shared_ptr<IPCCore::IPCClientProtocol> client, std::int64_t appID);

} // namespace ApplicationManagementInterface
