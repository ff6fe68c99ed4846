#pragma once

// IPCErrorType: what every kind of `IPCError` offers.
//
// A kind is a small record that travels inside `AnyCodable` (so it has a
// wire name, JSON coding and registration) and adds its class-level `code`
// (1-20, one per kind) and `errorMessage()`, the text built from its fields.
// For the kinds with a field called `message`, `errorMessage()` is the whole
// text, of which that field is only the end.

#include "IPCCore/model/values/AnyCodable.h"

#include "platform/foundation/Data.h"

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>

namespace IPCCore {

template<typename Kind>
concept IPCErrorType = AnyCodableSupport<Kind> && requires(const Kind& kind) {
    { Kind::code } -> std::convertible_to<std::int64_t>;
    { kind.errorMessage() } -> std::convertible_to<std::string>;
};

namespace detail {

// The JSON of the erased kind, {"t": <type name>, "w": [<kind>]}, made with
// the connection encoder; absent when it cannot be coded.
std::optional<platform::foundation::Data> encodeErrorKind(const AnyCodable& erasedKind);

template<IPCErrorType Kind>
std::optional<platform::foundation::Data> encodeErrorKind(const Kind& kind)
{
    return encodeErrorKind(erasedToAnyCodable(kind));
}

} // namespace detail

} // namespace IPCCore
