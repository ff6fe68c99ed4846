#pragma once

// EventProtocol: a coded value that a server sends and clients subscribe to
// by name.
//
// An event type has a wire name (`TypeName`), JSON coding with its own keys,
// a table of key-path names (`KeyPathCodingSupport`, for filters), and a
// `registerType()` that enters it into the process-wide event-type registry
// with `registerEvent<E>()` (and may register what else it needs):
//
//     struct ShelfChanged {
//         static constexpr std::string_view typeName = "ApplicationManagementInterface.ShelfChanged";
//         std::int64_t count = 0;
//         static constexpr auto codingFields = std::tuple { platform::foundation::codingField("count",
//         &ShelfChanged::count) }; static const CodableKeyPathTable& codableKeyPaths(); static void
//         registerType() { IPCCore::registerEvent<ShelfChanged>(); }
//     };
//
// Its event name, `eventName<E>()`, is its unqualified type name
// ("ShelfChanged", "RequestProgressEvent<Swift.Int>"): the name in event
// envelopes, subscription requests, the registry and handler tables. Both
// ends compute it independently, so it is wire content.
//
// The registry lets a receiver decode an envelope's data by its name into a
// `DynamicValue` that keeps the event's type. It is created empty on first
// use; entries are only added, and the first type registered under a name
// keeps it. Registration and reads are safe from any thread: a reader gets a
// copy of the table.

#include "IPCCore/model/values/AnyCodableSupport.h"
#include "IPCCore/model/key-paths/CodableKeyPath.h"
#include "IPCCore/model/values/Coders.h"
#include "IPCCore/model/values/DynamicValue.h"
#include "IPCCore/model/TypeNames.h"

#include "platform/foundation/Data.h"
#include "platform/foundation/TypeName.h"

#include <concepts>
#include <map>
#include <string>

namespace IPCCore {

template<typename E>
concept EventProtocol = platform::foundation::Named<E> && Registrable<E> && KeyPathCodingSupport<
    E> && std::copy_constructible<E> && std::default_initializable<E>;

template<EventProtocol E> const std::string& eventName()
{
    return unqualifiedTypeName<E>();
}

// The event name of a decoded event's own type.
std::string eventName(const DynamicValue& event);

// One entry of the event-type registry.
struct RegisteredEventType {
    // The type's fully qualified name.
    std::string qualifiedName;
    // Decodes the event's JSON with a fresh `Coders::xpcDecoder()` into a
    // value of the registered type; throws the decoder's error.
    DynamicValue (*decode)(const platform::foundation::Data& json);
};

namespace detail {

template<EventProtocol E> DynamicValue decodeEvent(const platform::foundation::Data& json)
{
    return DynamicValue::make<E>(Coders::xpcDecoder().decode<E>(json));
}

void registerEventType(const std::string& name, RegisteredEventType type);

} // namespace detail

// Enters E under its event name unless the name is already registered, in
// which case the earlier entry stays. Cannot fail; logs nothing.
template<EventProtocol E> void registerEvent()
{
    detail::registerEventType(eventName<E>(),
        RegisteredEventType { platform::foundation::qualifiedTypeName<E>(), &detail::decodeEvent<E> });
}

// A copy of the registry, taken under its lock.
std::map<std::string, RegisteredEventType> registeredEventTypes();

} // namespace IPCCore
