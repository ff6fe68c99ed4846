#pragma once

// XPCServerInputInterface: what a server offers its clients on every
// connection, one method, `perform:completion:`.
//
// The client hands it the JSON of one `RequestPayload`; the server answers
// through `completion` exactly once, with the response's JSON and no error,
// or with an error and no data, and returns at once with its progress object
// for the request (1000 units), or none when it refused the request before
// starting it. The transport mirrors that object into the caller's copy and
// carries the caller's cancellation back to it.
//
// `IPCServer` implements it. A client reaches a server's implementation
// through `remote(proxy)`, which makes the calls over a connection; the
// serving end offers its implementation on a connection with `exported`.
//
//     auto server = XPCServerInputInterface::remote(connection->remoteObjectProxy(onError));
//     auto progress = server->perform(envelope, [](std::optional<Data> data, ErrorPointer error) { ... });

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/xpc/Interface.h"
#include "platform/xpc/RemoteProxy.h"

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace platform::progress {
class Progress;
}

namespace platform::xpc {
class ExportedObject;
}

namespace IPCCore {

class XPCServerInputInterface {
public:
    using Completion = std::function<void(
        std::optional<platform::foundation::Data> data, platform::foundation::ErrorPointer error)>;

    // The name both ends build the interface description from.
    static constexpr std::string_view kInterfaceName = "IPCCore.XPCServerInputInterface";
    static constexpr std::string_view kPerformSelector = "perform:completion:";

    virtual ~XPCServerInputInterface() = default;

    virtual std::shared_ptr<platform::progress::Progress> perform(
        platform::foundation::Data request, Completion completion)
        = 0;

    // The interface description: its name and its one method.
    static platform::xpc::Interface interface();

    // The server behind `proxy`. Throws `IPCError` `ProxyTypeMismatch` when
    // the proxy does not stand for this interface. When the connection
    // cannot deliver a call or its answer, the call's completion is released
    // without being called, as the platform does with the reply block of a
    // connection that breaks; a guarded continuation turns that into
    // `ConnectionRefused`.
    static std::shared_ptr<XPCServerInputInterface> remote(platform::xpc::RemoteProxy proxy);

    // An object to export on a connection that hands every incoming
    // `perform:completion:` to `target`, held weakly; once `target` is gone,
    // calls are left unanswered and their callers see the reply dropped.
    static std::shared_ptr<platform::xpc::ExportedObject> exported(
        std::weak_ptr<XPCServerInputInterface> target);
};

} // namespace IPCCore
