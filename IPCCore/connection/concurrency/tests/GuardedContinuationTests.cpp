#include "IPCCore/connection/concurrency/GuardedContinuation.h"

#include "IPCCore/model/errors/IPCError.h"
#include "IPCCore/model/errors/IPCErrorKinds.h"

#include "platform/concurrency/BlockingBridge.h"
#include "platform/concurrency/TaskHandle.h"
#include "platform/concurrency/ThreadPool.h"
#include "platform/concurrency/tests/support/ConcurrencyTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <thread>

using namespace IPCCore;
using namespace platform::concurrency;
using namespace platform::concurrency::testing;

namespace {

// Stands in for a transport that keeps a reply callback and later calls it
// or drops it, from a thread of its own.
class FakeTransport {
public:
    using Reply = std::function<void(std::optional<int>)>;

    void send(Reply reply)
    {
        std::lock_guard lock(m_mutex);
        m_reply = std::move(reply);
        m_sent.set();
    }
    bool waitUntilSent() { return m_sent.waitFor(kGenerousTimeout); }
    // Calls or drops the kept callback on another thread, holding the
    // transport's lock as a real transport would.
    void finish(std::optional<int> answer, bool call)
    {
        std::thread([this, answer, call] {
            std::lock_guard lock(m_mutex);
            auto reply = std::exchange(m_reply, nullptr);
            if (call)
                reply(answer);
        }).join();
    }

private:
    std::mutex m_mutex;
    Reply m_reply;
    Signal m_sent;
};

Task<int> request(FakeTransport& transport, bool resumeWithoutDisarming = false)
{
    co_return co_await withGuardedThrowingContinuation<int>(
        "request()", [&](CheckedContinuation<int> continuation, DisarmOperation disarm) {
            transport.send([continuation, disarm, resumeWithoutDisarming](std::optional<int> answer) {
                if (!resumeWithoutDisarming)
                    disarm();
                continuation.resume(*answer);
            });
        });
}

} // namespace

TEST(GuardedContinuation, ReturnsTheReplyAndTheLaterReleaseChangesNothing)
{
    ThreadPool pool(2);
    FakeTransport transport;
    auto handle = spawn(pool, [&] { return request(transport); });
    ASSERT_TRUE(transport.waitUntilSent());
    transport.finish(11, true);
    EXPECT_EQ(runBlocking(pool, [handle] { return awaitValue(handle); }), 11);
}

// Regression guard: the dropped reply's failure is delivered through the
// pool, never inline under the transport's lock, so a task that takes that
// lock next does not deadlock.
TEST(GuardedContinuation, FailsWithConnectionRefusedWhenTheReplyIsDroppedUncalled)
{
    ThreadPool pool(2);
    FakeTransport transport;
    auto handle = spawn(pool, [&]() -> Task<int> {
        try {
            co_return co_await request(transport);
        } catch (...) {
            transport.send(nullptr);
            throw;
        }
    });
    ASSERT_TRUE(transport.waitUntilSent());
    transport.finish(std::nullopt, false);
    auto result = runBlocking(pool, [handle]() -> Task<Result<int>> { co_return co_await handle.result(); });
    ASSERT_FALSE(result.isSuccess());
    EXPECT_TRUE(isIPCErrorWithType<IPCError::ConnectionRefused>(result.error()));
}

TEST(GuardedContinuation, FailsAsSoonAsABodyThatKeepsNothingReturns)
{
    ThreadPool pool(2);
    auto result = runBlocking(pool, []() -> Task<Result<int>> {
        co_return co_await spawn([]() -> Task<int> {
            co_return co_await withGuardedThrowingContinuation<int>(
                "forgetful()", [](CheckedContinuation<int>, DisarmOperation) {});
        }).result();
    });
    ASSERT_FALSE(result.isSuccess());
    EXPECT_TRUE(isIPCErrorWithType<IPCError::ConnectionRefused>(result.error()));
}

TEST(GuardedContinuation, ToleratesAReplyThatResumesWithoutDisarming)
{
    ThreadPool pool(2);
    FakeTransport transport;
    auto handle = spawn(pool, [&] { return request(transport, true); });
    ASSERT_TRUE(transport.waitUntilSent());
    // The reply resumes with its value; releasing the callback then tries a
    // second resumption, which is ignored.
    transport.finish(12, true);
    EXPECT_EQ(runBlocking(pool, [handle] { return awaitValue(handle); }), 12);
}
