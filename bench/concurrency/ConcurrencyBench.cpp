// The task runtime's two hot paths, each beside the bare Boost.Asio work it
// is built on, on the same two-thread pool:
// - spawning an empty task and awaiting it (two hops: start, resumption of
//   the awaiter) against a bare post whose handler posts the awaiter back;
// - a continuation resumed from a foreign thread against the same thread
//   posting the bare resumption.
// Each iteration runs a batch inside one driver task, so the blocking bridge
// that starts the batch is amortised away.

#include "platform/concurrency/BlockingBridge.h"
#include "platform/concurrency/CheckedContinuation.h"
#include "platform/concurrency/TaskHandle.h"
#include "platform/concurrency/ThreadPool.h"

#include <benchmark/benchmark.h>
#include <boost/asio/post.hpp>

#include <atomic>
#include <coroutine>
#include <functional>
#include <thread>

using namespace platform::concurrency;

namespace {

constexpr int kBatch = 1000;

ThreadPool& pool()
{
    static ThreadPool instance(2);
    return instance;
}

// Suspends the task and posts a handler that posts its resumption: the same
// two hops a spawn and its awaited completion make, with nothing else.
struct BarePostRoundTrip {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> awaiting) const
    {
        auto executor = pool().executor();
        boost::asio::post(executor, [executor, awaiting] { boost::asio::post(executor, [awaiting] { awaiting.resume(); }); });
    }
    void await_resume() const noexcept { }
};

Task<void> empty() { co_return; }

void SpawnAndAwaitEmptyTask(benchmark::State& state)
{
    for (auto _ : state) {
        runBlocking(pool(), []() -> Task<void> {
            for (int i = 0; i < kBatch; ++i)
                co_await spawn(empty).value();
        });
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BarePostRoundTripBaseline(benchmark::State& state)
{
    for (auto _ : state) {
        runBlocking(pool(), []() -> Task<void> {
            for (int i = 0; i < kBatch; ++i)
                co_await BarePostRoundTrip();
        });
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// A thread outside the pool that runs whatever is handed to it, one at a
// time, as an XPC reply queue would.
class ForeignThread {
public:
    ForeignThread()
        : m_thread([this] { run(); })
    {
    }
    ~ForeignThread()
    {
        hand([this] { m_stop = true; });
        m_thread.join();
    }
    void hand(std::function<void()> work)
    {
        m_work = std::move(work);
        m_full.store(true, std::memory_order_release);
    }

private:
    void run()
    {
        while (!m_stop) {
            while (!m_full.load(std::memory_order_acquire))
                std::this_thread::yield();
            auto work = std::move(m_work);
            m_full.store(false, std::memory_order_relaxed);
            work();
        }
    }

    std::function<void()> m_work;
    std::atomic<bool> m_full { false };
    bool m_stop = false;
    std::thread m_thread;
};

void ContinuationResumedFromAnotherThread(benchmark::State& state)
{
    ForeignThread foreign;
    for (auto _ : state) {
        runBlocking(pool(), [&]() -> Task<void> {
            for (int i = 0; i < kBatch; ++i)
                co_await withCheckedThrowingContinuation<void>("bench", [&](CheckedContinuation<void> continuation) {
                    foreign.hand([continuation] { continuation.resume(); });
                });
        });
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

struct BareForeignPost {
    ForeignThread& foreign;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> awaiting) const
    {
        foreign.hand([awaiting] { boost::asio::post(pool().executor(), [awaiting] { awaiting.resume(); }); });
    }
    void await_resume() const noexcept { }
};

void BareForeignPostBaseline(benchmark::State& state)
{
    ForeignThread foreign;
    for (auto _ : state) {
        runBlocking(pool(), [&]() -> Task<void> {
            for (int i = 0; i < kBatch; ++i)
                co_await BareForeignPost { foreign };
        });
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

} // namespace

BENCHMARK(BarePostRoundTripBaseline)->UseRealTime();
BENCHMARK(SpawnAndAwaitEmptyTask)->UseRealTime();
BENCHMARK(BareForeignPostBaseline)->UseRealTime();
BENCHMARK(ContinuationResumedFromAnotherThread)->UseRealTime();
