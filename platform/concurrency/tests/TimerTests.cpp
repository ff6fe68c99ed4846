#include "platform/concurrency/Timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>

using namespace platform::concurrency;

namespace {

// Counts the calls of a timer's function; shared, as a timer's function
// must own what it touches.
struct Firings {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0; // guarded by mutex

    static std::function<void()> counter(const std::shared_ptr<Firings>& firings)
    {
        return [firings] {
            std::lock_guard lock(firings->mutex);
            ++firings->count;
            firings->changed.notify_all();
        };
    }

    bool waitForOne()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return count > 0; });
    }

    int seen()
    {
        std::lock_guard lock(mutex);
        return count;
    }
};

} // namespace

// Named after its module: CTest names each test after its suite, and the
// dispatch module has a Timer suite of its own.
TEST(ConcurrencyTimer, FiresOnceWhenItsTimePassesAndCannotBeCancelledAfterwards)
{
    auto firings = std::make_shared<Firings>();
    Timer timer(1'000'000, Firings::counter(firings));
    ASSERT_TRUE(firings->waitForOne());
    EXPECT_FALSE(timer.cancel()) << "a timer that fired is not cancelled";
    EXPECT_EQ(firings->seen(), 1);
}

TEST(ConcurrencyTimer, ACancelledTimerNeverFires)
{
    struct Case {
        const char* name;
        std::uint64_t nanoseconds;
        bool cancelled;
    };
    const Case cases[] = {
        { "armed", 60'000'000'000, true },
        { "too long for the clock: never armed", std::numeric_limits<std::uint64_t>::max(), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto firings = std::make_shared<Firings>();
        Timer timer(c.nanoseconds, Firings::counter(firings));
        EXPECT_EQ(timer.cancel(), c.cancelled);
        EXPECT_FALSE(timer.cancel()) << "only the first cancel counts";
        EXPECT_EQ(firings->seen(), 0);
    }
}

TEST(ConcurrencyTimer, ReleasingATimerCancelsIt)
{
    auto firings = std::make_shared<Firings>();
    {
        Timer timer(20'000'000, Firings::counter(firings));
    }
    // A later timer fires after the released one would have: the timer
    // thread serves them in order of their time.
    auto later = std::make_shared<Firings>();
    Timer timer(40'000'000, Firings::counter(later));
    ASSERT_TRUE(later->waitForOne());
    EXPECT_EQ(firings->seen(), 0);
}
