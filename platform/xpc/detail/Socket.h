#pragma once

// Small socket facilities that Asio does not offer.

#include "platform/xpc/PeerCredentials.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <sys/types.h>
#include <sys/uio.h>

namespace platform::xpc::detail {

// The peer's credentials of a connected Unix domain socket.
std::optional<PeerCredentials> readPeerCredentials(int socket);

// Writes without blocking and without raising SIGPIPE. Returns the bytes
// written (possibly fewer than given, 0 when the socket is full) or -1 with
// errno set when the socket is broken.
ssize_t sendWithoutBlocking(int socket, std::span<const std::uint8_t> bytes);
// The same for several buffers in one system call, in order.
ssize_t sendWithoutBlocking(int socket, std::span<const iovec> buffers);

// Owns one file descriptor; closes it when released.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int descriptor)
        : m_descriptor(descriptor)
    {
    }
    FileDescriptor(FileDescriptor&& other) noexcept
        : m_descriptor(other.m_descriptor)
    {
        other.m_descriptor = -1;
    }
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    int get() const { return m_descriptor; }
    bool isValid() const { return m_descriptor >= 0; }
    void reset();

private:
    int m_descriptor = -1;
};

} // namespace platform::xpc::detail
