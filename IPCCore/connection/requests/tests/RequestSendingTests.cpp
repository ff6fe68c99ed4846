/*
 * Tests `perform` and `sendPayload` against a fake server input that answers at once, answers
 * later or never answers, and that keeps or drops its reply block. Each case runs the send through
 * `runBlocking`, a spawned task or the completion form. It then checks the decoded value or the
 * error, how many times the proxy was called, and whether the server's progress object was
 * cancelled. Completions kept for later are called after the send has ended, to show that a late
 * answer is dropped. They are guarded by a mutex because the fake may store them on the sending
 * task's thread.
 */
#include "IPCCore/connection/events/GetSubscribersCountRequest.h"
#include "IPCCore/connection/requests/RequestSending.h"
#include "IPCCore/connection/tests/support/FrameBytes.h"
#include "IPCCore/connection/tests/support/Running.h"
#include "IPCCore/connection/tests/support/Waiting.h"
#include "IPCCore/model/errors/IPCError.h"
#include "IPCCore/model/errors/IPCErrorKinds.h"
#include "IPCCore/model/errors/IPCTransferrableError.h"

#include "platform/concurrency/CurrentTask.h"
#include "platform/concurrency/Sleep.h"
#include "platform/concurrency/TaskHandle.h"
#include "platform/foundation/CancellationError.h"
#include "platform/foundation/DecodingError.h"
#include "platform/progress/Progress.h"

#include <gtest/gtest.h>

#include <limits>
#include <mutex>
#include <stdexcept>

using namespace IPCCore;
using namespace IPCCore::testing;
using platform::concurrency::Task;
using platform::foundation::CancellationError;
using platform::foundation::Data;
using platform::foundation::Error;
using platform::foundation::ErrorPointer;
using platform::progress::Progress;

namespace {

// A server input that answers as the test says, in the calling thread or
// later; it keeps the completion of the last call when told to.
class FakeServerInput final : public XPCServerInputInterface {
public:
    using Behaviour = std::function<std::shared_ptr<Progress>(Data request, Completion& completion)>;

    explicit FakeServerInput(Behaviour behaviour)
        : m_behaviour(std::move(behaviour))
    {
    }

    // The call is counted before the behaviour runs, so a behaviour that never answers still shows
    // as sent. The completion is passed by reference so the behaviour can call it, move it out to
    // answer later, or clear it.
    std::shared_ptr<Progress> perform(Data request, Completion completion) override
    {
        ++calls;
        return m_behaviour(std::move(request), completion);
    }

    // Atomic because the test reads it on its own thread, after a send that may have run on
    // another.
    std::atomic<int> calls { 0 };

private:
    Behaviour m_behaviour;
};

// Makes a fake that calls the completion with `data` and `error` synchronously, inside `perform`,
// and then returns `progress`. The values are captured by copy, so every call gives the same
// answer.
std::shared_ptr<FakeServerInput> answering(
    std::optional<Data> data, ErrorPointer error, std::shared_ptr<Progress> progress = nullptr)
{
    return std::make_shared<FakeServerInput>([=](Data, FakeServerInput::Completion& completion) {
        completion(data, error);
        return progress;
    });
}

// One plain send, with no priority, progress identifier or time-out, that returns the decoded
// count.
Task<std::int64_t> countThrough(std::shared_ptr<XPCServerInputInterface> proxy)
{
    co_return co_await perform(std::move(proxy), GetSubscribersCountRequest {});
}

} // namespace

TEST(RequestSending, ReturnsTheDecodedReplyWithOrWithoutAServerProgress)
{
    auto progress = Progress::create(1000);
    // Runs once with a server progress object to link and once with none; the reply `7` must
    // decode to 7 either way.
    for (auto serverProgress : { progress, std::shared_ptr<Progress>() }) {
        auto proxy = answering(bytes("7"), nullptr, serverProgress);
        EXPECT_EQ(platform::concurrency::runBlocking(countThrough(proxy)), 7);
    }
}

