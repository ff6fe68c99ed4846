#pragma once

// A strand over a pool: runs posted jobs one at a time, in posting order.
// Kept behind an opaque pointer so that headers need no Asio.

#include <memory>

namespace platform::concurrency {
class ThreadPool;
}

namespace platform::concurrency::detail {

class SerialJob {
public:
    virtual void run() noexcept = 0;

protected:
    ~SerialJob() = default;
};

class SerialExecutor {
public:
    explicit SerialExecutor(ThreadPool& pool);
    ~SerialExecutor();
    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;

    // `job` must stay alive until its run() has started; it runs on the pool.
    void post(SerialJob& job);

private:
    class Strand;
    std::unique_ptr<Strand> m_strand;
};

} // namespace platform::concurrency::detail
