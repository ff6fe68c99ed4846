#pragma once

// asyncReadDraining: `async_read_some` on a connection's socket, as a
// reactor operation of the transport's own.
//
// Asio keeps the socket registered with epoll edge-triggered. After a read
// that returned data, the next read tries the socket at once (a speculative
// recv) before it waits for the next event. That try must stay, even after a
// read shorter than the buffer: when the peer's last bytes and its hang-up
// (or a reset) arrive together they come in one event, the short read takes
// the bytes, and only the next try sees the end of the stream; no event
// will come for it again. A read that told the reactor to skip that try
// left such connections open for good. Only an error or the end of the
// stream ends reading for good.
//
// What this saves over `async_read_some`: the operation comes from the
// thread's cache of freed blocks and the reactor is looked up once per
// connection. The handler runs through `strand`, as a handler bound to it
// with `bind_executor` would; with `operation_aborted` when the socket is
// closed or its operations cancelled. Builds that do not use Asio's epoll
// reactor fall back to `async_read_some`.

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/detail/reactor.hpp>
#include <boost/asio/detail/socket_ops.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/recycling_allocator.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#if defined(BOOST_ASIO_HAS_EPOLL) && !defined(BOOST_ASIO_HAS_IO_URING_AS_DEFAULT) && !defined(BOOST_ASIO_HAS_IOCP)
#define BRIVEL_XPC_DRAINING_READ 1
#endif

namespace platform::xpc::detail {

#if defined(BRIVEL_XPC_DRAINING_READ)

namespace draining {

    using Socket = boost::asio::local::stream_protocol::socket;

    // The socket's reactor state, which Asio keeps protected.
    struct SocketAccess : Socket {
        static auto& implementation(Socket& socket)
        {
            return (socket.*(&SocketAccess::impl_)).get_implementation();
        }
    };

    template<class Strand, class Handler>
    class ReadOperation final : public boost::asio::detail::reactor_op {
    public:
        // From the thread's cache of recently freed blocks, as Asio's own
        // operations are: no malloc per read.
        using Allocator = boost::asio::recycling_allocator<ReadOperation>;

        static ReadOperation* make(boost::asio::detail::socket_type socket, std::span<std::uint8_t> buffer,
            Strand strand, Handler handler)
        {
            Allocator allocator;
            auto* memory = allocator.allocate(1);
            try {
                return new (memory) ReadOperation(socket, buffer, std::move(strand), std::move(handler));
            } catch (...) {
                allocator.deallocate(memory, 1);
                throw;
            }
        }

        ReadOperation(boost::asio::detail::socket_type socket, std::span<std::uint8_t> buffer, Strand strand,
            Handler handler)
            : reactor_op(boost::system::error_code(), &ReadOperation::perform, &ReadOperation::complete)
            , m_socket(socket)
            , m_buffer(buffer)
            , m_strand(std::move(strand))
            , m_handler(std::move(handler))
        {
        }

    private:
        static status perform(reactor_op* base)
        {
            auto* self = static_cast<ReadOperation*>(base);
            if (!boost::asio::detail::socket_ops::non_blocking_recv1(self->m_socket, self->m_buffer.data(),
                    self->m_buffer.size(), 0, true, self->ec_, self->bytes_transferred_))
                return not_done; // would block: wait for the next event
            // A short read is not the end: the next read tries again first.
            return self->ec_ ? done_and_exhausted : done;
        }

        struct Destroy {
            void operator()(ReadOperation* operation) const
            {
                operation->~ReadOperation();
                Allocator().deallocate(operation, 1);
            }
        };

        static void complete(void* owner, boost::asio::detail::operation* base, const boost::system::error_code&,
            std::size_t)
        {
            std::unique_ptr<ReadOperation, Destroy> self(static_cast<ReadOperation*>(base));
            if (!owner)
                return; // the context is being destroyed
            auto error = self->ec_;
            auto length = self->bytes_transferred_;
            auto strand = std::move(self->m_strand);
            auto handler = std::move(self->m_handler);
            // Freed before the handler runs, so that the next read reuses it.
            self.reset();
            boost::asio::dispatch(strand,
                [handler = std::move(handler), error, length]() mutable { handler(error, length); });
        }

        boost::asio::detail::socket_type m_socket;
        std::span<std::uint8_t> m_buffer;
        Strand m_strand;
        Handler m_handler;
    };

} // namespace draining

// The reactor behind a socket, looked up once per connection: each look-up
// in Asio's service registry takes a lock and compares type names.
class DrainingReactor {
public:
    explicit DrainingReactor(boost::asio::local::stream_protocol::socket& socket)
        : m_reactor(boost::asio::use_service<boost::asio::detail::reactor>(static_cast<boost::asio::execution_context&>(
              boost::asio::query(socket.get_executor(), boost::asio::execution::context))))
    {
    }

    boost::asio::detail::reactor& reactor() const noexcept { return m_reactor; }

private:
    boost::asio::detail::reactor& m_reactor;
};

// `drainingReactor` is made from this socket, or from another socket of
// the same execution context.
template<class Strand, class Handler>
void asyncReadDraining(boost::asio::local::stream_protocol::socket& socket, const DrainingReactor& drainingReactor,
    std::span<std::uint8_t> buffer, const Strand& strand, Handler handler)
{
    namespace asio = boost::asio;
    auto& implementation = draining::SocketAccess::implementation(socket);
    auto& reactor = drainingReactor.reactor();
    auto* operation
        = draining::ReadOperation<Strand, Handler>::make(implementation.socket_, buffer, strand, std::move(handler));
    if (!(implementation.state_ & asio::detail::socket_ops::non_blocking)
        && !asio::detail::socket_ops::set_internal_non_blocking(
            implementation.socket_, implementation.state_, true, operation->ec_)) {
        reactor.post_immediate_completion(operation, false);
        return;
    }
    reactor.start_op(asio::detail::reactor::read_op, implementation.socket_, implementation.reactor_data_, operation,
        false, true);
}

#else

class DrainingReactor {
public:
    explicit DrainingReactor(boost::asio::local::stream_protocol::socket&) { }
};

template<class Strand, class Handler>
void asyncReadDraining(boost::asio::local::stream_protocol::socket& socket, const DrainingReactor&,
    std::span<std::uint8_t> buffer, const Strand& strand, Handler handler)
{
    socket.async_read_some(boost::asio::buffer(buffer.data(), buffer.size()),
        boost::asio::bind_executor(strand, std::move(handler)));
}

#endif

} // namespace platform::xpc::detail
