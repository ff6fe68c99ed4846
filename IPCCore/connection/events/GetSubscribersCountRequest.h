#pragma once

// GetSubscribersCountRequest: how many clients are subscribed to the
// progress events with an integer progress value,
// "RequestProgressEvent<Swift.Int>".
//
// The answer counts distinct clients, not their subscriptions. The request
// has no fields: it encodes as {} and decodes from any JSON document.

#include "IPCCore/connection/events/EventsRequestDomainDescriptor.h"

#include "platform/foundation/JSONCoding.h"

#include <cstdint>
#include <string_view>

namespace IPCCore {

struct GetSubscribersCountRequest {
    static constexpr std::string_view typeName = "IPCCore.GetSubscribersCountRequest";
    using DomainDescriptor = EventsRequestDomainDescriptor;
    using Response = std::int64_t;
};

} // namespace IPCCore

template<> struct platform::foundation::JSONCoding<IPCCore::GetSubscribersCountRequest> {
    static void encode(JSONWriter& writer, const IPCCore::GetSubscribersCountRequest&)
    {
        writer.beginObject();
        writer.endObject();
    }
    static IPCCore::GetSubscribersCountRequest decode(const JSONReader&) { return {}; }
};
