#pragma once

// SearchExtensionDomainDescriptor: how a client names the store's search
// domain, "SearchExtensionDomain", and what it registers for it.
//
// Its registration runs this module's `RegistrableTypes::registerType()`,
// which registers nothing (the search travels by declared types only); it
// has no set-up work and no default request time-out, so a search's time-out
// is the client's configured `requestTimeout`.
//
//     auto client = IPCClient::create("com.brivel.shared-service", ShouldStart::yes, logger,
//         { AnyRequestDomainDescriptor::of<SearchExtensionDomainDescriptor>() });

#include "contracts/search-extension/RegistrableTypes.h"

#include <string_view>

namespace IPCCore {
class IPCClient;
}

namespace SearchExtensionInterface {

struct SearchExtensionDomainDescriptor {
    static constexpr std::string_view domainNameString = "SearchExtensionDomain";
    // The platform's `register(in:)`; the client is not used.
    static void registerType(IPCCore::IPCClient&) { RegistrableTypes::registerType(); }
};

} // namespace SearchExtensionInterface
