#include "platform/xpc/RemoteProxy.h"

#include "platform/xpc/detail/ConnectionCore.h"

namespace platform::xpc {

std::shared_ptr<progress::Progress> RemoteProxy::call(const Selector& selector,
    std::span<const std::uint8_t> payload, ReplyHandler reply) const
{
    return m_connection->call(selector, payload, std::move(reply), m_errorHandler);
}

} // namespace platform::xpc
