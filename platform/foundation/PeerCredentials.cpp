#include "platform/foundation/PeerCredentials.h"

#include <sys/socket.h>

namespace platform::foundation {

std::optional<PeerCredentials> readPeerCredentials(int socket)
{
    struct ucred credentials { };
    socklen_t length = sizeof(credentials);
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof(credentials))
        return std::nullopt;
    return PeerCredentials { credentials.pid, credentials.uid, credentials.gid };
}

} // namespace platform::foundation
