/*
 * Implements both ends of the client-input interface. `remote()` checks that a proxy conforms,
 * then wraps it in `RemoteClientInput`, which sends each `handleEvent` as a call on
 * `kHandleEventSelector`. When a reply comes back, `RemoteClientInput` hands its error to the
 * callback. `exported()` wraps a weakly held target in `ExportedClientInput`, which turns each
 * incoming call into `handleEvent` on that target and answers with no data.
 */
#include "IPCCore/connection/XPCClientInputInterface.h"

#include "IPCCore/model/errors/IPCError.h"

#include "platform/progress/Progress.h"
#include "platform/xpc/ExportedObject.h"

namespace IPCCore {

using platform::foundation::Data;
using platform::foundation::ErrorPointer;

namespace {

class RemoteClientInput final : public XPCClientInputInterface {
public:
    explicit RemoteClientInput(platform::xpc::RemoteProxy proxy)
        : m_proxy(std::move(proxy))
    {
    }

    void handleEvent(Data value, Callback callback) override
    {
        // The payload goes out unchanged; the reply's error, which is null on success, is all the
        // callback receives.
        m_proxy.call(std::string(kHandleEventSelector), value,
            [callback = std::move(callback)](platform::xpc::CallResult result) mutable {
                // A dropped reply releases the callback uncalled; see remote().
                auto received = std::move(callback);
                // Moving the callback into a local means it is destroyed when this handler
                // returns, whether or not a reply came.
                if (auto* reply = std::get_if<platform::xpc::Reply>(&result))
                    received(std::move(reply->error));
            });
    }

private:
    platform::xpc::RemoteProxy m_proxy;
};

class ExportedClientInput final : public platform::xpc::ExportedObject {
public:
    explicit ExportedClientInput(std::weak_ptr<XPCClientInputInterface> target)
        : m_target(std::move(target))
    {
    }

    // The selector is not looked at: every incoming call is handled as an event.
    std::shared_ptr<platform::progress::Progress> handleCall(
        const platform::xpc::Selector&, Data payload, platform::xpc::ReplyHandle reply) override
    {
        if (auto target = m_target.lock())
            target->handleEvent(std::move(payload),
                [reply](ErrorPointer error) { reply.send(std::nullopt, std::move(error)); });
        // Events carry no progress object, so none is returned, even when the event was handed on.
        return nullptr;
    }

private:
    std::weak_ptr<XPCClientInputInterface> m_target;
};

} // namespace

platform::xpc::Interface XPCClientInputInterface::interface()
{
    return platform::xpc::Interface(std::string(kInterfaceName), { std::string(kHandleEventSelector) });
}

std::shared_ptr<XPCClientInputInterface> XPCClientInputInterface::remote(platform::xpc::RemoteProxy proxy)
{
    // Checked here, so that a mismatched proxy fails at creation rather than on its first event.
    if (!proxy.conformsTo(kInterfaceName))
        throw IPCError::proxyTypeMismatch();
    return std::make_shared<RemoteClientInput>(std::move(proxy));
}

std::shared_ptr<platform::xpc::ExportedObject> XPCClientInputInterface::exported(
    std::weak_ptr<XPCClientInputInterface> target)
{
    return std::make_shared<ExportedClientInput>(std::move(target));
}

} // namespace IPCCore
