#pragma once

// ConnectionLimits: the bounds a listener keeps against peers that misbehave
// or do not keep up, so that no peer can make the serving process use memory
// or descriptors without end. Each bound that bites is logged.
//
//     auto listener = Listener::create("com.brivel.shared-service");
//     listener->setConnectionLimits({ .maximumConnections = 64 });

#include <cstddef>

namespace platform::xpc {

struct ConnectionLimits {
    // Bytes of outgoing frames a connection holds for a peer that does not
    // read them (a stopped process, a subscriber that fell behind). Past it
    // the peer is disconnected: its connection ends as if it had closed.
    // Always room for one frame, however large; the default holds a few
    // frames of the largest size, so that legitimate bursts never reach it.
    std::size_t maximumQueuedBytes = 64 * 1024 * 1024;
    // Connections a listener keeps open at once; a peer beyond it is refused
    // at once, before anything else is done for it. Below the usual limit of
    // 1024 descriptors a process may hold.
    std::size_t maximumConnections = 256;
};

} // namespace platform::xpc
