/*
 * Both methods forward to the PendingReply that every copy of a handle shares, so all copies see
 * one answered state.
 */
#include "platform/xpc/ReplyHandle.h"

#include "platform/xpc/detail/ConnectionCore.h"

namespace platform::xpc {

bool ReplyHandle::send(std::optional<foundation::Data> data, foundation::ErrorPointer error) const
{
    return m_pending->send(std::move(data), std::move(error));
}

bool ReplyHandle::isPending() const { return m_pending->isPending(); }

} // namespace platform::xpc
