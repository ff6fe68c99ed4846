/*
 * Creates each Unix stream socket with close-on-exec set in the same system call, then hands the
 * descriptor to an Asio socket or acceptor through `adopt`. Sending and polling use raw calls on
 * the native descriptor so that a single call never waits. `acceptCloseOnExec` depends on the
 * acceptor having been opened non-blocking by `openCloseOnExec`. Every failure comes back as an
 * error code built from `errno`, and the raw send returns a count rather than an error code.
 */
#include "platform/xpc/detail/Socket.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::xpc::detail {
namespace {

    // Reads `errno` at the moment of the call, so it must run straight after the failing system
    // call, before anything else can overwrite it.
    boost::system::error_code lastError() { return { errno, boost::system::system_category() }; }

    template<typename IoObject>
    boost::system::error_code adopt(IoObject& object, FileDescriptor descriptor)
    {
        // Asio takes ownership only when `assign` succeeds. On failure `descriptor` keeps the
        // descriptor, so it is never owned by both at once.
        boost::system::error_code error;
        object.assign(boost::asio::local::stream_protocol(), descriptor.get(), error);
        if (!error)
            descriptor.release();
        return error;
    }

} // namespace

bool hasSomethingToRead(int socket)
{
    // A timeout of 0 makes `poll` only look and return at once. POLLRDHUP also reports a peer that
    // has shut down its writing side.
    pollfd descriptor { socket, POLLIN | POLLRDHUP, 0 };
    int ready;
    do
        ready = ::poll(&descriptor, 1, 0);
    while (ready < 0 && errno == EINTR);
    // POLLHUP and POLLERR appear in `revents` even though they were not asked for, and they count
    // here because a read would then return at once. A `poll` failure other than EINTR, or a
    // result of 0, gives false.
    return ready > 0 && (descriptor.revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

boost::system::error_code openCloseOnExec(boost::asio::local::stream_protocol::socket& socket)
{
    FileDescriptor descriptor(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!descriptor.isValid())
        return lastError();
    return adopt(socket, std::move(descriptor));
}

boost::system::error_code openCloseOnExec(boost::asio::local::stream_protocol::acceptor& acceptor)
{
    // Non-blocking from creation, so `accept4` on it returns EAGAIN instead of waiting when no
    // connection is queued.
    FileDescriptor descriptor(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!descriptor.isValid())
        return lastError();
    auto error = adopt(acceptor, std::move(descriptor));
    // Tells Asio about the non-blocking mode too, so its own idea of the mode matches the flag set
    // on the descriptor.
    if (!error)
        acceptor.non_blocking(true, error);
    return error;
}

boost::system::error_code connectPairCloseOnExec(
    boost::asio::local::stream_protocol::socket& one, boost::asio::local::stream_protocol::socket& other)
{
    int descriptors[2];
    // Both ends get close-on-exec atomically here, which `boost::asio::local::connect_pair` cannot
    // do.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, descriptors) != 0)
        return lastError();
    FileDescriptor first(descriptors[0]);
    FileDescriptor second(descriptors[1]);
    if (auto error = adopt(one, std::move(first)))
        return error;
    // If the second end cannot be adopted, the first is closed again, so the caller never gets
    // half a pair. Its close error is discarded so that the adopt error is the one returned.
    if (auto error = adopt(other, std::move(second))) {
        boost::system::error_code ignored;
        one.close(ignored);
        return error;
    }
    return {};
}

boost::system::error_code acceptCloseOnExec(
    boost::asio::local::stream_protocol::acceptor& acceptor, boost::asio::local::stream_protocol::socket& socket)
{
    for (;;) {
        // Null address arguments, because the peer's address is not needed. SOCK_CLOEXEC is set in
        // the same call that creates the descriptor.
        FileDescriptor descriptor(::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC));
        if (descriptor.isValid())
            return adopt(socket, std::move(descriptor));
        // A connection that went away before it was taken, or a signal:
        // the next one may be there.
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO)
            continue;
        // The acceptor is non-blocking, so an empty queue comes back as would_block and the caller
        // can wait for readiness and try again.
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return boost::asio::error::would_block;
        return lastError();
    }
}

ssize_t sendWithoutBlocking(int socket, std::span<const iovec> buffers)
{
    msghdr message {};
    // `msghdr` takes a non-const pointer, but `sendmsg` only reads the buffers.
    message.msg_iov = const_cast<iovec*>(buffers.data());
    message.msg_iovlen = buffers.size();
    for (;;) {
        // MSG_DONTWAIT makes this one call non-blocking whatever mode the socket is in.
        // MSG_NOSIGNAL turns a broken peer into EPIPE instead of SIGPIPE.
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

} // namespace platform::xpc::detail
