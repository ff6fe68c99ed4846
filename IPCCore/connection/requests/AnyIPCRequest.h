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
//
// A request type that describes itself (`DescribesItself`, IPCRequest.h)
// keeps that description here instead: its JSON may hold the user's text.

#include "IPCCore/connection/requests/IPCRequest.h"
#include "IPCCore/model/values/Coders.h"
#include "IPCCore/model/TypeNames.h"

#include "platform/concurrency/TaskPriority.h"
#include "platform/foundation/Data.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace IPCCore {

// The request's own description; none unless its type gives one.
template<IPCRequest R> std::optional<std::string> ownRequestDescription(const R& request)
{
    if constexpr (DescribesItself<R>)
        return std::string(request.description());
    else
        return std::nullopt;
}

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
    // The request's own description, when its type gives one.
    std::optional<std::string> ownDescription;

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
            .ownDescription = ownRequestDescription(request),
        };
    }

    // The request for log lines and error texts: its own description, else
    // its short type name and its JSON, "GetSubscribersCountRequest({})".
    std::string description() const { return ownDescription ? *ownDescription : describeJSON(shortTypeName, data); }

    // The JSON form of a description.
    static std::string describeJSON(std::string_view shortTypeName, const platform::foundation::Data& json)
    {
        std::string text;
        text.reserve(shortTypeName.size() + json.size() + 2);
        text.append(shortTypeName).append("(").append(json.begin(), json.end()).append(")");
        return text;
    }
};

// The request as log lines and error texts name it, as `AnyIPCRequest`
// describes it; its JSON is encoded only when its type gives no description
// of its own. Throws what the encoder throws.
template<IPCRequest R> std::string requestDescription(const R& request)
{
    if (auto own = ownRequestDescription(request))
        return std::move(*own);
    return AnyIPCRequest::describeJSON(platform::foundation::shortTypeName<R>(), Coders::xpcEncoder().encode(request));
}

} // namespace IPCCore
