#pragma once

// XPCClientInputInterface: what a client offers its server on the same
// connection, one method, `handleEventWithValue:callback:`.
//
// The server hands it the JSON of one `EventPayload`; the client answers
// through `callback` exactly once: no error when the event was handled (in
// the fire-and-forget mode: when its handlers were started), else the error.
//
// A client implements it. A server reaches a client's implementation through
// `remote(proxy)` (its feedback proxy for that client); the client offers
// its implementation on its connection with `exported`.
//
//     auto feedback = XPCClientInputInterface::remote(connection->remoteObjectProxy(onError));
//     feedback->handleEvent(envelope, [](ErrorPointer error) { ... });

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/xpc/Interface.h"
#include "platform/xpc/RemoteProxy.h"

#include <functional>
#include <memory>
#include <string_view>

namespace platform::xpc {
class ExportedObject;
}

namespace IPCCore {

class XPCClientInputInterface {
public:
    using Callback = std::function<void(platform::foundation::ErrorPointer error)>;

    static constexpr std::string_view kInterfaceName = "IPCCore.XPCClientInputInterface";
    static constexpr std::string_view kHandleEventSelector = "handleEventWithValue:callback:";

    virtual ~XPCClientInputInterface() = default;

    virtual void handleEvent(platform::foundation::Data value, Callback callback) = 0;

    static platform::xpc::Interface interface();

    // The client behind `proxy`. Throws `IPCError` `ProxyTypeMismatch` when
    // the proxy does not stand for this interface. When the connection
    // cannot deliver the event or its answer, the callback is released
    // without being called.
    static std::shared_ptr<XPCClientInputInterface> remote(platform::xpc::RemoteProxy proxy);

    // An object to export on a connection that hands every incoming event
    // to `target`, held weakly; once `target` is gone, events are left
    // unanswered and the server sees the reply dropped.
    static std::shared_ptr<platform::xpc::ExportedObject> exported(
        std::weak_ptr<XPCClientInputInterface> target);
};

} // namespace IPCCore
