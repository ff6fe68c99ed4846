#pragma once

// AnyIPCRequest: one request with its type erased, as far as sending it
// needs: its routing names, its JSON, and what the time-out and priority
// rules read from its type.
//
// The typed front ends of `IPCClientProtocol` erase each request with
// `make` and hand it to a client, which builds the envelope from it and
// decodes the response as the caller's `Response` type. A plain value.
//
//     auto erased = AnyIPCRequest::make(GetSubscribersCountRequest {});
//     erased.type;          // "GetSubscribersCountRequest"
//     erased.description(); // "GetSubscribersCountRequest({})"

#include "IPCCore/connection/IPCRequest.h"
#include "IPCCore/model/Coders.h"
#include "IPCCore/model/TypeNames.h"

#include "platform/concurrency/TaskPriority.h"
#include "platform/foundation/Data.h"

#include <optional>
#include <string>

namespace IPCCore {

struct AnyIPCRequest {
    // The `domainNameString` of the request's domain descriptor.
    std::string domain;
    // The request type's unqualified name.
    std::string type;
    // The request's JSON.
    platform::foundation::Data data;
    std::optional<platform::concurrency::TaskPriority> preferredPriority;
    std::optional<double> preferredTimeout;
    // The domain descriptor's default request time-out.
    std::optional<double> defaultRequestTimeout;
    // The request type's short name, for descriptions.
    std::string shortTypeName;

    // Encodes the request with a fresh `Coders::xpcEncoder()`; throws what
    // the encoder throws.
    template<IPCRequest R> static AnyIPCRequest make(const R& request)
    {
        return AnyIPCRequest {
            .domain = std::string(R::DomainDescriptor::domainNameString),
            .type = unqualifiedTypeName<R>(),
            .data = Coders::xpcEncoder().encode(request),
            .preferredPriority = IPCCore::preferredPriority(request),
            .preferredTimeout = IPCCore::preferredTimeout(request),
            .defaultRequestTimeout = IPCCore::defaultRequestTimeout<typename R::DomainDescriptor>(),
            .shortTypeName = platform::foundation::shortTypeName<R>(),
        };
    }

    // The request for log lines and time-out messages: its short type name
    // and its JSON, "SearchApplicationsRequest({"query":"abc"})".
    std::string description() const
    {
        return shortTypeName + "(" + std::string(data.begin(), data.end()) + ")";
    }
};

} // namespace IPCCore
