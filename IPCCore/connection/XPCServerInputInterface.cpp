#include "IPCCore/connection/XPCServerInputInterface.h"

#include "IPCCore/model/errors/IPCError.h"

#include "platform/progress/Progress.h"
#include "platform/xpc/ExportedObject.h"

namespace IPCCore {

using platform::foundation::Data;
using platform::foundation::ErrorPointer;

namespace {

class RemoteServerInput final : public XPCServerInputInterface {
public:
    explicit RemoteServerInput(platform::xpc::RemoteProxy proxy)
        : m_proxy(std::move(proxy))
    {
    }

    std::shared_ptr<platform::progress::Progress> perform(Data request, Completion completion) override
    {
        // Made once: a selector of this length costs an allocation. Never
        // destroyed, as a client's task may still send while the process exits.
        static const auto& perform = *new platform::xpc::Selector(std::string { kPerformSelector });
        return m_proxy.call(perform, request,
            [completion = std::move(completion)](platform::xpc::CallResult result) mutable {
                // A reply that can no longer come releases the completion uncalled, which is how the
                // waiting side learns that the connection broke.
                auto received = std::move(completion);
                if (auto* reply = std::get_if<platform::xpc::Reply>(&result))
                    received(std::move(reply->data), std::move(reply->error));
            });
    }

private:
    platform::xpc::RemoteProxy m_proxy;
};

class ExportedServerInput final : public platform::xpc::ExportedObject {
public:
    explicit ExportedServerInput(std::weak_ptr<XPCServerInputInterface> target)
        : m_target(std::move(target))
    {
    }

    std::shared_ptr<platform::progress::Progress> handleCall(
        const platform::xpc::Selector&, Data payload, platform::xpc::ReplyHandle reply) override
    {
        // The exported interface lets only `perform:completion:` through.
        auto target = m_target.lock();
        if (!target)
            return nullptr;
        return target->perform(std::move(payload), [reply](std::optional<Data> data, ErrorPointer error) {
            reply.send(std::move(data), std::move(error));
        });
    }

private:
    std::weak_ptr<XPCServerInputInterface> m_target;
};

} // namespace

platform::xpc::Interface XPCServerInputInterface::interface()
{
    return platform::xpc::Interface(std::string(kInterfaceName), { std::string(kPerformSelector) });
}

std::shared_ptr<XPCServerInputInterface> XPCServerInputInterface::remote(platform::xpc::RemoteProxy proxy)
{
    if (!proxy.conformsTo(kInterfaceName))
        throw IPCError::proxyTypeMismatch();
    return std::make_shared<RemoteServerInput>(std::move(proxy));
}

std::shared_ptr<platform::xpc::ExportedObject> XPCServerInputInterface::exported(
    std::weak_ptr<XPCServerInputInterface> target)
{
    return std::make_shared<ExportedServerInput>(std::move(target));
}

} // namespace IPCCore
