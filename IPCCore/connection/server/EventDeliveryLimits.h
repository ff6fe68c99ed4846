#pragma once

// EventDeliveryLimits: how much of a server's event deliveries may wait for
// one client's answer.
//
// Every event a server sends to a client waits, with the state of its send,
// until the client answers it. A client that stops answering (a stopped
// process, one stuck in a handler) would make that state grow with every
// event sent while it is subscribed. Past either limit the server treats
// the client as failed: it closes the client's connection and logs it once,
// and every delivery to that client still waiting, and the one that went
// past the limit, fails with `ConnectionRefused` in its send's
// `EventSendingErrorsOccurred`. Other clients are not affected.
//
// One event always fits, however large. The defaults are far above what a
// client that keeps up ever leaves unanswered, and keep what a stopped one
// costs the server to a few megabytes for small events and about 100 MB for
// large ones: the server holds each unanswered event about three times over
// (the event, its envelope, the frame queued for the socket).
//
//     server->setEventDeliveryLimits({ .maximumUnacknowledgedEvents = 256 });

#include <cstddef>

namespace IPCCore {

struct EventDeliveryLimits {
    // Deliveries to one client still waiting for its answer; at least 1.
    std::size_t maximumUnacknowledgedEvents = 1024;
    // Bytes of event envelopes to one client still waiting for its answer.
    std::size_t maximumUnacknowledgedBytes = 32 * 1024 * 1024;

    friend bool operator==(const EventDeliveryLimits&, const EventDeliveryLimits&) = default;
};

} // namespace IPCCore
