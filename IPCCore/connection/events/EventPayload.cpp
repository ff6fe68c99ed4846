/*
 * Converts event envelopes to and from JSON with the shared coders, using the short-keyed shape
 * that both directions agree on.
 */
#include "IPCCore/connection/events/EventPayload.h"

namespace IPCCore {

using platform::foundation::Data;

EventPayload EventPayload::decode(const Data& json)
{
    return Coders::xpcDecoder().decode<EventPayload>(json);
}

Data EventPayload::encode() const
{
    return Coders::xpcEncoder().encode(*this);
}

} // namespace IPCCore

namespace platform::foundation {

void JSONCoding<IPCCore::EventPayload>::encode(JSONWriter& writer, const IPCCore::EventPayload& payload)
{
    writer.beginObject();
    writer.encodeMember("n", payload.name);
    // Written only when present, so an envelope without an identifier has no "i" key at all.
    writer.encodeMemberIfPresent("i", payload.identifier);
    writer.encodeMember("v", payload.data);
    writer.encodeMember("s", payload.scenario);
    writer.endObject();
}

IPCCore::EventPayload JSONCoding<IPCCore::EventPayload>::decode(const JSONReader& reader)
{
    IPCCore::EventPayload payload;
    payload.name = reader.decode<std::string>("n");
    payload.identifier = reader.decodeIfPresent<UUID>("i");
    payload.data = reader.decode<Data>("v");
    // Decoded through the scenario's raw-value coding, so any number other than 0 or 1 fails the
    // whole envelope.
    payload.scenario = reader.decode<IPCCore::EventHandlingScenario>("s");
    return payload;
}

} // namespace platform::foundation
