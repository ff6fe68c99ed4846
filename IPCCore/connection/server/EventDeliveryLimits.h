#pragma once

// EventDeliveryLimits: how much of a server's event deliveries may wait for
// one client's answer, and so how much memory one client can make the
// server hold.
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
// `maximumUnacknowledgedEventsWhileAnswering`. Either may make the server
// hold `maximumUnacknowledgedBytes` for them: each waiting delivery counts
// its envelope and `kDeliveryOverheadBytes`, what the server holds for a
// delivery besides the envelope (the connection's copy of the envelope is
// counted as the envelope). One event always fits, however large. What one
// client can make the server hold is so at most `maximumUnacknowledgedBytes`
// and one event, whatever the size and rate of its events, whether they are
// sent and forgotten or awaited: the overhead counts a task that does
// nothing but await the send, as `IPCServer::send` with a completion makes;
// what a caller's own task keeps besides (a copy of the event) is not
// counted.
//
// The defaults are far above what a client that keeps up leaves
// unanswered: at 10,000 events a second one that still answers may fall
// more than a second behind. With small events the count binds first
// (12,288 events), with large ones the bytes (32 MiB: 372 events of 64
// KiB). Measured (bench/ipc/EventBacklogBench, release build with debug
// information, x86-64) with one subscriber stopped, or let run 20 ms in
// every 200, while the server streams to it and to one that keeps up, the
// server's peak over its steady state until it gives up on the client:
// - 16-byte events (envelopes of 97 bytes) at 10,000 a second, sent and
//   forgotten: 12 MB (1 KB per waiting delivery; 10.5 MB lagging); each
//   awaited in a task with a completion: 31 MB (2.5 KB each);
// - 64 KiB events (envelopes of 87 KB) at 1,000 a second: 31 MB, stopped or
//   lagging (the connection's copy of each envelope).
// At moderate rates a client that stops costs far less: at 200 events a
// second it is given up on once it has been silent for the answering window
// and 1,024 events wait, about 5 s into its silence, holding about 1 MB.
//
//     server->setEventDeliveryLimits({
//         // At most 256 events wait for a client that answered none of them
//         // for the answering window.
//         .maximumUnacknowledgedEvents = 256,
//         // At most 4,096 for a client that still answers.
//         .maximumUnacknowledgedEventsWhileAnswering = 4096,
//         // At most 8 MiB held for either, envelopes and overhead counted.
//         .maximumUnacknowledgedBytes = 8 * 1024 * 1024,
//         // Silent: no answer within 500 ms.
//         .answeringWindow = std::chrono::milliseconds(500),
//     });

#include <chrono>
#include <cstddef>

namespace IPCCore {

struct EventDeliveryLimits {
    // What the server holds for one waiting delivery besides its envelope:
    // the connection's pending call and the frame's header, the bound's and
    // the send's share of it, and a task that awaits the send (2.4 KB
    // measured with glibc on x86-64, where sending and forgetting holds 0.9
    // KB), counted with the envelope against `maximumUnacknowledgedBytes`.
    static constexpr std::size_t kDeliveryOverheadBytes = 2560;

    // Deliveries to one client still waiting for its answer while it
    // answers none of them; at least 1.
    std::size_t maximumUnacknowledgedEvents = 1024;
    // Deliveries to one client still waiting for its answer while it still
    // answers; never fewer than `maximumUnacknowledgedEvents`.
    std::size_t maximumUnacknowledgedEventsWhileAnswering = 12288;
    // Bytes the server holds for the deliveries to one client still waiting
    // for its answer: each one's envelope and `kDeliveryOverheadBytes`.
    std::size_t maximumUnacknowledgedBytes = 32 * 1024 * 1024;
    // A client that answered one of its deliveries within this time, or
    // whose deliveries have waited no longer, still answers. Zero gives up
    // on any client at `maximumUnacknowledgedEvents`.
    std::chrono::milliseconds answeringWindow { 2000 };

    friend bool operator==(const EventDeliveryLimits&, const EventDeliveryLimits&) = default;
};

} // namespace IPCCore
