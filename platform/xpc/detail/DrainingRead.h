#pragma once

// asyncReadDraining: `async_read_some` on a connection's socket, without the
// empty read that Asio's reactor adds after every read that returned data.
//
// Asio keeps the socket registered with epoll edge-triggered and, after any
// readiness event, starts the next read with a speculative recv, which in a
// request/reply exchange finds nothing almost every time: a system call per
// message for nothing. A read of a stream socket that returns less than the
// buffer holds has emptied the socket, so this read tells the reactor so
// (`done_and_exhausted`, under the reactor's lock for the socket) and the
// next read is queued for the next event without trying first. Any event
// that the reactor sees in between sets the speculative flag again, so no
// data that arrives meanwhile is missed. (A Unix stream read comes back
// short with bytes left only at a boundary our protocol never sends: passed
// file descriptors or out-of-band data. A peer that sends them stalls its
// own connection until it sends again, and no other.)
//
// The handler runs through `strand`, as a handler bound to it with
// `bind_executor` would; with `operation_aborted` when the socket is closed.
// Builds that do not use Asio's epoll reactor fall back to `async_read_some`.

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
            // Short of the buffer (or the end of the stream): nothing is left.
            if (self->ec_ || self->bytes_transferred_ < self->m_buffer.size())
                return done_and_exhausted;
            return done;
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
