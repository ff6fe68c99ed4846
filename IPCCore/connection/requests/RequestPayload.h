#pragma once

// RequestPayload: the envelope in which every request crosses a connection.
//
// It names the request's domain and type and carries the request's own JSON
// as bytes. On the wire it is a JSON object with short keys:
//
//     {"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "d":"EventsRequestDomain",
//      "t":"GetSubscribersCountRequest", "v":"e30=", "p":25, "pid":"..."}
//
// "id" a new identifier per envelope (the server names the request by it in
// its logs; unique, not meant to be unguessable); "d" the domain's name; "t" the request type's unqualified
// name; "v" the request's JSON as Base64 text; "p" the priority the serving
// side runs the request at (raw value 0-255), left out when absent; "pid"
// the identifier under which the serving side reports progress events,
// left out when absent. Decoding ignores other keys and reads a JSON null
// in "p" or "pid" as absent.
//
// An envelope is an immutable value, built once per request.
//
//     auto payload = RequestPayload::make(request, TaskPriority::high);
//     Data json = payload.encode();
//     RequestPayload back = RequestPayload::decode(json);

#include "IPCCore/connection/requests/AnyIPCRequest.h"
#include "IPCCore/connection/requests/IPCRequest.h"

#include "platform/concurrency/TaskPriority.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/JSONCoding.h"
#include "platform/foundation/UUID.h"

#include <optional>
#include <string>

namespace IPCCore {

struct RequestPayload {
    platform::foundation::UUID identifier;
    std::string domain;
    std::string type;
    platform::foundation::Data data;
    std::optional<platform::concurrency::TaskPriority> priority;
    std::optional<platform::foundation::UUID> progressIdentifier;

    // A new envelope for `request`, with a new identifier. The
    // priority is the given one, else the request's preferred priority.
    // Throws what `Coders::xpcEncoder()` throws for the request.
    template<IPCRequest R>
    static RequestPayload make(const R& request,
        std::optional<platform::concurrency::TaskPriority> priority = std::nullopt,
        std::optional<platform::foundation::UUID> progressIdentifier = std::nullopt)
    {
        return make(AnyIPCRequest::make(request), priority, progressIdentifier);
    }
    static RequestPayload make(const AnyIPCRequest& request,
        std::optional<platform::concurrency::TaskPriority> priority = std::nullopt,
        std::optional<platform::foundation::UUID> progressIdentifier = std::nullopt);

    // Decodes an envelope with a fresh `Coders::xpcDecoder()`; throws the
    // decoder's `DecodingError`.
    static RequestPayload decode(const platform::foundation::Data& json);
    // The envelope's JSON, made with a fresh `Coders::xpcEncoder()`.
    platform::foundation::Data encode() const;

    // "<type><<identifier>>", how log lines name the request.
    std::string logName() const { return type + "<" + identifier.uuidString() + ">"; }
};

} // namespace IPCCore

template<> struct platform::foundation::JSONCoding<IPCCore::RequestPayload> {
    static void encode(JSONWriter& writer, const IPCCore::RequestPayload& payload);
    static IPCCore::RequestPayload decode(const JSONReader& reader);
};
