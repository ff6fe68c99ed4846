#pragma once

// Runtime: the transport's own event loop, shared by every connection and
// listener of the process.
//
// One `io_context` served by a small fixed set of threads, started on first
// use. Connections and listeners each run their handlers on a strand of it,
// so one connection's work is serialised while different connections run in
// parallel. It is deliberately independent of any task runtime: the layers
// above only start their own work from the transport's callbacks.

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <thread>
#include <vector>

namespace platform::xpc::detail {

using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

class Runtime {
public:
    // The process-wide runtime; its threads run until the process exits.
    static Runtime& shared();

    boost::asio::io_context& context() { return m_context; }
    Strand makeStrand() { return boost::asio::make_strand(m_context); }

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime();

private:
    Runtime();

    boost::asio::io_context m_context;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work;
    std::vector<std::thread> m_threads;
};

} // namespace platform::xpc::detail
