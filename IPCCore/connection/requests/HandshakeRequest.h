#pragma once

// HandshakeRequest: the first request of every connection, in which a client
// tells the server which request domains it will use.
//
// The server answers `None` when it serves every one of them and rejects the
// client with `IPCError` `IncompatibleClient` otherwise. Its JSON is
// {"clientInfo": {"registeredRequestDomains": [...]}}; its type name on the
// wire "HandshakeRequest". Clients send it at high priority (25) without a
// progress identifier.

#include "IPCCore/connection/requests/ClientInfo.h"
#include "IPCCore/connection/requests/ConnectivityRequestDomainDescriptor.h"
#include "IPCCore/model/values/None.h"

#include "platform/foundation/JSONCoding.h"

#include <string_view>
#include <tuple>

namespace IPCCore {

struct HandshakeRequest {
    static constexpr std::string_view typeName = "IPCCore.HandshakeRequest";
    using DomainDescriptor = ConnectivityRequestDomainDescriptor;
    using Response = None;

    ClientInfo clientInfo;

    static constexpr auto codingFields = std::tuple {
        platform::foundation::codingField("clientInfo", &HandshakeRequest::clientInfo),
    };
};

} // namespace IPCCore
