#pragma once

// ExportedObject: what one end of a connection offers to calls from the other.
//
// The connection calls `handleCall` on its strand for each incoming call, one
// at a time and in the order the calls arrived. While it runs,
// `Connection::current()` names the delivering connection. Work that takes
// time belongs elsewhere: start it and answer through the reply handle later,
// from any thread.
//
// The returned progress object (or none) is the serving side's progress for
// the call. The transport mirrors its counts into the caller's progress object
// until the call is answered, and cancels it when the caller cancels; it holds
// the object until then and registers it before it reads the next frame, so a
// cancel that follows the call at once is not lost.
//
//     class Echo final : public ExportedObject {
//         std::shared_ptr<progress::Progress> handleCall(const Selector&, foundation::Data payload,
//             ReplyHandle reply) override
//         {
//             reply.send(std::move(payload), nullptr);
//             return nullptr;
//         }
//     };

#include "platform/foundation/Data.h"
#include "platform/xpc/ReplyHandle.h"
#include "platform/xpc/Selector.h"

#include <memory>

namespace platform::progress {
class Progress;
}

namespace platform::xpc {

class ExportedObject {
public:
    virtual ~ExportedObject() = default;

    // An exception that escapes is logged; the call is then answered as
    // dropped unless a copy of `reply` lives on.
    virtual std::shared_ptr<progress::Progress> handleCall(const Selector& selector, foundation::Data payload,
        ReplyHandle reply)
        = 0;
};

} // namespace platform::xpc
