#pragma once

// ReplyHandle: the receiving side's means to answer one call.
//
// Handed to the exported object with every call. Copies share one answer:
// the first `send` answers, later ones do nothing. When the last copy is
// released without an answer, the caller is told that the reply was dropped,
// so a forgotten answer never leaves a caller waiting. `send` may be called
// from any thread; the answer goes out in order with the connection's other
// frames, after the final state of the call's progress object.
//
//     std::shared_ptr<Progress> handleCall(const Selector&, Data payload, ReplyHandle reply) override
//     {
//         startWork(std::move(payload), [reply](Data result) { reply.send(std::move(result), nullptr); });
//         return nullptr;
//     }

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace platform::xpc {

namespace detail {
    class ConnectionCore;
    class PendingReply;
} // namespace detail

class ReplyHandle {
public:
    // Answers the call with data, an error, both or neither. Returns false
    // when the call was already answered through another copy. An answer that
    // is larger than a frame allows reaches the caller as an error of code
    // `XPCErrorCode::messageTooLarge` instead.
    bool send(std::optional<foundation::Data> data, foundation::ErrorPointer error) const;

    // Whether no copy has answered yet.
    bool isPending() const;

private:
    friend class detail::ConnectionCore;
    explicit ReplyHandle(std::shared_ptr<detail::PendingReply> pending)
        : m_pending(std::move(pending))
    {
    }

    std::shared_ptr<detail::PendingReply> m_pending;
};

} // namespace platform::xpc
