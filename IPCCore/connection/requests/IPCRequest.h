#pragma once

// IPCRequest: a coded request that names its response type and its domain.
//
// A request is a value record with JSON coding (its own keys), a wire name
// (`TypeName`), the domain it belongs to and the type of a successful
// response. It may prefer a priority and a time-out:
//
//     struct SearchApplicationsRequest {
//         static constexpr std::string_view typeName = "SearchExtensionInterface.SearchApplicationsRequest";
//         using DomainDescriptor = SearchExtensionDomainDescriptor;
//         using Response = std::vector<Application>;
//         std::string query;
//         static constexpr auto codingFields = std::tuple { platform::foundation::codingField("query",
//         &SearchApplicationsRequest::query) }; std::optional<double> preferredTimeout() const { return 10.0;
//         } // optional
//     };
//
// Its routing name on the wire is its unqualified type name
// ("SearchApplicationsRequest"); within one domain every request type has a
// name of its own.
//
// Log lines and error texts (the client's "performing request" line, a
// time-out, a failed progress report) name a request by its description:
// its short type name and JSON, "GetSubscribersCountRequest({})". A request
// that carries text from the user (what was typed, an address) describes
// itself without that text, by a member
//
//     std::string description() const; // "SearchApplicationsRequest(query: 17 characters)"
//
// `requestDescription(request)` (AnyIPCRequest.h) gives either form.
//
// IPCRequestWithProgressInfo adds the type of the progress values that the
// serving side reports while it performs the request (`reportProgress`,
// RequestProgressEvent.h), and may give an initial progress value.
//
// Code that serves a request reports how far it got with
// `reportFractionalProgress(fraction)`: 1.0 means done. It sets the completed
// units of the served request's progress object, whose total is 1000; each
// call replaces the count. Outside a served request it does nothing.

#include "IPCCore/connection/requests/RequestDomainDescriptor.h"

#include "platform/concurrency/TaskPriority.h"
#include "platform/foundation/TypeName.h"

#include <concepts>
#include <optional>
#include <string>

namespace IPCCore {

template<typename R>
concept IPCRequest = platform::foundation::Named<R> && std::default_initializable<R> && requires
{
    typename R::Response;
    typename R::DomainDescriptor;
    requires RequestDomainDescriptor<typename R::DomainDescriptor>;
};

template<typename R>
concept IPCRequestWithProgressInfo = IPCRequest<R> && requires
{
    typename R::Progress;
};

// The request's preferred priority; none unless its type declares
// `preferredPriority()`.
template<IPCRequest R> std::optional<platform::concurrency::TaskPriority> preferredPriority(const R& request)
{
    if constexpr (requires {
                      {
                          request.preferredPriority()
                          } -> std::convertible_to<std::optional<platform::concurrency::TaskPriority>>;
                  })
        return request.preferredPriority();
    else
        return std::nullopt;
}

// The request's preferred time-out in seconds; none unless its type declares
// `preferredTimeout()`.
template<IPCRequest R> std::optional<double> preferredTimeout(const R& request)
{
    if constexpr (requires {
                      {
                          request.preferredTimeout()
                          } -> std::convertible_to<std::optional<double>>;
                  })
        return request.preferredTimeout();
    else
        return std::nullopt;
}

// A request type that gives its own description for log lines and error
// texts.
template<typename R>
concept DescribesItself = requires(const R& request)
{
    {
        request.description()
        } -> std::convertible_to<std::string>;
};

// The request's initial progress value; none unless its type declares
// `initialProgress()`.
template<IPCRequestWithProgressInfo R> std::optional<typename R::Progress> initialProgress(const R& request)
{
    if constexpr (requires {
                      {
                          request.initialProgress()
                          } -> std::convertible_to<std::optional<typename R::Progress>>;
                  })
        return request.initialProgress();
    else
        return std::nullopt;
}

// Sets the served request's completed units to `fraction` x 1000, truncated
// toward zero; 1.0 or more, and a value that is not a number, give 1000. A
// fraction below what a 64-bit count holds gives the lowest count. Does
// nothing outside a served request. Never fails.
void reportFractionalProgress(double fraction);

// The same, as an operation of any request value, which is not used.
template<IPCRequest R> void reportFractionalProgress(const R&, double fraction)
{
    reportFractionalProgress(fraction);
}

} // namespace IPCCore