TEST(RequestSending, TurnsEachKindOfFailedReplyIntoItsError)
{
    struct Case {
        const char* name;
        std::shared_ptr<FakeServerInput> proxy;
        std::function<bool(const Error&)> expected;
    };
    // Each case maps a reply to the error the header promises. No data and no error gives
    // UnknownError. The TaskCancelled kind becomes the standard cancellation error. A foreign
    // error and other IPC kinds pass through as sent. JSON text where an integer is expected fails
    // in the decoder. A completion destroyed without being called gives ConnectionRefused.
    const Case cases[] = {
        { "neither data nor error", answering(std::nullopt, nullptr),
            [](const Error& e) { return isIPCErrorWithType<IPCError::UnknownError>(e); } },
        { "TaskCancelled", answering(std::nullopt, makeTransferrableError(IPCError::taskCancelled())),
            [](const Error& e) { return platform::foundation::isCancellationError(e); } },
        { "an error of the server", answering(std::nullopt, std::make_shared<Error>("Elsewhere", 42)),
            [](const Error& e) { return e.domain() == "Elsewhere" && e.code() == 42; } },
        { "another IPC error kind",
            answering(std::nullopt, makeTransferrableError(IPCError::unknownRequestType("X"))),
            [](const Error& e) { return isIPCErrorWithType<IPCError::UnknownRequestType>(e); } },
        { "data of the wrong form", answering(bytes(R"("seven")"), nullptr),
            [](const Error& e) {
                return dynamic_cast<const platform::foundation::DecodingError*>(&e) != nullptr;
            } },
        { "a reply block dropped uncalled",
            std::make_shared<FakeServerInput>([](Data, FakeServerInput::Completion& completion) {
                // Clearing the completion releases the reply block without calling it, so no
                // answer can ever come.
                completion = nullptr;
                return nullptr;
            }),
            [](const Error& e) { return isIPCErrorWithType<IPCError::ConnectionRefused>(e); } },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // `errorOf` runs the task and gives back the error it failed with, or null; the next line
        // rejects null.
        auto error = errorOf(countThrough(testCase.proxy));
        ASSERT_NE(error, nullptr);
        EXPECT_TRUE(testCase.expected(*error)) << error->debugDescription();
    }
}

TEST(RequestSending, SendsNothingFromATaskThatIsAlreadyCancelled)
{
    auto proxy = answering(bytes("1"), nullptr);
    auto error = errorOf([proxy]() -> Task<void> {
        // The inner task waits for its cancellation and swallows it, so it reaches the send still
        // marked cancelled. The send must then fail without calling the proxy.
        auto handle = platform::concurrency::spawn([proxy]() -> Task<std::int64_t> {
            try {
                co_await platform::concurrency::sleepUntilCancelled();
            } catch (const CancellationError&) {
            }
            co_return co_await countThrough(proxy);
        });
        // Cancelling right after spawning is enough, because the sleep holds the task until this
        // cancellation lands, which fixes the order.
        handle.cancel();
        co_await handle.value();
    });

    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(platform::foundation::isCancellationError(*error));
    // Zero calls shows the cancellation check happens before the envelope goes out, not after a
    // reply.
    EXPECT_EQ(proxy->calls, 0);
}

// Regression: a cancelled send used to wait for the server's answer, so a
// server that never answered held its caller for ever.
TEST(RequestSending, ReleasesACancelledCallerAtOnceAndDropsTheLateReply)
{
    Signal called;
    std::mutex mutex;
    // The reply block is kept here and left unanswered, so the server never replies before the
    // cancellation.
    FakeServerInput::Completion kept;
    auto serverProgress = Progress::create(1000);
    auto proxy = std::make_shared<FakeServerInput>([&](Data, FakeServerInput::Completion& completion) {
        {
            std::lock_guard lock(mutex);
            // Moving the completion out keeps the reply pending after `perform` returns. The lock
            // is needed because this runs on the spawned task's thread.
            kept = std::move(completion);
        }
        called.raise();
        return serverProgress;
    });

    auto handle = platform::concurrency::spawn([proxy]() { return countThrough(proxy); });
    // Cancel only once the proxy has been called, so the cancellation hits a send that is in
    // flight rather than one not yet started.
    ASSERT_TRUE(called.wait());
    handle.cancel();
    auto result
        = platform::concurrency::runBlocking([handle]() -> Task<platform::concurrency::Result<std::int64_t>> {
              co_return co_await handle.result();
          });

    ASSERT_FALSE(result.isSuccess());
    EXPECT_TRUE(platform::foundation::isCancellationError(result.error()));
    // The cancellation reached the server's progress object through the send's.
    EXPECT_TRUE(serverProgress->isCancelled());
    std::lock_guard lock(mutex);
    kept(bytes("3"), nullptr); // comes too late and changes nothing
    kept = nullptr;
}

