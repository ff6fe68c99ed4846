#pragma once

// SynchronizeDistributedUpdateEvent: broadcast by the serving side after
// every update that changed an entity; every client applies it to its
// mirror.
//
// Travels as {"storageKey", "key", "value"}, where "value" is the JSON of the
// update's `AnyCodable` held as data (so Base64 text), not a nested object.
// Its event name is "SynchronizeDistributedUpdateEvent"; its key-path names
// are "self" and "SynchronizeDistributedUpdateEvent." followed by each field.
// `registerType()` enters it into the event-type registry and its names into
// the key-path registry.

#include "IPCCore/connection/events/EventProtocol.h"
#include "IPCCore/model/key-paths/CodableKeyPath.h"
#include "IPCCore/model/key-paths/KeyPath.h"

#include "platform/foundation/Data.h"
#include "platform/foundation/JSONCoding.h"

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace IPCDistributed {

struct SynchronizeDistributedUpdateEvent {
    static constexpr std::string_view typeName = "IPCDistributed.SynchronizeDistributedUpdateEvent";

    std::string storageKey;
    std::string key;
    platform::foundation::Data value;

    static constexpr auto codingFields = std::tuple {
        platform::foundation::codingField("storageKey", &SynchronizeDistributedUpdateEvent::storageKey),
        platform::foundation::codingField("key", &SynchronizeDistributedUpdateEvent::key),
        platform::foundation::codingField("value", &SynchronizeDistributedUpdateEvent::value),
    };

    static const IPCCore::CodableKeyPathTable& codableKeyPaths();
    // The name of the first of the four key paths equal to `path`.
    static std::optional<std::string> keyPathName(const IPCCore::AnyKeyPath& path);

    static void registerType();
};

} // namespace IPCDistributed
