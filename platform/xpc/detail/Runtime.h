#pragma once

// Runtime: the transport's own event loops, shared by every connection and
// listener of the process.
//
// A few `io_context`s, each run by one thread of its own, started on first
// use. Each connection and listener is placed on one of them (in turn) and
// does its socket work and runs its handlers there, on a strand of that
// context: one connection's work is serialised and never hops between
// threads, while different connections spread over the threads.
//
// The layers above start their work from the transport's callbacks, mostly
// by resuming or starting a task. A loop's thread offers to take up the
// first such resumption of each of its turns (`ResumptionOffer`) and runs it,
// with what it resumes in turn for a short while, once the turn's handlers
// have returned, outside every strand, so a reply resumes its
// caller, and a request starts being served, without waking a pool thread:
// a round trip between two loops wakes two threads, as a raw socket
// ping-pong does. While that work runs, the loop's sockets wait; when it
// takes longer than a millisecond (a request that computes, a caller that
// blocks), the loop's stand-in thread, which looks every 1 to 4 ms, serves
// the context meanwhile and
// hands every resumption to the pool, so one connection's long work holds up
// no other connection's reading, nor the next frames of its own. The same
// goes for a handler that blocks after it started or resumed a task: the
// stand-in hands what the turn's offer took to the pool, in case the
// handler waits for it.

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
    struct Loop;

    Runtime();
    void stop();
    static void runLoop(Loop& loop);
    static void standIn(Loop& loop);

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
