#pragma once

// The names under which the IPC library sends and files types.
//
// `unqualifiedTypeName` is a type's fully qualified name without its first
// component: "IPCCore.HandshakeRequest" travels as "HandshakeRequest",
// "IPCCore.RequestProgressEvent<Swift.Int>" as
// "RequestProgressEvent<Swift.Int>". Request type names in the request
// envelope, event names and the keys of a server's domain table all use it.
// Both ends of a connection compute these names independently, so they are
// wire content. Types declare their qualified name once (see
// platform/foundation/TypeName.h); nothing here comes from RTTI.
//
//     unqualifiedTypeName<HandshakeRequest>();   // "HandshakeRequest"
//     unqualifiedTypeName(*domain);               // the domain's dynamic type
//
// Stateless; callable from any thread.

#include "platform/foundation/TypeName.h"

#include <string>

namespace IPCCore {

// The unqualified name of a type.
template<typename T>
const std::string& unqualifiedTypeName()
{
    return platform::foundation::unqualifiedTypeName<T>();
}

// The unqualified name of an object's type: its dynamic type when the type
// declares `dynamicTypeName()`, so an object held through an interface is
// named by the class it was created as.
template<typename T>
std::string unqualifiedTypeName(const T& object)
{
    return platform::foundation::unqualifiedTypeName(platform::foundation::qualifiedTypeName(object));
}

// Returns its argument. Public surface with no caller.
template<typename T>
T temp(T value)
{
    return value;
}

} // namespace IPCCore
