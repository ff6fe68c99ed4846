#pragma once

// UpdateEventSubscriptionsRequest: a client's change of its event
// subscriptions, by event name.
//
// The server first removes one subscription of the calling client for each
// name in `eventsToUnsubscribe`, then adds one for each name in
// `eventsToSubscribe`, and answers `None`. JSON: {"s": [...], "u": [...]},
// both keys always written and both required when decoding.

#include "IPCCore/connection/events/EventsRequestDomainDescriptor.h"
#include "IPCCore/model/values/None.h"

#include "platform/foundation/JSONCoding.h"

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace IPCCore {

struct UpdateEventSubscriptionsRequest {
    static constexpr std::string_view typeName = "IPCCore.UpdateEventSubscriptionsRequest";
    using DomainDescriptor = EventsRequestDomainDescriptor;
    using Response = None;

    std::vector<std::string> eventsToSubscribe;
    std::vector<std::string> eventsToUnsubscribe;

    static constexpr auto codingFields = std::tuple {
        platform::foundation::codingField("s", &UpdateEventSubscriptionsRequest::eventsToSubscribe),
        platform::foundation::codingField("u", &UpdateEventSubscriptionsRequest::eventsToUnsubscribe),
    };
};

} // namespace IPCCore
