#include "IPCCore/model/detail/BarrierQueue.h"

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

namespace IPCCore::detail {

namespace {

enum class Access { shared, exclusive };

struct HeldAccess {
    const BarrierQueue* queue;
    Access access;
};

// The queues whose bodies this thread is running, innermost last.
thread_local std::vector<HeldAccess> t_heldAccess;

const Access* heldAccess(const BarrierQueue* queue)
{
    for (auto it = t_heldAccess.rbegin(); it != t_heldAccess.rend(); ++it) {
        if (it->queue == queue)
            return &it->access;
    }
    return nullptr;
}

class AccessScope {
public:
    AccessScope(const BarrierQueue* queue, Access access) { t_heldAccess.push_back({ queue, access }); }
    ~AccessScope() { t_heldAccess.pop_back(); }
    AccessScope(const AccessScope&) = delete;
    AccessScope& operator=(const AccessScope&) = delete;
};

// A barrier block has no caller to report to; a throw from it ends the
// process like any exception that escapes the root of a task.
void runBarrierBlock(std::function<void()>& block) noexcept { block(); }

// One background thread runs the drains that no reader runs. It lives for the
// rest of the process, like the platform's own worker threads.
class BackgroundRunner {
public:
    static BackgroundRunner& shared()
    {
        static BackgroundRunner* runner = new BackgroundRunner();
        return *runner;
    }

    void post(std::function<void()> job)
    {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_available.notify_one();
    }

private:
    BackgroundRunner()
    {
        std::thread([this] { run(); }).detach();
    }

    void run()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_mutex);
                m_available.wait(lock, [&] { return !m_jobs.empty(); });
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_available;
    std::deque<std::function<void()>> m_jobs; // guarded by m_mutex
};

} // namespace

void BarrierQueue::submitBarrier(std::function<void()> block, std::shared_ptr<void> keepAlive)
{
    std::lock_guard lock(m_mutex);
    m_pending.push_back({ std::move(block), std::move(keepAlive) });
    scheduleDrainLocked();
}

void BarrierQueue::runShared(FunctionRef body)
{
    if (heldAccess(this)) {
        body();
        return;
    }
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_writing) {
                m_changed.wait(lock);
            } else if (!m_pending.empty()) {
                if (m_readers > 0) {
                    m_changed.wait(lock);
                    continue;
                }
                // Rather than wait for the background thread, run the
                // barriers that stand before this read here.
                m_writing = true;
                runPendingLocked(lock);
                m_writing = false;
                m_changed.notify_all();
            } else {
                break;
            }
        }
        ++m_readers;
    }

    struct ReaderExit {
        BarrierQueue& queue;
        ~ReaderExit()
        {
            std::lock_guard lock(queue.m_mutex);
            if (--queue.m_readers == 0) {
                if (!queue.m_pending.empty())
                    queue.scheduleDrainLocked();
                queue.m_changed.notify_all();
            }
        }
    } exit { *this };

    AccessScope scope(this, Access::shared);
    body();
}

void BarrierQueue::runExclusive(FunctionRef body)
{
    if (auto* access = heldAccess(this)) {
        if (*access == Access::exclusive) {
            body();
            return;
        }
        std::fputs("IPCCore::ThreadSafe: mutateSync called inside read of the same value; it would wait for itself\n",
            stderr);
        std::abort();
    }

    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return !m_writing && m_readers == 0; });
    m_writing = true;
    runPendingLocked(lock);

    struct WriterExit {
        BarrierQueue& queue;
        std::unique_lock<std::mutex>& lock;
        ~WriterExit()
        {
            lock.lock();
            // Barriers the body queued run before anyone else gets in.
            queue.runPendingLocked(lock);
            queue.m_writing = false;
            queue.m_changed.notify_all();
        }
    };

    lock.unlock();
    WriterExit exit { *this, lock };
    AccessScope scope(this, Access::exclusive);
    body();
}

// Precondition: the lock is held and this thread set m_writing.
void BarrierQueue::runPendingLocked(std::unique_lock<std::mutex>& lock)
{
    while (!m_pending.empty()) {
        Barrier barrier = std::move(m_pending.front());
        m_pending.pop_front();
        lock.unlock();
        {
            AccessScope scope(this, Access::exclusive);
            runBarrierBlock(barrier.block);
        }
        // The caller holds its own reference to the owner, so releasing this
        // one cannot destroy the queue under it.
        barrier = {};
        lock.lock();
    }
}

void BarrierQueue::scheduleDrainLocked()
{
    if (m_drainScheduled || m_pending.empty())
        return;
    m_drainScheduled = true;
    std::shared_ptr<void> keepAlive = m_pending.front().keepAlive;
    BackgroundRunner::shared().post([this, keepAlive = std::move(keepAlive)] { drainInBackground(); });
}

void BarrierQueue::drainInBackground()
{
    std::unique_lock lock(m_mutex);
    m_drainScheduled = false;
    // Whoever is inside now will see to the pending barriers when leaving:
    // a writer runs them, the last reader schedules another drain.
    if (m_writing || m_readers > 0 || m_pending.empty())
        return;
    m_writing = true;
    runPendingLocked(lock);
    m_writing = false;
    m_changed.notify_all();
}

} // namespace IPCCore::detail
