#pragma once

// TypeName<T>: the name under which a type travels, declared once per type.
//
// Wire names never come from RTTI. Every type that is named on the wire
// declares its fully qualified name, "Module.Enclosing.Type", either with a
// static member
//
//     struct HandshakeRequest {
//         static constexpr std::string_view typeName = "IPCCore.HandshakeRequest";
//     };
//
// or, for a generic type, a static function that composes its arguments:
//
//     template<typename Progress> struct RequestProgressEvent {
//         static std::string typeName() { return genericTypeName<Progress>("IPCCore.RequestProgressEvent"); }
//     };
//
// Types we do not own get a specialization of `TypeName<T>` with a static
// `qualified()`. The built-in names follow the platform: "Swift.Int",
// "Swift.Double", "Swift.String", "Swift.Bool", "Swift.Array<...>",
// "Swift.Set<...>", "Swift.Dictionary<K, V>", "Swift.Optional<...>",
// "Foundation.URL", "Foundation.Date", "Foundation.Data", "Foundation.UUID".
// A `std::vector<std::uint8_t>` is the byte-string type `Data`.
//
// Three forms derive from the qualified name, computed once per type and
// safe to read from any thread:
// - qualified: "IPCCore.RequestProgressEvent<Swift.Int>" (registry keys);
// - unqualified: everything up to and including the first "." removed,
//   "RequestProgressEvent<Swift.Int>" (routing on the wire);
// - short: the type's own name, generic arguments short too,
//   "RequestProgressEvent<Int>" (log lines, queue labels).
//
// An object held through a polymorphic base is named by its dynamic type
// when the base declares `virtual std::string dynamicTypeName() const` and
// each concrete class returns `qualifiedTypeName<Self>()` from it.

#include "platform/foundation/Data.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/UUID.h"

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace platform::foundation {

template<typename T>
concept HasTypeNameConstant = requires {
    { T::typeName } -> std::convertible_to<std::string_view>;
};

template<typename T>
concept HasTypeNameFunction = requires {
    { T::typeName() } -> std::convertible_to<std::string>;
};

// Without a declaration there is no `qualified()`, and the type is not `Named`.
template<typename T>
struct TypeName {
    static std::string qualified()
        requires(HasTypeNameConstant<T> || HasTypeNameFunction<T>)
    {
        if constexpr (HasTypeNameFunction<T>)
            return T::typeName();
        else
            return std::string(T::typeName);
    }
};

template<typename T>
concept Named = requires {
    { TypeName<std::remove_cvref_t<T>>::qualified() } -> std::convertible_to<std::string>;
};

// The rules of the two derived forms, on a qualified name.
std::string unqualifiedTypeName(std::string_view qualifiedName);
std::string shortTypeName(std::string_view qualifiedName);

// The names live as long as the process, never destroyed: tasks still
// running while static objects are torn down at exit may ask for them.
template<typename T>
const std::string& qualifiedTypeName()
{
    static const std::string& name = *new std::string(TypeName<std::remove_cvref_t<T>>::qualified());
    return name;
}

template<typename T>
const std::string& unqualifiedTypeName()
{
    static const std::string& name = *new std::string(unqualifiedTypeName(qualifiedTypeName<T>()));
    return name;
}

template<typename T>
const std::string& shortTypeName()
{
    static const std::string& name = *new std::string(shortTypeName(qualifiedTypeName<T>()));
    return name;
}

template<typename T>
concept DynamicallyNamed = requires(const T& object) {
    { object.dynamicTypeName() } -> std::convertible_to<std::string>;
};

// The qualified name of an object's dynamic type when it declares one, else
// of its static type.
template<typename T>
std::string qualifiedTypeName(const T& object)
{
    if constexpr (DynamicallyNamed<T>)
        return object.dynamicTypeName();
    else
        return qualifiedTypeName<T>();
}

// "Base<A, B>" with each argument's qualified name.
template<typename... Arguments>
std::string genericTypeName(std::string_view base)
{
    std::string name(base);
    name += '<';
    bool first = true;
    ((name += (first ? "" : ", "), name += qualifiedTypeName<Arguments>(), first = false), ...);
    name += '>';
    return name;
}

#define BRIVEL_BUILT_IN_TYPE_NAME(Type, text)                                                                 \
    template<>                                                                                                \
    struct TypeName<Type> {                                                                                   \
        static std::string qualified() { return text; }                                                       \
    };

BRIVEL_BUILT_IN_TYPE_NAME(bool, "Swift.Bool")
BRIVEL_BUILT_IN_TYPE_NAME(std::int8_t, "Swift.Int8")
BRIVEL_BUILT_IN_TYPE_NAME(std::int16_t, "Swift.Int16")
BRIVEL_BUILT_IN_TYPE_NAME(std::int32_t, "Swift.Int32")
BRIVEL_BUILT_IN_TYPE_NAME(long, "Swift.Int")
BRIVEL_BUILT_IN_TYPE_NAME(long long, "Swift.Int")
BRIVEL_BUILT_IN_TYPE_NAME(std::uint8_t, "Swift.UInt8")
BRIVEL_BUILT_IN_TYPE_NAME(std::uint16_t, "Swift.UInt16")
BRIVEL_BUILT_IN_TYPE_NAME(std::uint32_t, "Swift.UInt32")
BRIVEL_BUILT_IN_TYPE_NAME(unsigned long, "Swift.UInt")
BRIVEL_BUILT_IN_TYPE_NAME(unsigned long long, "Swift.UInt")
BRIVEL_BUILT_IN_TYPE_NAME(float, "Swift.Float")
BRIVEL_BUILT_IN_TYPE_NAME(double, "Swift.Double")
BRIVEL_BUILT_IN_TYPE_NAME(std::string, "Swift.String")
BRIVEL_BUILT_IN_TYPE_NAME(std::vector<std::uint8_t>, "Foundation.Data")
BRIVEL_BUILT_IN_TYPE_NAME(Date, "Foundation.Date")
BRIVEL_BUILT_IN_TYPE_NAME(URL, "Foundation.URL")
BRIVEL_BUILT_IN_TYPE_NAME(UUID, "Foundation.UUID")

#undef BRIVEL_BUILT_IN_TYPE_NAME

template<typename T, typename Allocator>
struct TypeName<std::vector<T, Allocator>> {
    static std::string qualified() { return genericTypeName<T>("Swift.Array"); }
};

template<typename T, typename Compare, typename Allocator>
struct TypeName<std::set<T, Compare, Allocator>> {
    static std::string qualified() { return genericTypeName<T>("Swift.Set"); }
};

template<typename T, typename Hash, typename Equal, typename Allocator>
struct TypeName<std::unordered_set<T, Hash, Equal, Allocator>> {
    static std::string qualified() { return genericTypeName<T>("Swift.Set"); }
};

template<typename Key, typename Value, typename Compare, typename Allocator>
struct TypeName<std::map<Key, Value, Compare, Allocator>> {
    static std::string qualified() { return genericTypeName<Key, Value>("Swift.Dictionary"); }
};

template<typename Key, typename Value, typename Hash, typename Equal, typename Allocator>
struct TypeName<std::unordered_map<Key, Value, Hash, Equal, Allocator>> {
    static std::string qualified() { return genericTypeName<Key, Value>("Swift.Dictionary"); }
};

template<typename T>
struct TypeName<std::optional<T>> {
    static std::string qualified() { return genericTypeName<T>("Swift.Optional"); }
};

} // namespace platform::foundation
