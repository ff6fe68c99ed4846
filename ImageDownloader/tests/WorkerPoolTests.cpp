/*
 * Tests of WorkerPool's start and stop. Each start gets a job and a second function, which the
 * tests count as its cancellation, and returns a refusal only when the pool won't take the job.
 * One test makes every thread start fail; the other keeps a single thread busy past stop's
 * deadline.
 */
#include "ImageDownloader/detail/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <system_error>

using namespace ImageDownloader::detail;

namespace {
// Thread starter that always fails as if the system had no thread to spare, so the pool never gets
// one.
std::thread noThread(const char*, std::function<void()>)
{
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}
} // namespace

TEST(WorkerPool, RefusesAJobWhenItHasNoThreadAndCannotStartOne)
{
    WorkerPool pool(2, "test-worker", noThread);
    bool ran = false;
    auto refusal = pool.start({ [&] { ran = true; }, [&] { ran = true; } });
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->kind, CannotStart::Kind::noResources);
    EXPECT_NE(refusal->reason.find("no processing thread"), std::string::npos) << refusal->reason;
    EXPECT_FALSE(ran);
}

// A job held up past the stop's deadline is left to end on its own; the
// jobs behind it are cancelled, never run; later jobs are refused.
TEST(WorkerPool, StopIsBoundedByItsDeadlineAndCancelsWhatItNeverRan)
{
    WorkerPool pool(1, "test-worker", startSystemThread);
    std::promise<void> release;
    std::atomic<bool> started { false };
    std::atomic<bool> finished { false };
    ASSERT_FALSE(pool.start({ [&, released = release.get_future().share()] {
                                 started = true;
                                 released.wait();
                                 finished = true;
                             },
        {} }));
    int ran = 0;
    int cancelled = 0;
    ASSERT_FALSE(pool.start({ [&] { ++ran; }, [&] { ++cancelled; } }));
    // Wait until the first job holds the only thread, so the second is still queued when stop
    // comes.
    while (!started)
        std::this_thread::yield();

    pool.stop(std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
    EXPECT_FALSE(finished) << "the stop waited for the held-up job";
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(cancelled, 1);
    auto refusal = pool.start({ [&] { ++ran; }, [&] { ++cancelled; } });
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->kind, CannotStart::Kind::stopped);

    // Let the held job end and wait for it, since it still writes to this test's locals.
    release.set_value();
    while (!finished)
        std::this_thread::yield();
    EXPECT_EQ(ran, 0);
}
