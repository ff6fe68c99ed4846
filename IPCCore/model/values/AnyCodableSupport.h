#pragma once

// AnyCodableSupport and Registrable: which types can travel inside an
// `AnyCodable`, and how a type enters the registries.
//
// A type supports AnyCodable when it has a wire name (`TypeName<T>`), JSON
// coding (`JSONCoding<T>`) and says so. The library's own conformers are
// Bool, Int (`std::int64_t`), Float, Double, String, URL and Date; arrays
// (`std::vector`) of conformers; `IPCCore::Set` of hashable conformers;
// `AnyCodable`; the IPC error kinds and the filter conditions. A record
// opts in with one line, `IPCCORE_ANY_CODABLE_SUPPORT(Type)` (AnyCodable.h):
//
//     struct ProgressInfo {
//         static constexpr std::string_view typeName = "ApplicationManagementInterface.ProgressInfo";
//         double progressValue = 0;
//         static constexpr auto codingFields = std::tuple { codingField("progressValue",
//         &ProgressInfo::progressValue) }; IPCCORE_ANY_CODABLE_SUPPORT(ProgressInfo)
//     };
//
// which marks it (`isAnyCodableSupport`), gives it the member
// `erasedToAnyCodable()` and makes its `registerType()` (the substitute for
// the platform's `register()`, a C++ keyword) call `registerAnyCodable`.
//
// Registrable: a type with a static `registerType()`; every other type
// registers nothing. `registerType<T>()` of `Registration` reaches either.

#include "IPCCore/model/values/Set.h"
#include "IPCCore/model/values/detail/ValueSemantics.h"

#include "platform/foundation/Date.h"
#include "platform/foundation/TypeName.h"
#include "platform/foundation/URL.h"

#include <concepts>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace IPCCore {

class AnyCodable;

namespace detail {

template<typename T>
    struct AnyCodableConformance : std::bool_constant < platform::foundation::Named<T>&& requires {
    requires T::isAnyCodableSupport;
} > {};

template<typename T> struct BuiltInConformance : std::true_type {
};

template<> struct AnyCodableConformance<bool> : BuiltInConformance<bool> {
};
template<> struct AnyCodableConformance<std::int64_t> : BuiltInConformance<std::int64_t> {
};
template<> struct AnyCodableConformance<float> : BuiltInConformance<float> {
};
template<> struct AnyCodableConformance<double> : BuiltInConformance<double> {
};
template<> struct AnyCodableConformance<std::string> : BuiltInConformance<std::string> {
};
template<>
struct AnyCodableConformance<platform::foundation::URL> : BuiltInConformance<platform::foundation::URL> {
};
template<>
struct AnyCodableConformance<platform::foundation::Date> : BuiltInConformance<platform::foundation::Date> {
};

template<typename T>
inline constexpr bool isBuiltInConformer = std::is_base_of_v<BuiltInConformance<T>, AnyCodableConformance<T>>;

template<typename Element>
struct AnyCodableConformance<std::vector<Element>> : AnyCodableConformance<Element> {
};

template<typename Element>
struct AnyCodableConformance<Set<Element>>
    : std::bool_constant<AnyCodableConformance<Element>::value && isHashable<Element>()> {
};

} // namespace detail

template<typename T>
concept AnyCodableSupport = detail::AnyCodableConformance<std::remove_cvref_t<T>>::value;

// The registry name of a conformer: "Swift.Int", "IPCCore.IPCError.NoConnection".
template<AnyCodableSupport T> const std::string& typeDescription()
{
    return platform::foundation::qualifiedTypeName<T>();
}

template<typename T>
concept Registrable = requires
{
    T::registerType();
};

template<typename T> struct Registration {
    // Runs the type's `registerType()`; a type without one (arrays, sets)
    // registers nothing.
    static void registerType()
    {
        if constexpr (Registrable<T>)
            T::registerType();
    }
};

// The array and set types of a conformer enter the registry through their
// element type only.
template<AnyCodableSupport Element> struct Registration<std::vector<Element>> {
    static void registerType() { }
};
template<AnyCodableSupport Element> struct Registration<Set<Element>> {
    static void registerType() { }
};

// Enters a conformer into the type registry: the set type (for hashable
// conformers), the type and its array type, and one log line. Defined in
// AnyCodable.h.
template<AnyCodableSupport T> void registerAnyCodable();

// The built-in value types register as hashable conformers.
template<typename T>
requires detail::isBuiltInConformer<T>
struct Registration<T> {
    static void registerType() { registerAnyCodable<T>(); }
};

// A conformer wrapped in an `AnyCodable` under its own registry name.
// Defined in AnyCodable.h.
template<AnyCodableSupport T> AnyCodable erasedToAnyCodable(const T& value);

} // namespace IPCCore
