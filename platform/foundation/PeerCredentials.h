#pragma once

// PeerCredentials: who is on the other end of a connected Unix domain
// socket, as the kernel recorded it (`SO_PEERCRED`): for the side that
// connected, the process that made the other side listen; for the side that
// accepted, the process that connected. The peer takes no part in it.
//
// The process identifier names the process at that moment; a process that
// has exited since may have had its identifier reused. It is 0 for a process
// in a process namespace this one cannot see.
//
//     if (auto peer = readPeerCredentials(socket); peer && peer->userIdentifier == ::geteuid())
//         ...

#include <optional>

#include <sys/types.h>

namespace platform::foundation {

struct PeerCredentials {
    pid_t processIdentifier = 0;
    uid_t userIdentifier = 0;
    gid_t groupIdentifier = 0;

    friend bool operator==(const PeerCredentials&, const PeerCredentials&) = default;
};

// The peer of the connected Unix domain socket `socket`; none when the
// kernel cannot tell (not such a socket, or not connected).
std::optional<PeerCredentials> readPeerCredentials(int socket);

} // namespace platform::foundation
