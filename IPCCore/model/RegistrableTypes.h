#pragma once

// RegistrableTypes: the library's list of the types it registers, and
// RegistrableType, one element of such a list.
//
// A value can be decoded from an `AnyCodable` only when its type name is in
// the receiving process's type registry. The library registers its forty
// types (AnyCodable, the seven standard value types, the twelve filter
// conditions, the twenty IPC error kinds, in the order of `all()`) whenever a
// client or a server is created and whenever a request domain registers its
// types, so both ends can decode every library value before the first
// message. Nothing guards against repetition: every run writes the entries
// again (identical ones) and logs its forty lines again.
//
//     IPCCore::RegistrableTypes::registerType(); // "registered type: AnyCodable for key IPCCore.AnyCodable"
//     ...
//
// Other modules keep their own lists the same way:
//
//     namespace SearchExtensionInterface::RegistrableTypes {
//     const std::vector<IPCCore::RegistrableType>& all()
//     {
//         static const std::vector<IPCCore::RegistrableType> types {
//         IPCCore::RegistrableType::of<Application>() }; return types;
//     }
//     }
//
// `registerType()` stands for the platform's `register()`, a C++ keyword.
// Registration may run on any thread, concurrently with other registrations
// and with decoding.

#include "IPCCore/model/values/AnyCodableSupport.h"

#include <string>
#include <vector>

namespace IPCCore {

// A type of a registration list, seen through its `Registrable` side.
struct RegistrableType {
    template<typename T> static RegistrableType of() { return { &Registration<T>::registerType }; }

    void (*registerType)();
};

namespace RegistrableTypes {

// Built once, on first use; never changes.
const std::vector<RegistrableType>& all();

// `registerType()` of every element of `all()`, in order.
void registerType();

} // namespace RegistrableTypes

// The same as `RegistrableTypes::registerType()`; what clients, servers and
// the built-in domains call.
void registerIPCCoreTypes();

} // namespace IPCCore
