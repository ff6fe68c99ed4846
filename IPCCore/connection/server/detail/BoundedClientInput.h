#pragma once

// BoundedClientInput: a client's feedback proxy that bounds the event
// deliveries waiting for the client's answer.
//
// The server wraps each client's feedback proxy in one. It counts every
// delivery, and the bytes the server holds for it (its envelope and
// `EventDeliveryLimits::kDeliveryOverheadBytes`), from the moment it is
// handed on until the client's answer arrives or can no longer come (the
// callback is called or released), and notes when the client last
// answered. A delivery that would go past the limits (one always fits; how
// many may wait depends on whether the client still answers, see
// `EventDeliveryLimits`) is refused, and `exceeded` runs, once, with what
// was waiting; the server closes the connection there. Every delivery after
// that is refused the same way. Those it gives up on (the refused ones and the ones waiting when it
// gave up that then go unanswered) fail with a `ConnectionRefused` that
// `isGivenUp` recognises, so that a fire-and-forget send does not log them
// one by one; `dropped` runs once with their number when the last of them
// has gone.
//
// When deliveries were given up on (the proxy failed, or the connection
// ended while they waited), the memory they held is given back to the
// system once the proxy and the last of them have gone: a client that
// stopped reading may have left many, and the allocator would keep their
// pages.
//
// Safe from any thread; `exceeded` runs on the thread of the refused
// delivery, `dropped` on that of the last delivery to go, with no lock held.
//
//     auto bounded = std::make_shared<BoundedClientInput>(remote, limits,
//         [](BoundedClientInput::Waiting waiting) { /* close the connection */ },
//         [](std::size_t dropped) { /* log it */ });
//     bounded->handleEvent(envelope, callback);

#include "IPCCore/connection/XPCClientInputInterface.h"
#include "IPCCore/connection/server/EventDeliveryLimits.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace IPCCore::detail {

class BoundedClientInput final : public XPCClientInputInterface {
public:
    // Deliveries handed on and not yet answered, the bytes they hold, and
    // for how long the client has answered none (since its last answer, or
    // since the first of them was handed on).
    struct Waiting {
        std::size_t events = 0;
        std::size_t bytes = 0;
        std::chrono::milliseconds unanswered {};

        friend bool operator==(const Waiting&, const Waiting&) = default;
    };

    using ExceededHandler = std::function<void(Waiting waiting)>;
    using DroppedHandler = std::function<void(std::size_t dropped)>;
    // The time the client's answers are measured by; tests pass their own.
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    BoundedClientInput(std::shared_ptr<XPCClientInputInterface> client, EventDeliveryLimits limits,
        ExceededHandler exceeded, DroppedHandler dropped = {}, Clock clock = std::chrono::steady_clock::now);

    // Whether `sendFailure` (the `EventSendingErrorsOccurred` of a send)
    // holds only deliveries that a BoundedClientInput gave up on.
    static bool failedOnlyForGivenUpClients(const platform::foundation::Error& sendFailure);
    // Whether a delivery's error is that of one given up on, as it is or in
    // its transferable form.
    static bool isGivenUp(const platform::foundation::Error& deliveryError);

    void handleEvent(platform::foundation::Data value, Callback callback) override;

    Waiting waiting() const;
    // Whether a delivery has gone past the limits.
    bool hasFailed() const;

private:
    class Tally;
    class Ticket;

    const std::shared_ptr<XPCClientInputInterface> m_client;
    const EventDeliveryLimits m_limits;
    const ExceededHandler m_exceeded;
    // Shared with the deliveries under way, which outlive this proxy when
    // the transport still holds their callbacks.
    const std::shared_ptr<Tally> m_tally;
};

} // namespace IPCCore::detail
