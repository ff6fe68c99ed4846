#pragma once

// Small socket facilities that Asio does not offer.

#include "platform/foundation/FileDescriptor.h"
#include "platform/foundation/PeerCredentials.h"

#include <boost/asio/local/stream_protocol.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <sys/types.h>
#include <sys/uio.h>
#include <utility>

namespace platform::xpc::detail {

// Writes without blocking and without raising SIGPIPE. Returns the bytes
// written (possibly fewer than given, 0 when the socket is full) or -1 with
// errno set when the socket is broken.
ssize_t sendWithoutBlocking(int socket, std::span<const std::uint8_t> bytes);
// The same for several buffers in one system call, in order.
ssize_t sendWithoutBlocking(int socket, std::span<const iovec> buffers);

// Whether a read of `socket` would not wait: bytes, the end of the stream or
// an error are there to read.
bool hasSomethingToRead(int socket);

// Sockets are opened close-on-exec, so that processes this one starts do not
// inherit them: a child holding a copy would keep the peer from seeing the
// end of a connection whose owner is gone. Asio's own open, accept and
// connect_pair cannot ask for that atomically.

// Opens `socket` (closed before) as a new Unix stream socket.
boost::system::error_code openCloseOnExec(boost::asio::local::stream_protocol::socket& socket);
// The same for a listening socket, which is made non-blocking too, for
// `acceptCloseOnExec`.
boost::system::error_code openCloseOnExec(boost::asio::local::stream_protocol::acceptor& acceptor);
// Connects `one` and `other` (both closed before) as a new socket pair.
boost::system::error_code connectPairCloseOnExec(
    boost::asio::local::stream_protocol::socket& one, boost::asio::local::stream_protocol::socket& other);
// Accepts one waiting connection of `acceptor` into `socket` (closed before)
// without blocking: `would_block` when none is waiting.
boost::system::error_code acceptCloseOnExec(
    boost::asio::local::stream_protocol::acceptor& acceptor, boost::asio::local::stream_protocol::socket& socket);

using platform::foundation::FileDescriptor;
using platform::foundation::readPeerCredentials;

} // namespace platform::xpc::detail
