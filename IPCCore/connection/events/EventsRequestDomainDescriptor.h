#pragma once

// EventsRequestDomainDescriptor: how clients address the built-in domain
// "EventsRequestDomain", which keeps their event subscriptions. Every client
// lists it and every server serves it.
//
// Registering it into a client registers the IPC library's own value types;
// the client itself is not used.

#include "IPCCore/connection/requests/RequestDomainDescriptor.h"

#include <string_view>

namespace IPCCore {

struct EventsRequestDomainDescriptor {
    static constexpr std::string_view domainNameString = "EventsRequestDomain";
    static void registerType(IPCClient& client);
};

} // namespace IPCCore
