#pragma once

// EventDeliveryLimits: how much of a server's event deliveries may wait for
// one client's answer.
//
// Every event a server sends to a client waits, with the state of its send,
// until the client answers it. A client that stops answering (a stopped
// process, one stuck in a handler) would make that state grow with every
// event sent while it is subscribed. Past the limits the server treats the
// client as failed: it closes the client's connection and logs it once, and
// every delivery to that client still waiting, and the one that went past
// the limits, fails with `ConnectionRefused` in its send's
// `EventSendingErrorsOccurred`. Other clients are not affected; the client,
// once it reads again, finds its connection closed, connects anew and
// subscribes again.
//
// The server cannot tell from a count alone a client that stopped from one
// that fell behind for a moment (a busy machine, a burst of events), so it
// looks at both the count and the client's answers: a client that has
// answered none of its deliveries for `answeringWindow` may leave
// `maximumUnacknowledgedEvents` unanswered, one that still answers up to
// `maximumUnacknowledgedEventsWhileAnswering`. Either may leave
// `maximumUnacknowledgedBytes` of envelopes. One event always fits, however
// large.
//
// The defaults are far above what a client that keeps up leaves
// unanswered: at 10,000 events a second one that still answers may fall
// more than a second behind. They keep what a stopped client costs the
// server to a few megabytes for small events at moderate rates, at most
// about 30 MB at high ones, and about 100 MB for large events: the server
// holds each unanswered event about three times over (the event, its
// envelope, the frame queued for the socket).
//
//     server->setEventDeliveryLimits({ .maximumUnacknowledgedEvents = 256 });

#include <chrono>
#include <cstddef>

namespace IPCCore {

struct EventDeliveryLimits {
    // Deliveries to one client still waiting for its answer while it
    // answers none of them; at least 1.
    std::size_t maximumUnacknowledgedEvents = 1024;
    // Deliveries to one client still waiting for its answer while it still
    // answers; never fewer than `maximumUnacknowledgedEvents`.
    std::size_t maximumUnacknowledgedEventsWhileAnswering = 16384;
    // Bytes of event envelopes to one client still waiting for its answer.
    std::size_t maximumUnacknowledgedBytes = 32 * 1024 * 1024;
    // A client that answered one of its deliveries within this time, or
    // whose deliveries have waited no longer, still answers. Zero gives up
    // on any client at `maximumUnacknowledgedEvents`.
    std::chrono::milliseconds answeringWindow { 2000 };

    friend bool operator==(const EventDeliveryLimits&, const EventDeliveryLimits&) = default;
};

} // namespace IPCCore
