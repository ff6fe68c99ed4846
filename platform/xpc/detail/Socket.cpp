#include "platform/xpc/detail/Socket.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::xpc::detail {

std::optional<PeerCredentials> readPeerCredentials(int socket)
{
    struct ucred credentials { };
    socklen_t length = sizeof(credentials);
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof(credentials))
        return std::nullopt;
    return PeerCredentials { credentials.pid, credentials.uid, credentials.gid };
}

ssize_t sendWithoutBlocking(int socket, std::span<const iovec> buffers)
{
    msghdr message {};
    message.msg_iov = const_cast<iovec*>(buffers.data());
    message.msg_iovlen = buffers.size();
    for (;;) {
        auto written = ::sendmsg(socket, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (written >= 0)
            return written;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        return -1;
    }
}

ssize_t sendWithoutBlocking(int socket, std::span<const std::uint8_t> bytes)
{
    iovec buffer { const_cast<std::uint8_t*>(bytes.data()), bytes.size() };
    return sendWithoutBlocking(socket, std::span<const iovec>(&buffer, 1));
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    if (this != &other) {
        reset();
        m_descriptor = other.m_descriptor;
        other.m_descriptor = -1;
    }
    return *this;
}

void FileDescriptor::reset()
{
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
        m_descriptor = -1;
    }
}

} // namespace platform::xpc::detail