namespace {

// A distinct error type, so the time-out's failure can be told apart from cancellation or a decode
// error.
struct TimedOut : std::runtime_error {
    TimedOut()
        : std::runtime_error("timed out")
    {
    }
};

// What a send bounded by `seconds` ended with, and whether its calling task
// was left cancelled: the bound runs in the caller's task, and a time-out
// must end the send, not the caller.
struct BoundedOutcome {
    std::optional<std::int64_t> value;
    bool timedOut = false;
    bool callerCancelled = false;
};

// Only `TimedOut` is caught, so any other failure escapes runBlocking and fails the test.
// `isCancelled` is read after the send, so a time-out that had cancelled the calling task would
// show up in the outcome.
BoundedOutcome sendBounded(std::shared_ptr<XPCServerInputInterface> proxy, double seconds)
{
    return platform::concurrency::runBlocking([proxy, seconds]() -> Task<BoundedOutcome> {
        BoundedOutcome outcome;
        // `makeError` runs only once the time is up, and gives this test's own error.
        ReplyTimeout timeout { seconds, [] { return std::make_exception_ptr(TimedOut()); } };
        try {
            auto payload = RequestPayload::make(GetSubscribersCountRequest {});
            Data reply = co_await sendPayload(proxy, std::move(payload), std::move(timeout));
            outcome.value = Coders::xpcDecoder().decode<std::int64_t>(reply);
        } catch (const TimedOut&) {
            outcome.timedOut = true;
        }
        outcome.callerCancelled = platform::concurrency::isCancelled();
        co_return outcome;
    });
}

} // namespace

TEST(RequestSending, EndsAReplyThatMissesItsTimeOutWithTheTimeOutsErrorAndCancelsTheServersWork)
{
    const double never = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        double seconds;
        bool answers;
        bool timesOut;
        int calls;
    };
    // An answering fake replies inside `perform`, so even the 30-second bound sees the reply
    // first. The 0.05-second case never answers, so it must time out after one call. Zero,
    // negative and NaN bounds have already passed: the proxy is never called, so there is no
    // server progress to cancel.
    const Case cases[] = {
        { "answered in time", 30.0, true, false, 1 },
        { "answered, no bound", never, true, false, 1 },
        { "never answered", 0.05, false, true, 1 },
        { "passed already: zero", 0.0, true, true, 0 },
        { "passed already: negative", -1.0, true, true, 0 },
        { "passed already: NaN", std::numeric_limits<double>::quiet_NaN(), true, true, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto serverProgress = Progress::create(1000);
        std::mutex mutex;
        FakeServerInput::Completion kept;
        auto proxy = std::make_shared<FakeServerInput>([&](Data, FakeServerInput::Completion& completion) {
            // Answering cases call the completion and keep it anyway, so the later call with 6 is
            // a second answer that must change nothing.
            if (c.answers)
                completion(bytes("5"), nullptr);
            std::lock_guard lock(mutex);
            kept = std::move(completion);
            return serverProgress;
        });

        auto outcome = sendBounded(proxy, c.seconds);

        EXPECT_EQ(outcome.timedOut, c.timesOut);
        // A timed-out send yields no value at all.
        EXPECT_EQ(outcome.value, c.timesOut ? std::nullopt : std::optional<std::int64_t>(5));
        // The time-out must end the send only; the calling task must not be left cancelled.
        EXPECT_FALSE(outcome.callerCancelled);
        EXPECT_EQ(proxy->calls, c.calls);
        // The server's work is cancelled only when the send timed out after reaching the server.
        EXPECT_EQ(serverProgress->isCancelled(), c.timesOut && c.calls > 0);
        std::lock_guard lock(mutex);
        if (kept)
            kept(bytes("6"), nullptr); // a late answer changes nothing
        kept = nullptr;
    }
}

TEST(RequestSending, AddsItsProgressToTheBoundParentAndAdvancesWithTheServer)
{
    // The parent and the server's progress both count 1000 units. The server's progress is
    // reported complete before it is returned.
    auto parent = Progress::create(1000);
    auto proxy = std::make_shared<FakeServerInput>([](Data, FakeServerInput::Completion& completion) {
        auto serverProgress = Progress::create(1000);
        serverProgress->setCompletedUnitCount(1000);
        completion(bytes("0"), nullptr);
        return serverProgress;
    });

    // `withValue` binds the parent only while this one send runs, as a client's `withProgress`
    // would.
    platform::concurrency::runBlocking(
        [&]() { return currentParentProgress.withValue(parent, countThrough(proxy)); });

    // The parent can reach 1.0 only through the chain: the send's progress is added to the parent,
    // and the server's progress is made its child.
    EXPECT_DOUBLE_EQ(parent->fractionCompleted(), 1.0);
}

TEST(RequestSending, CompletesTheCompletionFormOnceWithTheOutcome)
{
    Signal completed;
    std::optional<std::int64_t> value;
    auto proxy = answering(bytes("11"), nullptr);

    perform(proxy, GetSubscribersCountRequest {}, std::nullopt, std::nullopt,
        [&](platform::concurrency::Result<std::int64_t> result) {
            value = result.value();
            completed.raise();
        });

    // Wait for the completion, which runs on the spawned task's thread and writes `value` by
    // reference, before reading `value`.
    ASSERT_TRUE(completed.wait());
    EXPECT_EQ(value, 11);
}
