#pragma once

// unwrap: the value inside an optional, or a given error thrown in its place.
//
// For call sites that turn an expected absence into a failure in one step:
//
//     auto server = unwrap(weakServer.lock(), IPCError::failToLookup("IPCServer"));
//     auto proxy = unwrap(table.lookup(name), IPCError::noConnection());
//
// Takes a `std::optional` (returns the wrapped value) or a `std::shared_ptr`
// (returns the pointer when it is not null). Throws exactly `error`.

#include <concepts>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace IPCCore {

template<typename T, std::derived_from<std::exception> E>
T unwrap(std::optional<T> value, E error)
{
    if (!value)
        throw std::move(error);
    return std::move(*value);
}

template<typename T, std::derived_from<std::exception> E>
std::shared_ptr<T> unwrap(std::shared_ptr<T> value, E error)
{
    if (!value)
        throw std::move(error);
    return value;
}

} // namespace IPCCore
