#pragma once

// Runtime: the transport's own event loops, shared by every connection and
// listener of the process.
//
// A few `io_context`s, each run by one thread of its own, started on first
// use. Each connection and listener is placed on one of them (in turn) and
// does its socket work and runs its handlers there, on a strand of that
// context: one connection's work is serialised and never hops between
// threads, which keeps a round trip to two wake-ups, while different
// connections spread over the threads. It is deliberately independent of
// any task runtime: the layers above only start their own work from the
// transport's callbacks.

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace platform::xpc::detail {

using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

class Runtime {
public:
    // The process-wide runtime. It is never destroyed: connections held by
    // other static objects may close their sockets late in the exit, and
    // need their context then. Its threads stop at exit, in the order of
    // static destruction; no handler runs after that.
    static Runtime& shared();

    // The context for a new connection or listener, taken in turn.
    boost::asio::io_context& nextContext();

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

private:
    Runtime();
    void stop();

    struct Loop {
        // The hint tells Asio that one thread runs this context.
        boost::asio::io_context context { 1 };
        boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work {
            boost::asio::make_work_guard(context)
        };
        std::thread thread;
    };

    std::vector<std::unique_ptr<Loop>> m_loops;
    // Only spreads work; no ordering needed.
    std::atomic<std::size_t> m_next { 0 };
};

// The context an I/O object of the transport was made on.
template<typename IoObject>
boost::asio::io_context& contextOf(IoObject& object)
{
    return static_cast<boost::asio::io_context&>(
        boost::asio::query(object.get_executor(), boost::asio::execution::context));
}

} // namespace platform::xpc::detail
