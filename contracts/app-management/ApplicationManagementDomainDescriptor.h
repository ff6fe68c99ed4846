#pragma once

// ApplicationManagementDomainDescriptor: how a client names the store's
// app-management domain, "ApplicationManagementDomain".
//
// Its registration runs this module's `RegistrableTypes::registerType()`
// (the app-data entity, its key, its table record and ProgressInfo), each
// call again; the client is not used. No set-up work, no default request
// time-out.

#include "contracts/app-management/RegistrableTypes.h"

#include <string_view>

namespace IPCCore {
class IPCClient;
}

namespace ApplicationManagementInterface {

struct ApplicationManagementDomainDescriptor {
    static constexpr std::string_view domainNameString = "ApplicationManagementDomain";
    // The platform's `register(in:)`.
    static void registerType(IPCCore::IPCClient&) { RegistrableTypes::registerType(); }
    static void setup(IPCCore::IPCClient&) { }
};

} // namespace ApplicationManagementInterface
