#pragma once

// AnyCodable: a value of any registered type together with that type's
// registry name, coded as JSON that names the type.
//
// The receiving process rebuilds a value of the same type without knowing it
// in advance, by looking the name up in the process-wide type registry.
// Filter conditions hold their constants and operands in it, the IPC errors
// their coded kind, and other modules send entity values in it.
//
// Wire form: {"t": <type name>, "w": [<the value's own JSON>]}.
//
//     AnyCodable::registerHashableTypeIfNeeded<std::int64_t>();
//     AnyCodable five = erasedToAnyCodable(std::int64_t(5));
//     std::string json = Coders::xpcEncoder().encodeToString(five); // {"t":"Swift.Int","w":[5]}
//     AnyCodable back = Coders::xpcDecoder().decode<AnyCodable>(json);
//     const std::int64_t* value = back.get<std::int64_t>();          // 5
//
// An AnyCodable is made only by erasing a conformer (`erasedToAnyCodable`)
// or by decoding; its wrapped value never changes, and copies share it, so
// it may be read from any thread. It is neither equatable nor hashable.
//
// The registry: one table per process from type name to `ValueType`, read
// and written from any thread. Registration only adds (an entry written
// again is replaced by the same type); a name must be registered before an
// AnyCodable of that type is encoded or decoded. A look-up that starts after
// a registering call has returned sees its entries.
//
// Failures:
// - encoding or decoding a name that is not registered: `AnyCodableError`
//   (code 2 or 1); on encoding nothing is written;
// - encoding a value whose C++ type is not the one registered under its
//   name: an `EncodingError` (invalid value);
// - decoding malformed input: the decoder's `DecodingError` ("t" missing or
//   not text, "w" missing, not an array or empty, the element not of the
//   registered type); AnyCodable values nested deeper than
//   `kMaximumNestingDepth` fail with dataCorrupted, so input from a peer
//   cannot exhaust the stack.

#include "IPCCore/model/values/AnyCodableError.h"
#include "IPCCore/model/values/AnyCodableSupport.h"
#include "IPCCore/model/values/Coders.h"
#include "IPCCore/model/values/DynamicValue.h"
#include "IPCCore/model/values/Set.h"
#include "IPCCore/model/values/ValueType.h"

#include "platform/foundation/JSONCoding.h"
#include "platform/foundation/JSONReader.h"
#include "platform/foundation/JSONWriter.h"

#include <string>
#include <string_view>
#include <vector>

namespace IPCCore {

class AnyCodable {
public:
    static constexpr std::string_view typeName = "IPCCore.AnyCodable";
    static constexpr bool isAnyCodableSupport = true;
    static constexpr int kMaximumNestingDepth = 32;

    // The registry name under which the value was erased or received.
    const std::string& type() const { return m_type; }
    const DynamicValue& wrapped() const { return m_wrapped; }

    // The wrapped value when it is a `T`, else null.
    template<typename T> const T* get() const { return m_wrapped.getIf<T>(); }

    // An AnyCodable is never wrapped in another: erasing gives it back.
    AnyCodable erasedToAnyCodable() const { return *this; }

    // Registrable and AnyCodableSupport: enter "IPCCore.AnyCodable" and
    // "Swift.Array<IPCCore.AnyCodable>" and log one line.
    static void registerType();
    static void registerAnyCodable();

    // Enters T alone; no array or set type, no log line.
    template<AnyCodableSupport T> static void registerType() { enterRegisteredType(ValueType::of<T>()); }

    // Enters T and the array of T, then logs "registered type: <short name>
    // for key <name>" at verbose on the logger "IPCCore.AnyCodable". Despite
    // the name it does not test whether T is present: it writes and logs on
    // every call.
    template<AnyCodableSupport T> static void registerTypeIfNeeded()
    {
        enterRegisteredType(ValueType::of<T>());
        enterRegisteredType(ValueType::of<std::vector<T>>());
        logRegistration(ValueType::of<T>());
    }

    // Enters the set of T, then does all of `registerTypeIfNeeded<T>()`.
    template<AnyCodableSupport T> static void registerHashableTypeIfNeeded()
    {
        static_assert(detail::isHashable<T>(), "only hashable types have a set type");
        enterRegisteredType(ValueType::of<Set<T>>());
        registerTypeIfNeeded<T>();
    }

    // The type registered under `name`, or null.
    static const ValueType* registeredType(std::string_view name);

    void encode(platform::foundation::JSONWriter&) const;
    static AnyCodable decode(const platform::foundation::JSONReader&);

    // "AnyCodable(type: "Swift.Int", wrapped: 5)".
    std::string description() const;

private:
    template<AnyCodableSupport T> friend AnyCodable erasedToAnyCodable(const T& value);

    AnyCodable(std::string type, DynamicValue wrapped)
        : m_type(std::move(type))
        , m_wrapped(std::move(wrapped))
    {
    }

    static void enterRegisteredType(const ValueType&);
    static void logRegistration(const ValueType&);

    std::string m_type;
    DynamicValue m_wrapped;
};

template<AnyCodableSupport T> AnyCodable erasedToAnyCodable(const T& value)
{
    if constexpr (std::is_same_v<T, AnyCodable>)
        return value;
    else
        return AnyCodable(typeDescription<T>(), DynamicValue::make<T>(value));
}

template<AnyCodableSupport T> void registerAnyCodable()
{
    if constexpr (requires { T::registerAnyCodable(); })
        T::registerAnyCodable();
    else if constexpr (detail::isHashable<T>())
        AnyCodable::registerHashableTypeIfNeeded<T>();
    else
        AnyCodable::registerTypeIfNeeded<T>();
}

} // namespace IPCCore

template<> struct platform::foundation::JSONCoding<IPCCore::AnyCodable> {
    static void encode(JSONWriter& writer, const IPCCore::AnyCodable& value) { value.encode(writer); }
    static IPCCore::AnyCodable decode(const JSONReader& reader)
    {
        return IPCCore::AnyCodable::decode(reader);
    }
};

// Makes a record with a wire name and JSON coding an AnyCodableSupport
// conformer: place it inside the record's definition.
#define IPCCORE_ANY_CODABLE_SUPPORT(Type)                                                                    \
    static constexpr bool isAnyCodableSupport = true;                                                        \
    static void registerType()                                                                               \
    {                                                                                                        \
        ::IPCCore::registerAnyCodable<Type>();                                                               \
    }                                                                                                        \
    ::IPCCore::AnyCodable erasedToAnyCodable() const                                                         \
    {                                                                                                        \
        return ::IPCCore::erasedToAnyCodable(*this);                                                         \
    }
