#pragma once

// The two request domains that every server serves and every client lists:
// connectivity (the handshake), then events (subscriptions).
//
// Each server makes domain objects of its own (see IPCServer); clients take
// the descriptors from here and list them after the ones they are given.
//
//     auto descriptors = givenDescriptors;
//     std::ranges::copy(builtInRequestDomainDescriptors(), std::back_inserter(descriptors));

#include "IPCCore/connection/requests/RequestDomainDescriptor.h"

#include <vector>

namespace IPCCore {

// `ConnectivityRequestDomainDescriptor`, then `EventsRequestDomainDescriptor`.
std::vector<AnyRequestDomainDescriptor> builtInRequestDomainDescriptors();

} // namespace IPCCore
