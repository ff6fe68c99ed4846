/*
 * Lists the built-in request-domain descriptors in a fixed order, connectivity first and then
 * events, as a new vector on each call.
 */
#include "IPCCore/connection/client/BuiltInRequestDomains.h"

#include "IPCCore/connection/requests/ConnectivityRequestDomainDescriptor.h"
#include "IPCCore/connection/events/EventsRequestDomainDescriptor.h"

namespace IPCCore {

std::vector<AnyRequestDomainDescriptor> builtInRequestDomainDescriptors()
{
    return { AnyRequestDomainDescriptor::of<ConnectivityRequestDomainDescriptor>(),
        AnyRequestDomainDescriptor::of<EventsRequestDomainDescriptor>() };
}

} // namespace IPCCore
