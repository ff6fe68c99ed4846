#pragma once

// PeerCredentials: who is on the other end of a connection, as the kernel
// recorded it when the socket was connected (`SO_PEERCRED`).
//
// The process identifier names the process at connection time; a process
// that has exited since may have had its identifier reused.

#include <sys/types.h>

namespace platform::xpc {

struct PeerCredentials {
    pid_t processIdentifier = 0;
    uid_t userIdentifier = 0;
    gid_t groupIdentifier = 0;

    friend bool operator==(const PeerCredentials&, const PeerCredentials&) = default;
};

} // namespace platform::xpc
