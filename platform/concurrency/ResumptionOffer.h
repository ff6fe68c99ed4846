#pragma once

// ResumptionOffer: lets a thread outside every pool, such as a transport's
// event loop, take up the task resumption that its current handler causes
// and run it once the handler has returned, instead of posting it to the
// pool, where an idle thread would have to wake for it.
//
// A socket loop that reads a reply would otherwise wake a pool thread to
// resume the caller, and one that reads a request would wake a pool thread
// to start serving it; on a loaded machine such a wake-up costs more than
// the rest of the round trip. With an offer installed around one handler,
// the first resumption posted by `TaskContext::resume` on this thread
// (a task resumed or started) is taken instead; any further one goes to its
// pool as usual, so work fanned out by the handler still spreads over the
// pool's threads.
//
// Threads: an offer belongs to the thread that made it and takes only what
// that thread posts. A taken resumption runs on the thread that calls
// `run()`; until then it counts as work of its pool, so the pool's
// destructor waits for it. Destroyed without having run, it is posted to
// its pool, so nothing taken is ever lost. A handler that blocks after
// posting (waiting for the very task it started, say) would wait for ever
// for a resumption its own thread holds: another thread that watches the
// offering one calls `release()`, which hands what the offer holds to the
// pool.
//
//     TakenResumption taken;
//     {
//         ResumptionOffer offer;
//         context.run_one(); // a handler that completes what a task awaits
//         taken = offer.take();
//     }
//     taken.run(); // the task goes on here, outside the handler

#include <chrono>
#include <coroutine>
#include <functional>
#include <mutex>

namespace platform::concurrency {

class ThreadPool;

namespace detail {
    class TaskContext;
}

class TakenResumption {
public:
    TakenResumption() = default;
    TakenResumption(TakenResumption&& other) noexcept;
    TakenResumption& operator=(TakenResumption&& other) noexcept;
    TakenResumption(const TakenResumption&) = delete;
    TakenResumption& operator=(const TakenResumption&) = delete;
    // Not run: posts the resumption to its pool.
    ~TakenResumption();

    explicit operator bool() const noexcept { return m_handle != nullptr; }

    // Resumes the task on this thread. What it resumes in turn within a
    // short budget (a chain of awaits completing one another) runs here too,
    // one after the other; later resumptions go to their pools. Empty: does
    // nothing.
    void run() noexcept;

private:
    friend class ResumptionOffer;
    friend bool offerResumption(ThreadPool&, std::coroutine_handle<>, detail::TaskContext*) noexcept;

    // Resumes only this one.
    void runOne() noexcept;
    // Posts it to its pool.
    void release() noexcept;

    ThreadPool* m_pool = nullptr;
    std::coroutine_handle<> m_handle;
    detail::TaskContext* m_context = nullptr;
};

class ResumptionOffer {
public:
    // Installs an offer on this thread for the offer's lifetime, unless one
    // is installed already (then this one takes nothing). Resumptions are
    // taken until `takeUntil`, which bounds how long a chain keeps a thread
    // that has other work. `onTake`, when given, runs on this thread each
    // time the offer takes a resumption, inside the handler that posted it.
    explicit ResumptionOffer(
        std::chrono::steady_clock::time_point takeUntil = std::chrono::steady_clock::time_point::max(),
        std::function<void()> onTake = {}) noexcept;
    ~ResumptionOffer();
    ResumptionOffer(const ResumptionOffer&) = delete;
    ResumptionOffer& operator=(const ResumptionOffer&) = delete;

    // What the offer took; empty when nothing was posted meanwhile. The offer
    // is open again afterwards.
    TakenResumption take() noexcept;
    // Any thread, while the offer lives: posts what the offer holds to its
    // pool. The offer is open again afterwards.
    void release() noexcept;

private:
    friend bool offerResumption(ThreadPool&, std::coroutine_handle<>, detail::TaskContext*) noexcept;

    ResumptionOffer* m_previous;
    bool m_installed;
    std::chrono::steady_clock::time_point m_takeUntil;
    std::function<void()> m_onTake;
    std::mutex m_mutex;
    TakenResumption m_taken; // guarded by m_mutex
};

// Hands the resumption of `handle` to the offer installed on this thread;
// false when there is none, or it is full or past its time.
bool offerResumption(ThreadPool& pool, std::coroutine_handle<> handle, detail::TaskContext* context) noexcept;

} // namespace platform::concurrency
