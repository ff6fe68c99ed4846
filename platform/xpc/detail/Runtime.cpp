#include "platform/xpc/detail/Runtime.h"

#include "platform/concurrency/ResumptionOffer.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace platform::xpc::detail {

namespace {
    // Handlers only decode and hand work on, so two loops keep a busy
    // connection from delaying every other one without spending threads.
    constexpr std::size_t kLoopCount = 2;

    using Clock = std::chrono::steady_clock;

    // How long work of the loop's own thread may hold the loop's sockets
    // before the stand-in serves them, and how often the stand-in looks
    // right after it did.
    constexpr auto kStandInTick = std::chrono::milliseconds(1);
    // Each look that finds nothing held that long doubles the time to the
    // next, up to this: a loop busy with short work (a round trip every few
    // microseconds) is looked at 250 times a second, not 1,000. Waking that
    // often cost the round trip about a quarter of its time on a loaded
    // machine; a held loop is served within this plus a tick.
    constexpr auto kStandInLongestTick = std::chrono::milliseconds(4);
    // After this long without such work the stand-in sleeps until the next.
    constexpr auto kStandInIdleAfter = std::chrono::milliseconds(100);

    std::int64_t ticksNow() { return Clock::now().time_since_epoch().count(); }
} // namespace

struct Runtime::Loop {
    // The hint tells Asio that one thread runs this context at a time: a
    // handler's follow-up work is queued for that thread, and an event wakes
    // no second thread to wait for the next one. The stand-in joins only
    // while the loop's own thread is away.
    boost::asio::io_context context { 1 };
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work {
        boost::asio::make_work_guard(context)
    };
    std::thread thread;
    std::thread standInThread;

    // When the loop's thread began the work it runs outside the context, in
    // steady-clock ticks; 0 while it runs none.
    std::atomic<std::int64_t> awaySince { 0 };
    // When it last began such work.
    std::atomic<std::int64_t> lastAway { 0 };
    // The stand-in sleeps until the loop's thread next goes away; the two
    // flags pair up (each side stores its own, then loads the other's, in
    // sequential consistency) so that one of them always sees the other.
    std::atomic<bool> standInAsleep { false };
    std::atomic<bool> stopping { false };
    std::mutex mutex;
    std::condition_variable wake;

    // The offer of the turn the loop's thread is in, for the stand-in to
    // release when a handler holds that thread.
    std::mutex offerMutex;
    concurrency::ResumptionOffer* offer = nullptr; // guarded by offerMutex

    // The loop's thread holds work it has not run yet.
    void markAway()
    {
        auto now = ticksNow();
        lastAway.store(now);
        awaySince.store(now);
        if (standInAsleep.load()) {
            std::lock_guard lock(mutex);
            standInAsleep.store(false);
            wake.notify_one();
        }
    }
    void publishOffer(concurrency::ResumptionOffer* current)
    {
        std::lock_guard lock(offerMutex);
        offer = current;
    }
};

Runtime& Runtime::shared()
{
    static Runtime* runtime = [] {
        auto* created = new Runtime();
        std::atexit([] { Runtime::shared().stop(); });
        return created;
    }();
    return *runtime;
}

Runtime::Runtime()
{
    for (std::size_t i = 0; i < kLoopCount; ++i) {
        auto loop = std::make_unique<Loop>();
        loop->thread = std::thread([loop = loop.get()] { runLoop(*loop); });
        loop->standInThread = std::thread([loop = loop.get()] { standIn(*loop); });
        m_loops.push_back(std::move(loop));
    }
}

void Runtime::runLoop(Loop& loop)
{
    for (;;) {
        concurrency::TakenResumption taken;
        {
            concurrency::ResumptionOffer offer(
                std::chrono::steady_clock::time_point::max(), [&loop] { loop.markAway(); });
            loop.publishOffer(&offer);
            auto ran = loop.context.run_one();
            loop.publishOffer(nullptr);
            if (ran == 0)
                return; // stopped
            taken = offer.take();
        }
        // Outside run_one(): what this work posts to the context is queued
        // for every thread that runs it, the stand-in included, rather than
        // kept for this thread alone.
        taken.run();
        loop.awaySince.store(0);
    }
}

void Runtime::standIn(Loop& loop)
{
    auto elapsed = [](std::int64_t since) { return Clock::duration(ticksNow() - since); };
    Clock::duration tick = kStandInTick;
    while (!loop.stopping.load()) {
        {
            std::unique_lock lock(loop.mutex);
            if (elapsed(loop.lastAway.load()) > kStandInIdleAfter) {
                loop.standInAsleep.store(true);
                if (elapsed(loop.lastAway.load()) > kStandInIdleAfter)
                    loop.wake.wait(lock, [&] { return !loop.standInAsleep.load() || loop.stopping.load(); });
                loop.standInAsleep.store(false);
                tick = kStandInTick;
            } else {
                // Ticking, not woken by the loop's thread: that wake is what
                // its work outside the context saves.
                loop.wake.wait_for(lock, tick, [&] { return loop.stopping.load(); });
            }
        }
        auto since = loop.awaySince.load();
        if (since == 0 || elapsed(since) < kStandInTick) {
            tick = std::min<Clock::duration>(tick * 2, kStandInLongestTick);
            continue;
        }
        tick = kStandInTick;
        // Serve the context while the loop's thread is away. Handlers run
        // here make no offer, so what they resume goes to the pool.
        while (!loop.stopping.load() && loop.awaySince.load() != 0) {
            {
                // A handler that blocks after it started or resumed a task
                // may be waiting for that very task.
                std::lock_guard lock(loop.offerMutex);
                if (loop.offer)
                    loop.offer->release();
            }
            loop.context.run_one_for(kStandInTick);
        }
        // The hint keeps Asio from waking the loop's thread for the sockets
        // this thread was waiting on; a post wakes it, wherever it waits.
        boost::asio::post(loop.context, [] { });
    }
}

void Runtime::stop()
{
    for (auto& loop : m_loops) {
        {
            std::lock_guard lock(loop->mutex);
            loop->stopping.store(true);
            loop->wake.notify_one();
        }
        loop->work.reset();
        loop->context.stop();
    }
    for (auto& loop : m_loops) {
        // A handler that ends the process runs this on one of its loop's
        // threads, which cannot wait for itself.
        for (auto* thread : { &loop->thread, &loop->standInThread }) {
            if (thread->get_id() == std::this_thread::get_id())
                thread->detach();
            else if (thread->joinable())
                thread->join();
        }
    }
}

boost::asio::io_context& Runtime::nextContext()
{
    return m_loops[m_next.fetch_add(1, std::memory_order_relaxed) % m_loops.size()]->context;
}

} // namespace platform::xpc::detail
