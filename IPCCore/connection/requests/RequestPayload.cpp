/*
 * Builds and converts the envelope in which a request crosses a connection. `make` copies an
 * erased request's routing names and JSON into a new envelope under a new identifier. The
 * JSONCoding specialization maps each field to its short wire key, and `encode` and `decode` reach
 * it through fresh coders.
 */
#include "IPCCore/connection/requests/RequestPayload.h"

#include "IPCCore/model/values/Coders.h"

namespace IPCCore {

using platform::concurrency::TaskPriority;
using platform::foundation::Data;
using platform::foundation::UUID;

// A priority given here wins over the request's preferred one; when both are absent, the envelope
// carries none and its JSON has no "p".
RequestPayload RequestPayload::make(const AnyIPCRequest& request, std::optional<TaskPriority> priority,
    std::optional<UUID> progressIdentifier)
{
    return RequestPayload {
        // It only names the request in logs; nobody acts on it.
        .identifier = UUID::unique(),
        .domain = request.domain,
        .type = request.type,
        .data = request.data,
        .priority = priority ? priority : request.preferredPriority,
        .progressIdentifier = progressIdentifier,
    };
}

RequestPayload RequestPayload::decode(const Data& json)
{
    return Coders::xpcDecoder().decode<RequestPayload>(json);
}

Data RequestPayload::encode() const
{
    return Coders::xpcEncoder().encode(*this);
}

} // namespace IPCCore

namespace platform::foundation {

void JSONCoding<IPCCore::RequestPayload>::encode(JSONWriter& writer, const IPCCore::RequestPayload& payload)
{
    writer.beginObject();
    writer.encodeMember("id", payload.identifier);
    writer.encodeMember("d", payload.domain);
    writer.encodeMember("t", payload.type);
    writer.encodeMember("v", payload.data);
    // With no priority, no "p" key is written, so `decodeIfPresent` reads the field back as
    // absent.
    if (payload.priority)
        writer.encodeMember("p", payload.priority->rawValue);
    writer.encodeMemberIfPresent("pid", payload.progressIdentifier);
    writer.endObject();
}

IPCCore::RequestPayload JSONCoding<IPCCore::RequestPayload>::decode(const JSONReader& reader)
{
    IPCCore::RequestPayload payload;
    payload.identifier = reader.decode<UUID>("id");
    payload.domain = reader.decode<std::string>("d");
    payload.type = reader.decode<std::string>("t");
    payload.data = reader.decode<Data>("v");
    // The priority is read as an unsigned byte, the same 0-255 range as the raw value that
    // `encode` writes.
    if (auto priority = reader.decodeIfPresent<std::uint8_t>("p"))
        payload.priority = concurrency::TaskPriority(*priority);
    payload.progressIdentifier = reader.decodeIfPresent<UUID>("pid");
    return payload;
}

} // namespace platform::foundation
