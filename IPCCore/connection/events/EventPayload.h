#pragma once

// EventPayload: the envelope in which an event travels from a server to a
// client.
//
// On the wire a JSON object with short keys: "n" the event name, "i" the
// routing identifier (left out when there is none), "v" the event's own JSON
// as Base64 text, "s" the handling scenario (0 or 1):
//
//     {"n":"RequestProgressEvent<Swift.Int>", "v":"eyJwcm9ncmVzcyI6NX0=", "s":0}
//
// A client handler registered with an identifier receives only envelopes with
// that identifier; one registered without, only envelopes without one.
// Decoding ignores other keys and reads a JSON null in "i" as no identifier.
//
//     auto payload = EventPayload::make(RequestProgressEvent<std::int64_t> { 5 }, progressIdentifier,
//         EventHandlingScenario::waitForHandle);
//     Data json = payload.encode();

#include "IPCCore/connection/events/EventHandlingScenario.h"
#include "IPCCore/connection/events/EventProtocol.h"

#include "platform/foundation/Data.h"
#include "platform/foundation/JSONCoding.h"
#include "platform/foundation/UUID.h"

#include <optional>
#include <string>

namespace IPCCore {

struct EventPayload {
    std::string name;
    std::optional<platform::foundation::UUID> identifier;
    platform::foundation::Data data;
    EventHandlingScenario scenario = EventHandlingScenario::fireAndForget;

    // The envelope of `event`, named after E, its data made by a fresh
    // `Coders::xpcEncoder()`. Throws what that encoder throws.
    template<EventProtocol E>
    static EventPayload make(
        const E& event, std::optional<platform::foundation::UUID> identifier, EventHandlingScenario scenario)
    {
        return EventPayload { eventName<E>(), identifier, Coders::xpcEncoder().encode(event), scenario };
    }

    // Decodes an envelope with a fresh `Coders::xpcDecoder()`; throws the
    // decoder's `DecodingError`.
    static EventPayload decode(const platform::foundation::Data& json);
    // The envelope's JSON, made with a fresh `Coders::xpcEncoder()`.
    platform::foundation::Data encode() const;
};

} // namespace IPCCore

template<> struct platform::foundation::JSONCoding<IPCCore::EventPayload> {
    static void encode(JSONWriter& writer, const IPCCore::EventPayload& payload);
    static IPCCore::EventPayload decode(const JSONReader& reader);
};
