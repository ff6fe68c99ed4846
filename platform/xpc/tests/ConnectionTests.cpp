/*
 * Runs connections and listeners end to end inside one process: ordering, nested calls, identity,
 * dropped and duplicate answers, invalidation, cancellation, progress mirroring, errors, size
 * limits and interfaces. The fixture's anonymous listener resumes each accepted connection,
 * exports the test's object on it and posts it to a mailbox, and the client reaches it through the
 * listener's endpoint. Later tests use named services inside a TemporaryRuntimeDirectory, and
 * RawSocket plays a peer that writes correct or broken frames by hand. Mailboxes carry outcomes
 * from handler threads to the test thread, and counters record interruptions and invalidations.
 */
#include "platform/xpc/Connection.h"

#include "TestSupport.h"
#include "platform/concurrency/TaskHandle.h"
#include "platform/progress/Progress.h"
#include "platform/testing/LogCapture.h"
#include "platform/xpc/XPCError.h"
#include "platform/xpc/detail/Frame.h"
#include "platform/xpc/detail/FrameReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>

using namespace platform;
using namespace platform::xpc;
using namespace platform::xpc::testing;
using platform::testing::LogCapture;

namespace {

// An anonymous listener whose accepted connections export `object`, and a
// client connected to it through its endpoint.
class ConnectionTest : public ::testing::Test {
protected:
    // Called once per test, before serverSide. The handler captures the mailbox and the counter by
    // value rather than through `this`, so it stays usable if it runs after the fixture is gone.
    void start(std::shared_ptr<ExportedObject> object)
    {
        listener = Listener::anonymous();
        listener->setAcceptHandler(
            [accepted = accepted, invalidations = serverInvalidations, object](const std::shared_ptr<Connection>& connection) {
                // The accepted connection gets its exported object and invalidation counter before
                // `resume`, so the first delivered call already finds them.
                connection->setExportedObject(object);
                connection->setInvalidationHandler(counting(invalidations));
                connection->resume();
                accepted->put(connection);
                return true;
            });
        listener->resume();
        // Connects through the anonymous listener's endpoint rather than by service name, so no
        // socket directory is involved.
        client = Connection::create(listener->endpoint());
        // Handlers go in before `resume`, so the counters see every event from the start of the
        // connection.
        client->setInterruptionHandler(counting(clientInterruptions));
        client->setInvalidationHandler(counting(clientInvalidations));
        client->resume();
    }

    // The first call waits on the mailbox for the accepted connection and caches it. Later calls
    // return the cached one. An empty take means none was accepted, and the exception fails the
    // test.
    std::shared_ptr<Connection> serverSide()
    {
        if (!server) {
            auto connection = accepted->take();
            if (!connection)
                throw std::runtime_error("no connection was accepted");
            server = *connection;
        }
        return server;
    }

    // Shared with the handlers, which may outlive the fixture by a moment.
    std::shared_ptr<Mailbox<std::shared_ptr<Connection>>> accepted
        = std::make_shared<Mailbox<std::shared_ptr<Connection>>>();
    // The fixture checks these against 0 or 1 after interruptions and invalidations.
    Counter clientInterruptions = makeCounter();
    Counter clientInvalidations = makeCounter();
    Counter serverInvalidations = makeCounter();

    std::unique_ptr<Listener> listener;
    std::shared_ptr<Connection> client;
    std::shared_ptr<Connection> server;
};

// Returns a reference into `result`, so the result must outlive it. A dropped reply throws and
// carries its reason, so a failing test shows why the call was dropped.
const Reply& replyOf(const CallResult& result)
{
    if (auto reply = std::get_if<Reply>(&result))
        return *reply;
    throw std::runtime_error("expected a reply, got a dropped reply: "
        + std::get<DroppedReply>(result).reason->localizedDescription());
}

// The counterpart of replyOf: it throws when an answer arrived where a drop was expected.
const foundation::Error& droppedReason(const CallResult& result)
{
    if (auto dropped = std::get_if<DroppedReply>(&result))
        return *dropped->reason;
    throw std::runtime_error("expected a dropped reply, got a reply");
}

} // namespace

TEST_F(ConnectionTest, DeliversCallsAndRepliesInOrderOnOneConnection)
{
    // Each call's selector is its index, so the server can record the order in which calls arrived
    // and the client the order of the replies.
    constexpr int kCalls = 300;
    auto inside = makeCounter();
    std::atomic<bool> overlapped { false };
    std::vector<int> received;
    // `received` and `overlapped` are written only inside the handler, so any concurrent delivery
    // shows up through the `inside` counter rather than as a race on the vector.
    start(std::make_shared<FunctionObject>([&](const Selector& selector, foundation::Data payload, ReplyHandle reply) {
        // `fetch_add` returns the earlier value, so anything other than 0 means another delivery
        // on this connection was still running.
        if (inside->fetch_add(1) != 0)
            overlapped = true;
        received.push_back(static_cast<int>(*selector.number()));
        // Every other call is answered from another thread, which must not
        // reorder the replies of the calls answered inline.
        if (*selector.number() % 2 == 0)
            std::thread([reply, payload] { reply.send(payload, nullptr); }).join();
        else
            reply.send(std::move(payload), nullptr);
        inside->fetch_sub(1);
        return std::shared_ptr<progress::Progress>();
    }));

    Mailbox<int> replies;
    auto proxy = client->remoteObjectProxy();
    for (int i = 0; i < kCalls; ++i) {
        // Each reply handler pushes the reply's number, so the take loop below checks that replies
        // come back in the order of the calls, 0 to 299.
        proxy.call(static_cast<std::uint32_t>(i), bytes(std::to_string(i)),
            [&replies](CallResult result) { replies.put(std::stoi(text(*replyOf(result).data))); });
    }
    for (int i = 0; i < kCalls; ++i) {
        auto value = replies.take();
        ASSERT_TRUE(value);
        EXPECT_EQ(*value, i);
    }
    // Read only after every reply has come back, by which time every delivery has finished.
    ASSERT_EQ(received.size(), static_cast<std::size_t>(kCalls));
    for (int i = 0; i < kCalls; ++i)
        EXPECT_EQ(received[i], i);
    EXPECT_FALSE(overlapped);
}

TEST_F(ConnectionTest, CallsBackThroughTheCurrentConnectionWhileDeliveringACall)
{
    // The client exports an object too; the server answers a call only after
    // asking the client, through the connection that delivered the call.
    std::shared_ptr<Connection> currentSeen;
    start(std::make_shared<FunctionObject>([&](const Selector&, foundation::Data payload, ReplyHandle reply) {
        // Inside a delivery, `Connection::current` is the server side of this connection, and the
        // nested call travels back over it to the client's exported object.
        currentSeen = Connection::current();
        // The outer reply is sent from the nested call's reply handler, so the client gets "hello"
        // only after the server has heard back from the client.
        currentSeen->remoteObjectProxy().call("name", {}, [reply, payload](CallResult result) {
            reply.send(bytes(text(payload) + " " + text(*replyOf(result).data)), nullptr);
        });
        return std::shared_ptr<progress::Progress>();
    }));
    // The client exports its object after it has already resumed and answers every selector with
    // "client".
    client->setExportedObject(std::make_shared<FunctionObject>([](const Selector&, foundation::Data, ReplyHandle reply) {
        reply.send(bytes("client"), nullptr);
        return std::shared_ptr<progress::Progress>();
    }));

    auto result = callAndWait(client->remoteObjectProxy(), "greet", "hello");

    // The payload "hello", a space, then the client's answer "client".
    EXPECT_EQ(text(*replyOf(result).data), "hello client");
    EXPECT_EQ(currentSeen, serverSide());
    // On the test thread, outside any delivery, there is no current connection.
    EXPECT_EQ(Connection::current(), nullptr);
}

// Regression guard: the transport's thread takes up the task resumptions its
// handlers cause and runs them after the handler; a served object that
// starts a task and then waits for it on that thread must not wait for ever.
TEST_F(ConnectionTest, ServesAnObjectThatWaitsForATaskItStarted)
{
    start(std::make_shared<FunctionObject>([](const Selector&, foundation::Data, ReplyHandle reply) {
        auto ran = std::make_shared<std::promise<void>>();
        auto finished = ran->get_future();
        // `spawn` starts the task, and the handler then blocks its own thread on the task's
        // future.
        auto task = concurrency::spawn([ran]() -> concurrency::Task<void> {
            ran->set_value();
            co_return;
        });
        // The 20-second bound turns a regression into a "never ran" reply rather than a hung test.
        bool inTime = finished.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        reply.send(bytes(inTime ? "ran" : "never ran"), nullptr);
        return std::shared_ptr<progress::Progress>();
    }));

    auto result = callAndWait(client->remoteObjectProxy(), "wait", "");

    EXPECT_EQ(text(*replyOf(result).data), "ran");
}

TEST_F(ConnectionTest, ReportsPeerIdentity)
{
    start(FunctionObject::echo());
    // One round trip makes sure the server side has been accepted and is connected before the
    // identities are read.
    callAndWait(client->remoteObjectProxy(), "echo", "x");

    // Both ends live in this process, so each sees the test's own process identifier as its
    // peer's.
    EXPECT_EQ(client->processIdentifier(), ::getpid());
    ASSERT_TRUE(serverSide()->peerCredentials());
    EXPECT_EQ(serverSide()->peerCredentials()->userIdentifier, ::geteuid());
    EXPECT_EQ(serverSide()->processIdentifier(), ::getpid());
}

TEST_F(ConnectionTest, ReportsADroppedReplyWhenTheReceiverReleasesTheHandle)
{
    start(std::make_shared<FunctionObject>([](const Selector& selector, foundation::Data, ReplyHandle reply) {
        // "now" lets the handle go when the handler returns. "later" moves a copy into a detached
        // thread that lets it go about 20 ms later. Both must end as replyDropped.
        if (selector == Selector("later"))
            std::thread([reply] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }).detach();
        return std::shared_ptr<progress::Progress>();
    }));
    auto errors = std::make_shared<std::atomic<int>>(0);
    auto proxy = client->remoteObjectProxy([errors](const foundation::Error&) { errors->fetch_add(1); });

    for (auto selector : { "now", "later" }) {
        SCOPED_TRACE(selector);
        auto result = callAndWait(proxy, selector, "x");
        EXPECT_TRUE(isXPCError(droppedReason(result), XPCErrorCode::replyDropped));
    }
    // The connection is fine, so the proxy's error handler is not involved.
    EXPECT_EQ(errors->load(), 0);
    // A dropped reply is about one call, not the connection, so neither connection handler runs.
    EXPECT_EQ(clientInterruptions->load() + clientInvalidations->load(), 0);
}

TEST_F(ConnectionTest, DeliversOnlyTheFirstOfSeveralAnswers)
{
    Mailbox<bool> secondAnswerTaken;
    start(std::make_shared<FunctionObject>([&](const Selector&, foundation::Data, ReplyHandle reply) {
        // The copy shares the original's pending state: after the first send it is no longer
        // pending, and its own send reports false.
        ReplyHandle copy = reply;
        EXPECT_TRUE(reply.send(bytes("first"), nullptr));
        EXPECT_FALSE(copy.isPending());
        secondAnswerTaken.put(copy.send(bytes("second"), nullptr));
        return std::shared_ptr<progress::Progress>();
    }));
    Mailbox<std::string> replies;
    client->remoteObjectProxy().call("x", {}, [&](CallResult result) { replies.put(text(*replyOf(result).data)); });

    EXPECT_EQ(replies.take(), "first");
    EXPECT_EQ(secondAnswerTaken.take(), false);
    // The ping after it proves nothing else arrives for that call meanwhile.
    callAndWait(client->remoteObjectProxy(), "ping", "");
    // Replies on one connection keep their order, so a second answer to "x" would have come before
    // the ping's reply and would still sit in the mailbox.
    EXPECT_EQ(replies.size(), 0u);
}

TEST_F(ConnectionTest, DropsWaitingRepliesPromptlyWhenTheServerSideIsInvalidated)
{
    Mailbox<ReplyHandle> held;
    // The handler keeps the reply handle, so the call stays waiting until the server side is
    // invalidated.
    start(std::make_shared<FunctionObject>([&](const Selector&, foundation::Data, ReplyHandle reply) {
        held.put(reply);
        return std::shared_ptr<progress::Progress>();
    }));
    Mailbox<std::string> errors;
    auto proxy = client->remoteObjectProxy([&](const foundation::Error& error) { errors.put(error.localizedDescription()); });
    Mailbox<CallResult> outcome;
    proxy.call("wait", {}, [&](CallResult result) { outcome.put(std::move(result)); });
    // Once the handle is taken, the call is known to be waiting on the server.
    auto handle = held.take();
    ASSERT_TRUE(handle);

    serverSide()->invalidate();

    auto result = outcome.take();
    ASSERT_TRUE(result);
    EXPECT_TRUE(isXPCError(droppedReason(*result), XPCErrorCode::connectionInterrupted));
    // The proxy's error handler runs as well as the call's own reply handler.
    EXPECT_TRUE(errors.take());
    // The established connection broke: interrupted on the side that
    // connected, invalidated on the side that accepted.
    EXPECT_TRUE(eventually([&] { return clientInterruptions->load() == 1 && serverInvalidations->load() == 1; }));
    EXPECT_EQ(clientInvalidations->load(), 0);
    // A late answer goes nowhere, harmlessly.
    handle->send(bytes("late"), nullptr);
    // Later calls fail at once, and a new proxy reports at once.
    EXPECT_TRUE(isXPCError(droppedReason(callAndWait(proxy, "again", "")), XPCErrorCode::connectionInterrupted));
    bool reported = false;
    // The error handler has run by the time `remoteObjectProxy` returns, since `reported` is
    // checked straight after.
    client->remoteObjectProxy([&](const foundation::Error&) { reported = true; });
    EXPECT_TRUE(reported);
}

TEST_F(ConnectionTest, InvalidationIsFinalAndReportedOnce)
{
    start(FunctionObject::echo());
    callAndWait(client->remoteObjectProxy(), "echo", "x");

    // A second invalidate must neither report again nor fail.
    client->invalidate();
    client->invalidate();

    EXPECT_TRUE(eventually([&] { return clientInvalidations->load() == 1; }));
    EXPECT_TRUE(eventually([&] { return serverInvalidations->load() == 1; }));
    // After invalidation, calls fail with connectionInvalid rather than connectionInterrupted.
    EXPECT_TRUE(isXPCError(droppedReason(callAndWait(client->remoteObjectProxy(), "echo", "")),
        XPCErrorCode::connectionInvalid));
    // Resuming an invalidated connection must not start it again. The 50 ms pause gives a late,
    // wrong handler call time to show in the counters.
    client->resume();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(clientInvalidations->load(), 1);
    EXPECT_EQ(clientInterruptions->load(), 0);
}

TEST_F(ConnectionTest, CancellingTheCallersProgressCancelsTheServingSide)
{
    Mailbox<std::shared_ptr<progress::Progress>> serving;
    Mailbox<bool> cancelled;
    start(std::make_shared<FunctionObject>([&](const Selector&, foundation::Data, ReplyHandle reply) {
        auto progress = progress::Progress::create(1000);
        // Cancelling the server-side progress sends an error reply with code 20, which the test
        // then expects to see at the caller.
        progress->setCancellationHandler([reply, &cancelled] {
            cancelled.put(true);
            reply.send(std::nullopt, foundation::Error::make(foundation::Error("test", 20)));
        });
        serving.put(progress);
        return progress;
    }));
    Mailbox<CallResult> outcome;
    // `call` returns the caller's progress, and cancelling it sends a cancel for this call to the
    // serving side.
    auto progress
        = client->remoteObjectProxy().call("work", {}, [&](CallResult result) { outcome.put(std::move(result)); });
    // Waits until the server has delivered the call, so the cancel is aimed at a call the server
    // is already serving.
    ASSERT_TRUE(serving.take());

    progress->cancel();

    EXPECT_EQ(cancelled.take(), true);
    auto result = outcome.take();
    ASSERT_TRUE(result);
    ASSERT_TRUE(replyOf(*result).error);
    EXPECT_EQ(replyOf(*result).error->code(), 20);
}

TEST_F(ConnectionTest, CancelSentRightAfterTheCallIsNotLost)
{
    // The serving side registers the call's progress before it reads the
    // next frame, so a cancel queued right behind the call finds it.
    Mailbox<bool> cancelled;
    start(std::make_shared<FunctionObject>([&](const Selector&, foundation::Data, ReplyHandle reply) {
        auto progress = progress::Progress::create(1000);
        progress->setCancellationHandler([reply, &cancelled] {
            cancelled.put(true);
            reply.send(std::nullopt, nullptr);
        });
        return progress;
    }));
    // Twenty rounds, because the lost-cancel case depends on timing. Each cancel is issued as soon
    // as `call` returns, before the server has likely delivered the call.
    for (int i = 0; i < 20; ++i) {
        client->remoteObjectProxy().call("work", {}, [](CallResult) {})->cancel();
        EXPECT_EQ(cancelled.take(), true) << "call " << i;
    }
}

TEST_F(ConnectionTest, MirrorsServingProgressBeforeTheReply)
{
    start(std::make_shared<FunctionObject>([](const Selector&, foundation::Data, ReplyHandle reply) {
        auto progress = progress::Progress::create(1000);
        // The thread holds copies of the progress and the handle. It advances 100 units roughly
        // every millisecond up to 1000 and then replies.
        std::thread([progress, reply] {
            for (int completed = 100; completed <= 1000; completed += 100) {
                progress->setCompletedUnitCount(completed);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            reply.send(bytes("done"), nullptr);
        }).detach();
        return progress;
    }));
    // Shared with the handlers, which may still be finishing when the test
    // body ends.
    struct Observed {
        std::mutex mutex;
        std::shared_ptr<progress::Progress> mirror;
        std::vector<std::int64_t> seen;
        Mailbox<std::pair<std::int64_t, std::int64_t>> atReply;
    };
    auto observed = std::make_shared<Observed>();
    {
        // The lock is held while `mirror` is assigned, so a reply handler that runs before `call`
        // returns waits until `mirror` is set.
        std::lock_guard lock(observed->mutex);
        observed->mirror = client->remoteObjectProxy().call("work", {}, [observed](CallResult result) {
            replyOf(result);
            std::lock_guard lock(observed->mutex);
            // Taken inside the reply handler: by then the mirror must already show the final 1000
            // of 1000.
            observed->atReply.put({ observed->mirror->totalUnitCount(), observed->mirror->completedUnitCount() });
        });
    }
    // The returned observation is kept alive until the end of the test, so the snapshots keep
    // arriving.
    auto observation = observed->mirror->observe([observed](const progress::Progress::Snapshot& snapshot) {
        std::lock_guard lock(observed->mutex);
        observed->seen.push_back(snapshot.completedUnitCount);
    });

    auto counts = observed->atReply.take();
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->first, 1000);
    EXPECT_EQ(counts->second, 1000);
    std::lock_guard lock(observed->mutex);
    // Mirrored counts may skip values, but they never go backwards.
    EXPECT_TRUE(std::is_sorted(observed->seen.begin(), observed->seen.end()));
}

TEST_F(ConnectionTest, GivesTheCallerTheFinalProgressWithAQuickAnswer)
{
    // The final counts travel with the answer rather than in a frame of
    // their own; a dropped reply must not lose them either.
    enum class Answer { reply, drop };
    enum class From { handler, otherThread };
    struct Case {
        const char* name;
        Answer answer;
        From from;
    };
    // Every combination of answering or dropping, from inside the delivery or from a detached
    // thread.
    const Case cases[] = {
        { "replied while delivering", Answer::reply, From::handler },
        { "replied from another thread", Answer::reply, From::otherThread },
        { "dropped while delivering", Answer::drop, From::handler },
        { "dropped from another thread", Answer::drop, From::otherThread },
    };
    // The handler reads the case through this pointer at delivery. It is stored before each call,
    // and each call is answered before the next store.
    auto current = std::make_shared<std::atomic<const Case*>>(nullptr);
    start(std::make_shared<FunctionObject>([current](const Selector&, foundation::Data, ReplyHandle reply) {
        auto testCase = current->load();
        auto progress = progress::Progress::create(1000);
        // Sets the final count before answering. In the drop cases the handle ends with `finish`
        // and is never sent, which gives a dropped reply.
        auto finish = [progress, testCase](ReplyHandle reply) {
            progress->setCompletedUnitCount(1000);
            if (testCase->answer == Answer::reply)
                reply.send(bytes("done"), nullptr);
        };
        if (testCase->from == From::handler)
            finish(std::move(reply));
        else
            std::thread(finish, std::move(reply)).detach();
        return progress;
    }));
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        current->store(&testCase);
        struct Observed {
            std::mutex mutex;
            std::shared_ptr<progress::Progress> mirror;
            Mailbox<std::tuple<bool, std::int64_t, std::int64_t>> atAnswer;
        };
        auto observed = std::make_shared<Observed>();
        {
            // Same lock as above: the answer handler reads `mirror` only after it has been
            // assigned.
            std::lock_guard lock(observed->mutex);
            observed->mirror = client->remoteObjectProxy().call("work", {}, [observed](CallResult result) {
                std::lock_guard lock(observed->mutex);
                observed->atAnswer.put({ std::holds_alternative<Reply>(result), observed->mirror->totalUnitCount(),
                    observed->mirror->completedUnitCount() });
            });
        }
        auto answer = observed->atAnswer.take();
        ASSERT_TRUE(answer);
        // A Reply only in the reply cases, yet the final 1000 of 1000 counts in all four.
        EXPECT_EQ(std::get<0>(*answer), testCase.answer == Answer::reply);
        EXPECT_EQ(std::get<1>(*answer), 1000);
        EXPECT_EQ(std::get<2>(*answer), 1000);
    }
}

TEST_F(ConnectionTest, ShowsServingProgressWhileALongCallRuns)
{
    Mailbox<std::pair<std::shared_ptr<progress::Progress>, ReplyHandle>> serving;
    start(std::make_shared<FunctionObject>([&serving](const Selector&, foundation::Data, ReplyHandle reply) {
        auto progress = progress::Progress::create(1000);
        // Set before the handler returns, so the caller can see 250 before any answer.
        progress->setCompletedUnitCount(250);
        serving.put({ progress, reply });
        return progress;
    }));
    Mailbox<CallResult> outcome;
    auto mirror = client->remoteObjectProxy().call("work", {}, [&](CallResult result) { outcome.put(std::move(result)); });
    auto call = serving.take();
    ASSERT_TRUE(call);

    // Nothing answers yet: the counts come on their own.
    EXPECT_TRUE(eventually([&] { return mirror->totalUnitCount() == 1000 && mirror->completedUnitCount() == 250; }));
    call->first->setCompletedUnitCount(600);
    EXPECT_TRUE(eventually([&] { return mirror->completedUnitCount() == 600; }));
    EXPECT_EQ(outcome.size(), 0u);

    // The final count is set before the reply, so the mirror reads 1000 by the time the outcome
    // arrives.
    call->first->setCompletedUnitCount(1000);
    call->second.send(bytes("done"), nullptr);
    auto result = outcome.take();
    ASSERT_TRUE(result);
    EXPECT_EQ(text(*replyOf(*result).data), "done");
    EXPECT_EQ(mirror->completedUnitCount(), 1000);
}

TEST_F(ConnectionTest, CarriesTypedErrorsAcross)
{
    auto inner = foundation::Error::make(foundation::Error("inner", -3, { { "k", "v" } }));
    // One user-info entry of each value kind, plus an underlying error, all of which must come
    // through the round trip unchanged.
    foundation::UserInfo info {
        { std::string(foundation::NSLocalizedDescriptionKey), "It failed" },
        { "count", 42 },
        { "ratio", 0.25 },
        { "flag", true },
        { "bytes", foundation::Data { 0, 1, 255 } },
        { "when", foundation::Date(12.5) },
        { "where", *foundation::URL::fromString("https://example.com/a?b=c") },
        { "list", foundation::UserInfoValue::List { 1, "two" } },
        { "map", foundation::UserInfo { { "nested", false } } },
        { std::string(foundation::NSUnderlyingErrorKey), inner },
    };
    auto sent = foundation::Error::make(foundation::Error("com.example", 7, info));
    start(std::make_shared<FunctionObject>([sent](const Selector&, foundation::Data, ReplyHandle reply) {
        reply.send(std::nullopt, sent);
        return std::shared_ptr<progress::Progress>();
    }));

    auto result = callAndWait(client->remoteObjectProxy(), "fail", "");

    const auto& reply = replyOf(result);
    EXPECT_FALSE(reply.data);
    ASSERT_TRUE(reply.error);
    EXPECT_EQ(reply.error->domain(), "com.example");
    EXPECT_EQ(reply.error->code(), 7);
    // Compares the whole user info, nested map, list and underlying error included.
    EXPECT_EQ(reply.error->userInfo(), info);
    // The localized description comes from the NSLocalizedDescriptionKey entry.
    EXPECT_EQ(reply.error->localizedDescription(), "It failed");
    ASSERT_EQ(reply.error->underlyingErrors().size(), 1u);
    EXPECT_EQ(reply.error->underlyingErrors()[0]->domain(), "inner");
}

TEST_F(ConnectionTest, DropsCallsLargerThanAFrameAndStaysUsable)
{
    start(FunctionObject::echo());
    Mailbox<std::string> errors;
    auto proxy = client->remoteObjectProxy([&](const foundation::Error& error) { errors.put(error.domain()); });

    // 17 MiB is over the 16 MiB frame limit, so the call is dropped before it is sent. The proxy's
    // error handler runs, and the connection carries on serving.
    auto result = callAndWait(proxy, "echo", std::string(17 * 1024 * 1024, 'x'));

    EXPECT_TRUE(isXPCError(droppedReason(result), XPCErrorCode::messageTooLarge));
    EXPECT_TRUE(errors.take());
    EXPECT_EQ(text(*replyOf(callAndWait(proxy, "echo", "small")).data), "small");
    // A payload that takes many reads still travels whole.
    std::string large(2 * 1024 * 1024, 'y');
    EXPECT_EQ(replyOf(callAndWait(proxy, "echo", large)).data->size(), large.size());
}

TEST_F(ConnectionTest, AnswersTooLargeRepliesWithAnError)
{
    start(std::make_shared<FunctionObject>([](const Selector&, foundation::Data, ReplyHandle reply) {
        // A 17 MiB answer cannot be framed, so the caller gets a Reply whose error is
        // messageTooLarge instead of the data.
        reply.send(foundation::Data(17 * 1024 * 1024, 1), nullptr);
        return std::shared_ptr<progress::Progress>();
    }));

    auto result = callAndWait(client->remoteObjectProxy(), "big", "");

    ASSERT_TRUE(replyOf(result).error);
    EXPECT_TRUE(isXPCError(*replyOf(result).error, XPCErrorCode::messageTooLarge));
}

TEST_F(ConnectionTest, RefusesMethodsOutsideTheInterfaces)
{
    start(FunctionObject::echo());
    // Restricts what the server delivers to "echo". Any other selector gets an unknownMethod error
    // in the reply, and the connection is kept.
    serverSide()->setExportedInterface(Interface("Server", { Selector("echo") }));

    auto refused = callAndWait(client->remoteObjectProxy(), "other", "");
    ASSERT_TRUE(replyOf(refused).error);
    EXPECT_TRUE(isXPCError(*replyOf(refused).error, XPCErrorCode::unknownMethod));
    EXPECT_EQ(text(*replyOf(callAndWait(client->remoteObjectProxy(), "echo", "ok")).data), "ok");

    // On the calling side, a method the remote interface lacks never leaves.
    client->setRemoteObjectInterface(Interface("Server", { Selector("echo") }));
    auto proxy = client->remoteObjectProxy();
    EXPECT_TRUE(proxy.conformsTo("Server"));
    // Refused on the calling side, the outcome is a dropped reply, not a Reply carrying an error
    // as with the server's refusal above.
    EXPECT_TRUE(isXPCError(droppedReason(callAndWait(proxy, "other", "")), XPCErrorCode::unknownMethod));
}

TEST_F(ConnectionTest, AnswersCallsWhenNothingIsExported)
{
    start(FunctionObject::echo());
    // Here the server calls the client, which exports nothing, so the client answers with
    // unknownMethod.
    auto result = callAndWait(serverSide()->remoteObjectProxy(), "anything", "");
    ASSERT_TRUE(replyOf(result).error);
    EXPECT_TRUE(isXPCError(*replyOf(result).error, XPCErrorCode::unknownMethod));
}

TEST_F(ConnectionTest, SurvivesExceptionsFromUserCode)
{
    start(std::make_shared<FunctionObject>(
        [](const Selector&, foundation::Data, ReplyHandle) -> std::shared_ptr<progress::Progress> {
            throw std::runtime_error("handler failed");
        }));
    Mailbox<bool> replied;
    // The reply handler throws as well, and the connection must outlive both exceptions.
    client->remoteObjectProxy().call("x", {}, [&](CallResult result) {
        replied.put(std::holds_alternative<DroppedReply>(result));
        throw std::runtime_error("reply handler failed");
    });
    EXPECT_EQ(replied.take(), true);
    // The handler throws on every call, so "y" is dropped too. Getting that outcome shows the
    // connection still works.
    EXPECT_TRUE(std::holds_alternative<DroppedReply>(callAndWait(client->remoteObjectProxy(), "y", "")));
}

TEST(Connection, QueuesCallsUntilResumed)
{
    // The listener is not resumed yet, so the client's call cannot be answered.
    auto listener = Listener::anonymous();
    auto accepted = std::make_shared<Mailbox<std::shared_ptr<Connection>>>();
    listener->setAcceptHandler([&, accepted](const std::shared_ptr<Connection>& connection) {
        connection->setExportedObject(FunctionObject::echo());
        connection->resume();
        accepted->put(connection);
        return true;
    });
    auto client = Connection::create(listener->endpoint());
    Mailbox<CallResult> outcome;
    client->remoteObjectProxy().call("echo", bytes("early"), [&](CallResult result) { outcome.put(std::move(result)); });
    client->resume();
    // The 100 ms wait on the mailbox must return empty while nobody is listening.
    EXPECT_FALSE(outcome.take(std::chrono::milliseconds(100)));

    // Resuming the listener lets the queued call through. Its answer shows the call was held, not
    // lost.
    listener->resume();

    auto result = outcome.take();
    ASSERT_TRUE(result);
    EXPECT_EQ(text(*std::get<Reply>(*result).data), "early");
}

TEST(Connection, ReleasingTheLastReferenceDropsWaitingCallsWithoutHandlers)
{
    auto listener = Listener::anonymous();
    Mailbox<ReplyHandle> held;
    auto accepted = std::make_shared<Mailbox<std::shared_ptr<Connection>>>();
    // The handler captures `held` by reference. The test keeps the handle so the call waits for
    // good.
    listener->setAcceptHandler([&, accepted](const std::shared_ptr<Connection>& connection) {
        connection->setExportedObject(std::make_shared<FunctionObject>([&](const Selector&, foundation::Data, ReplyHandle reply) {
            held.put(reply);
            return std::shared_ptr<progress::Progress>();
        }));
        connection->resume();
        accepted->put(connection);
        return true;
    });
    listener->resume();
    auto client = Connection::create(listener->endpoint());
    auto handlers = makeCounter();
    client->setInvalidationHandler(counting(handlers));
    client->setInterruptionHandler(counting(handlers));
    client->resume();
    Mailbox<CallResult> outcome;
    client->remoteObjectProxy().call("wait", {}, [&](CallResult result) { outcome.put(std::move(result)); });
    auto handle = held.take();
    ASSERT_TRUE(handle);

    // Dropping the only reference ends the connection. The waiting call gets a dropped reply, and
    // neither connection handler runs.
    client.reset();

    auto result = outcome.take();
    ASSERT_TRUE(result);
    EXPECT_TRUE(std::holds_alternative<DroppedReply>(*result));
    // Time for a wrong, late handler call to show in the counter.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(handlers->load(), 0);
}

TEST(Connection, EndsInvalidatedWhenTheServiceIsMissing)
{
    TemporaryRuntimeDirectory directory;
    // First without a socket directory, then with one made mode 0700 so that it passes the
    // directory checks. The outcome must be serviceUnavailable both times.
    for (bool withDirectory : { false, true }) {
        SCOPED_TRACE(withDirectory ? "socket directory exists" : "no socket directory");
        if (withDirectory) {
            std::filesystem::create_directory(directory.socketDirectory());
            std::filesystem::permissions(directory.socketDirectory(), std::filesystem::perms::owner_all);
        }

        auto connection = Connection::create("com.brivel.missing");
        auto interruptions = makeCounter();
        auto invalidations = makeCounter();
        connection->setInterruptionHandler(counting(interruptions));
        connection->setInvalidationHandler(counting(invalidations));
        Mailbox<std::string> errors;
        auto proxy = connection->remoteObjectProxy([&](const foundation::Error& error) {
            errors.put(error.localizedDescription());
        });
        Mailbox<CallResult> outcome;
        // The call is queued before `resume`. It fails once connecting finds no service.
        proxy.call("echo", {}, [&](CallResult result) { outcome.put(std::move(result)); });
        connection->resume();

        auto result = outcome.take();
        ASSERT_TRUE(result);
        ASSERT_TRUE(std::holds_alternative<DroppedReply>(*result));
        EXPECT_TRUE(isXPCError(*std::get<DroppedReply>(*result).reason, XPCErrorCode::serviceUnavailable));
        EXPECT_TRUE(errors.take());
        // A service that is missing invalidates the connection and does not interrupt it.
        EXPECT_TRUE(eventually([&] { return invalidations->load() == 1; }));
        EXPECT_EQ(interruptions->load(), 0);
    }
}

TEST(Connection, EndsInvalidatedForANameThatCannotNameASocket)
{
    TemporaryRuntimeDirectory directory;
    // "../escape" is not a valid service name, since it has '/' and starts with '.', so the
    // connection is invalidated without touching the file system.
    auto connection = Connection::create("../escape");
    auto invalidations = makeCounter();
    connection->setInvalidationHandler(counting(invalidations));
    connection->resume();
    EXPECT_TRUE(eventually([&] { return invalidations->load() == 1; }));
    // The place one level above the socket directory where a "../escape.sock" socket path would
    // have landed.
    EXPECT_FALSE(std::filesystem::exists(directory.path() / "escape.sock"));
}

// Misbehaving peers: raw bytes on the socket of a named service.

namespace {

struct RawSocket {
    explicit RawSocket(const std::filesystem::path& path)
    {
        // The result of `socket` is not checked: a failed socket makes `connect` fail, and the
        // constructor throws.
        descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // At most size - 1 bytes are copied into the zeroed address, so `sun_path` always ends
        // with a zero byte. A longer path is cut short.
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        if (::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
            throw std::runtime_error("cannot connect the raw socket");
        limitWaits();
    }
    // Takes over a connected socket.
    explicit RawSocket(int connected)
        : descriptor(connected)
    {
        limitWaits();
    }
    ~RawSocket() { ::close(descriptor); }
    // Copies are deleted, so each descriptor is closed by exactly one destructor.
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    // A side that stops reading fails the test instead of hanging it.
    void limitWaits() const
    {
        // After 20 seconds a blocked read or write fails with EAGAIN. readExactly then throws, and
        // closedByPeer returns false.
        timeval timeout { 20, 0 };
        ::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        ::setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    }

    void write(const std::vector<std::uint8_t>& bytes) const
    {
        // An ASSERT in a void helper records the failure and returns from the helper only. The
        // test goes on.
        ASSERT_EQ(::send(descriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    // The next whole frame the peer sends.
    detail::Frame readFrame() const
    {
        std::uint8_t header[detail::kFrameHeaderLength];
        readExactly(header, sizeof(header));
        // The header's decoded length sizes the body, which is then read in full before it is
        // decoded.
        std::vector<std::uint8_t> body(detail::decodeFrameHeader(header));
        readExactly(body.data(), body.size());
        return detail::decodeFrameBody(body);
    }
    void readExactly(std::uint8_t* bytes, std::size_t count) const
    {
        for (std::size_t done = 0; done < count;) {
            // Stream reads may return fewer bytes than asked, so the loop continues until `count`
            // bytes are in. An end of stream, an error or a timeout throws.
            auto n = ::read(descriptor, bytes + done, count - done);
            if (n <= 0)
                throw std::runtime_error("the peer sent no whole frame");
            done += static_cast<std::size_t>(n);
        }
    }
    // True when the peer closes the socket (reads end), skipping what it sent first.
    bool closedByPeer() const
    {
        std::uint8_t buffer[256];
        for (;;) {
            // Anything the peer sent is discarded. End of stream or ECONNRESET means the peer
            // closed. Any other error, the receive timeout included, gives false.
            auto n = ::read(descriptor, buffer, sizeof(buffer));
            if (n == 0)
                return true;
            if (n < 0)
                return errno == ECONNRESET;
        }
    }

    int descriptor;
};

// A plain socket listening where a connection to the service `name` looks:
// a server that speaks raw frames. -1 when it cannot listen.
int listenAsService(const TemporaryRuntimeDirectory& directory, const std::string& name)
{
    // Creates the socket directory mode 0700, the way the library's own directory checks require
    // it.
    std::filesystem::create_directory(directory.socketDirectory());
    std::filesystem::permissions(directory.socketDirectory(), std::filesystem::perms::owner_all);
    // The "<directory>/<name>.sock" path at which a connection to service `name` looks for its
    // socket.
    auto path = directory.socketDirectory() / (name + ".sock");
    int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    // A backlog of 1 is enough, since each test accepts one client.
    if (::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(server, 1) != 0) {
        ::close(server);
        return -1;
    }
    return server;
}

std::vector<std::uint8_t> frame(std::uint32_t length, std::vector<std::uint8_t> body)
{
    // Four length bytes, least significant first, then the body. The length is given separately so
    // that headers can disagree with their bodies, e.g. 0x40000000 is written as 00 00 00 40.
    std::vector<std::uint8_t> bytes(4 + body.size());
    for (int index = 0; index < 4; ++index)
        bytes[index] = static_cast<std::uint8_t>(length >> (8 * index));
    std::copy(body.begin(), body.end(), bytes.begin() + 4);
    return bytes;
}

// A frame whose header states the body's true length.
std::vector<std::uint8_t> body(std::vector<std::uint8_t> bytes) { return frame(bytes.size(), bytes); }

std::vector<std::uint8_t> identifier(std::uint8_t kind, std::uint8_t id)
{
    // A kind byte, then eight bytes whose first is `id` and whose others are zero.
    return { kind, id, 0, 0, 0, 0, 0, 0, 0 };
}

} // namespace

TEST(Connection, DisconnectsAPeerThatSendsABadFrameAndKeepsServingOthers)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    auto deepError = identifier(2, 1);
    deepError.push_back(2); // reply flags: an error follows
    deepError.insert(deepError.end(), { 1, 0, 0, 0, 'd', 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 'k' });
    // Forty repeats of the same five-byte group make the nesting that the case name calls too
    // deep.
    for (int depth = 0; depth < 40; ++depth)
        deepError.insert(deepError.end(), { 7, 1, 0, 0, 0 });
    // Each case must make the server close that peer's socket and invalidate its connection, while
    // a regular client is still answered afterwards.
    const Case cases[] = {
        { "a length of 1 GiB", frame(0x40000000, { 1 }) },
        { "a length one past the limit", frame(16 * 1024 * 1024 + 1, { 1 }) },
        { "an empty frame", frame(0, {}) },
        { "an unknown kind", body({ 0x7f }) },
        { "a truncated call", body({ 1, 5, 0, 0 }) },
        { "an unknown selector tag", body({ 1, 1, 0, 0, 0, 0, 0, 0, 0, 9 }) },
        { "a selector text over the limit", body({ 1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0x01, 0x10 }) },
        { "an answer to a call never made", body({ 2, 9, 0, 0, 0, 0, 0, 0, 0, 0 }) },
        { "a dropped reply of a call never made", body(identifier(3, 9)) },
        { "unknown reply flags", body({ 2, 9, 0, 0, 0, 0, 0, 0, 0, 0x80 }) },
        { "an error value of an unknown kind",
            body({ 2, 1, 0, 0, 0, 0, 0, 0, 0, 2, 1, 0, 0, 0, 'd', 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0,
                'k', 99 }) },
        { "an error nested too deep", body(deepError) },
        { "a cancel with trailing bytes", body({ 5, 1, 0, 0, 0, 0, 0, 0, 0, 0 }) },
        { "a refusal sent to a listener", body({ 6 }) },
    };
    TemporaryRuntimeDirectory directory;
    auto listener = Listener::create("com.brivel.test-raw");
    auto invalidations = makeCounter();
    // Keeps every accepted connection alive. The accept handler runs on another thread, hence the
    // mutex.
    std::vector<std::shared_ptr<Connection>> connections;
    std::mutex mutex;
    listener->setAcceptHandler([&](const std::shared_ptr<Connection>& connection) {
        connection->setExportedObject(FunctionObject::echo());
        connection->setInvalidationHandler(counting(invalidations));
        connection->resume();
        std::lock_guard lock(mutex);
        connections.push_back(connection);
        return true;
    });
    listener->resume();
    auto path = directory.socketDirectory() / "com.brivel.test-raw.sock";

    int expectedInvalidations = 0;
    // Kept open, so that only the raw peers' connections end.
    std::vector<std::shared_ptr<Connection>> clients;
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        RawSocket peer(path);
        peer.write(testCase.bytes);
        // The bad bytes alone must make the server close the socket, without the peer closing
        // first.
        EXPECT_TRUE(peer.closedByPeer());
        ++expectedInvalidations;
        // Exactly one more invalidation per bad peer. The regular clients' server sides stay open,
        // so they add none.
        EXPECT_TRUE(eventually([&] { return invalidations->load() == expectedInvalidations; }));

        // A new client each round shows the listener still accepts and serves after the bad peer.
        auto client = clients.emplace_back(Connection::create("com.brivel.test-raw"));
        client->resume();
        auto result = callAndWait(client->remoteObjectProxy(), "echo", "fine");
        ASSERT_TRUE(std::holds_alternative<Reply>(result));
        EXPECT_EQ(text(*std::get<Reply>(result).data), "fine");
    }
}

// Regression: a peer that stopped reading (a stopped process subscribed to
// events) made the serving side queue everything sent to it, without bound.
TEST(Connection, DisconnectsAPeerThatStopsReadingAndKeepsServingOthers)
{
    TemporaryRuntimeDirectory directory;
    auto listener = Listener::create("com.brivel.test-unread");
    constexpr std::size_t kLimit = 256 * 1024;
    // 256 KiB is the most the serving side may queue for one peer before it gives up on it.
    listener->setConnectionLimits({ .maximumQueuedBytes = kLimit });
    auto log = std::make_shared<LogCapture>();
    listener->setLogger(log->logger());
    auto accepted = std::make_shared<Mailbox<std::shared_ptr<Connection>>>();
    auto invalidations = makeCounter();
    listener->setAcceptHandler([accepted, invalidations](const std::shared_ptr<Connection>& connection) {
        connection->setExportedObject(FunctionObject::echo());
        connection->setInvalidationHandler(counting(invalidations));
        connection->resume();
        accepted->put(connection);
        return true;
    });
    listener->resume();

    // Connects but never reads, so whatever the server sends piles up.
    RawSocket stalled(directory.socketDirectory() / "com.brivel.test-unread.sock");
    auto stalledSide = accepted->take();
    ASSERT_TRUE(stalledSide);
    auto other = Connection::create("com.brivel.test-unread");
    other->resume();
    // The other client works before the flood, so the answer after it shows the flood left it
    // alone.
    ASSERT_TRUE(std::holds_alternative<Reply>(callAndWait(other->remoteObjectProxy(), "echo", "before")));

    // The serving side keeps calling the peer that reads nothing, as a
    // server sends events to a subscriber: 40 MB if nothing stopped it.
    auto proxy = (*stalledSide)->remoteObjectProxy();
    const std::string event(4096, 'e');
    int sent = 0;
    // Stops sending as soon as the stalled side is invalidated. The 10,000 bound only keeps the
    // loop finite if it never is.
    for (; sent < 10'000 && invalidations->load() == 0; ++sent)
        proxy.call("event", bytes(event), [](CallResult) { });
    EXPECT_TRUE(eventually([&] { return invalidations->load() == 1; })) << sent << " events sent";
    // Exactly one log line, so the disconnection was reported once.
    EXPECT_EQ(log->messagesContaining("disconnecting a peer that does not read").size(), 1u);

    auto result = callAndWait(other->remoteObjectProxy(), "echo", "after");
    ASSERT_TRUE(std::holds_alternative<Reply>(result));
    EXPECT_EQ(text(*std::get<Reply>(result).data), "after");
}

TEST(Connection, AnswersAQuickCallInOneFrameThatCarriesItsProgress)
{
    TemporaryRuntimeDirectory directory;
    auto listener = Listener::create("com.brivel.test-frames");
    auto accepted = std::make_shared<Mailbox<std::shared_ptr<Connection>>>();
    listener->setAcceptHandler([accepted](const std::shared_ptr<Connection>& connection) {
        connection->setExportedObject(
            std::make_shared<FunctionObject>([](const Selector&, foundation::Data payload, ReplyHandle reply) {
                // The progress is complete and the answer sent before the handler returns, so both
                // must leave in the same reply frame.
                auto progress = progress::Progress::create(1000);
                progress->setCompletedUnitCount(1000);
                reply.send(std::move(payload), nullptr);
                return progress;
            }));
        connection->resume();
        accepted->put(connection);
        return true;
    });
    listener->resume();
    RawSocket peer(directory.socketDirectory() / "com.brivel.test-frames.sock");

    // Were the counts sent on their own, they would come between the replies.
    for (std::uint64_t call = 1; call <= 2; ++call) {
        SCOPED_TRACE(call);
        // A hand-written call, then the very next frame must be its reply, with the progress
        // counts inside it.
        auto request = detail::encodeCallFrame(call, Selector("work"), bytes("payload"));
        peer.write(std::vector<std::uint8_t>(request.begin(), request.end()));
        auto frame = peer.readFrame();
        ASSERT_TRUE(std::holds_alternative<detail::ReplyFrame>(frame));
        const auto& reply = std::get<detail::ReplyFrame>(frame);
        EXPECT_EQ(reply.callIdentifier, call);
        EXPECT_EQ(text(*reply.data), "payload");
        ASSERT_TRUE(reply.progress);
        EXPECT_EQ(*reply.progress, (detail::ProgressCounts { 1000, 1000 }));
    }
}

TEST(Connection, AnswersEveryCallOfOneReadWithoutWaitingForMoreBytes)
{
    // Answers given while the other calls of a read are handled go out
    // together; none may wait for bytes the peer has not sent yet.
    // With a small bound on queued bytes, answers held back together must
    // not count as a peer that does not read.
    enum class Answering { onTheStrand, fromAnotherThread };
    struct Case {
        Answering answering;
        std::optional<std::size_t> maximumQueuedBytes;
        std::size_t payloadBytes;
    };
    // Answered inline, answered from other threads, and inline with a 1024-byte bound where eight
    // held-back 300-byte answers come to more than the bound.
    for (const auto& testCase : { Case { Answering::onTheStrand, std::nullopt, 1 },
             Case { Answering::fromAnotherThread, std::nullopt, 1 }, Case { Answering::onTheStrand, 1024, 300 } }) {
        auto answering = testCase.answering;
        auto maximumQueuedBytes = testCase.maximumQueuedBytes;
        auto payloadBytes = testCase.payloadBytes;
        SCOPED_TRACE(static_cast<int>(answering));
        SCOPED_TRACE(payloadBytes);
        TemporaryRuntimeDirectory directory;
        auto listener = Listener::create("com.brivel.test-gather");
        if (maximumQueuedBytes)
            listener->setConnectionLimits({ .maximumQueuedBytes = *maximumQueuedBytes });
        // The call number in decimal, padded with '.' up to payloadBytes: call 3 with 300 bytes is
        // "3" and 299 dots, and with 1 byte just "3".
        auto payloadOf = [payloadBytes](std::uint64_t call) {
            auto text = std::to_string(call);
            text.resize(std::max(payloadBytes, text.size()), '.');
            return text;
        };
        std::mutex threadsMutex;
        std::vector<std::thread> threads;
        auto accepted = std::make_shared<Mailbox<std::shared_ptr<Connection>>>();
        listener->setAcceptHandler([&threadsMutex, &threads, answering, accepted](
                                       const std::shared_ptr<Connection>& connection) {
            connection->setExportedObject(std::make_shared<FunctionObject>(
                [&threadsMutex, &threads, answering](const Selector&, foundation::Data payload, ReplyHandle reply) {
                    if (answering == Answering::onTheStrand) {
                        reply.send(std::move(payload), nullptr);
                    } else {
                        std::lock_guard lock(threadsMutex);
                        // One thread per call. Each is joined at the end of the case, under the
                        // same mutex.
                        threads.emplace_back(
                            [reply, payload = std::move(payload)]() mutable { reply.send(std::move(payload), nullptr); });
                    }
                    return std::shared_ptr<progress::Progress>();
                }));
            connection->resume();
            accepted->put(connection);
            return true;
        });
        listener->resume();
        RawSocket peer(directory.socketDirectory() / "com.brivel.test-gather.sock");

        constexpr std::uint64_t kCalls = 8;
        std::vector<std::uint8_t> bytesOfOneRead;
        // Nine calls, numbered 1 to 9, in one buffer, so that they arrive together in one write.
        for (std::uint64_t call = 1; call <= kCalls + 1; ++call) {
            auto request = detail::encodeCallFrame(call, Selector("echo"), bytes(payloadOf(call)));
            bytesOfOneRead.insert(bytesOfOneRead.end(), request.begin(), request.end());
        }
        // The last call only in part: its rest comes after the answers.
        auto rest = bytesOfOneRead.size() - 3;
        peer.write({ bytesOfOneRead.begin(), bytesOfOneRead.begin() + static_cast<std::ptrdiff_t>(rest) });

        std::set<std::uint64_t> answered;
        // Answers from other threads may come in any order, so each is matched to its own call by
        // its payload and collected in a set.
        for (std::uint64_t index = 0; index < kCalls; ++index) {
            std::optional<detail::Frame> frame;
            // A reply held back for more bytes would make readFrame throw when the 20-second
            // receive timeout runs out.
            ASSERT_NO_THROW(frame.emplace(peer.readFrame())) << "after " << index << " answers";
            ASSERT_TRUE(std::holds_alternative<detail::ReplyFrame>(*frame));
            const auto& reply = std::get<detail::ReplyFrame>(*frame);
            ASSERT_TRUE(reply.data);
            EXPECT_EQ(text(*reply.data), payloadOf(reply.callIdentifier));
            answered.insert(reply.callIdentifier);
        }
        EXPECT_EQ(answered.size(), kCalls);
        // The last three bytes finish the ninth call, which is then answered as well.
        peer.write({ bytesOfOneRead.begin() + static_cast<std::ptrdiff_t>(rest), bytesOfOneRead.end() });
        std::optional<detail::Frame> last;
        ASSERT_NO_THROW(last.emplace(peer.readFrame()));
        ASSERT_TRUE(std::holds_alternative<detail::ReplyFrame>(*last));
        EXPECT_EQ(std::get<detail::ReplyFrame>(*last).callIdentifier, kCalls + 1);

        // Every answering thread is joined before `threads` and the lambdas that refer to it go
        // out of scope.
        listener->invalidate();
        std::lock_guard lock(threadsMutex);
        for (auto& thread : threads)
            thread.join();
    }
}

TEST(Connection, ReadsFramesWhateverPiecesTheyArriveIn)
{
    // Pieces that each arrive after the last was read to the end, and
    // frames several times the size of one read.
    struct Case {
        std::size_t payloadBytes;
        std::size_t pieceBytes;
    };
    // A 40-byte payload in 1-byte and in 7-byte pieces, and a payload over five read chunks long
    // written in pieces over three chunks long.
    for (auto [payloadBytes, pieceBytes] : { Case { 40, 1 }, Case { 40, 7 },
             Case { 5 * detail::FrameReader::kReadChunk + 3, 3 * detail::FrameReader::kReadChunk + 1 } }) {
        SCOPED_TRACE(payloadBytes);
        SCOPED_TRACE(pieceBytes);
        TemporaryRuntimeDirectory directory;
        auto listener = Listener::create("com.brivel.test-pieces");
        auto accepted = std::make_shared<Mailbox<std::shared_ptr<Connection>>>();
        listener->setAcceptHandler([accepted](const std::shared_ptr<Connection>& connection) {
            connection->setExportedObject(
                std::make_shared<FunctionObject>([](const Selector&, foundation::Data payload, ReplyHandle reply) {
                    reply.send(std::move(payload), nullptr);
                    return std::shared_ptr<progress::Progress>();
                }));
            connection->resume();
            accepted->put(connection);
            return true;
        });
        listener->resume();
        RawSocket peer(directory.socketDirectory() / "com.brivel.test-pieces.sock");

        for (std::uint64_t call = 1; call <= 2; ++call) {
            // A different letter per call, so a reply to the wrong call would show.
            std::string payload(payloadBytes, static_cast<char>('a' + call));
            auto request = detail::encodeCallFrame(call, Selector("echo"), bytes(payload));
            // A reader thread: a large reply must not fill the socket while
            // this thread is still writing the large request.
            std::optional<detail::Frame> frame;
            std::string failure;
            // The reader starts before the first write, since a large reply may come back while
            // the request is still being written.
            std::thread reader([&] {
                try {
                    frame.emplace(peer.readFrame());
                } catch (const std::exception& error) {
                    failure = error.what();
                }
            });
            for (std::size_t offset = 0; offset < request.size(); offset += pieceBytes) {
                auto end = std::min(request.size(), offset + pieceBytes);
                peer.write({ request.begin() + static_cast<std::ptrdiff_t>(offset),
                    request.begin() + static_cast<std::ptrdiff_t>(end) });
                // Tiny pieces are paced 200 µs apart, so each one is likely read before the next
                // arrives.
                if (pieceBytes < 16)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            reader.join();
            ASSERT_TRUE(frame) << failure;
            ASSERT_TRUE(std::holds_alternative<detail::ReplyFrame>(*frame));
            const auto& reply = std::get<detail::ReplyFrame>(*frame);
            EXPECT_EQ(reply.callIdentifier, call);
            ASSERT_TRUE(reply.data);
            EXPECT_TRUE(text(*reply.data) == payload);
        }
        // Each case ends its listener before its temporary directory goes away.
        listener->invalidate();
    }
}

TEST(Connection, InterruptsWhenTheServerSendsGarbage)
{
    TemporaryRuntimeDirectory directory;
    // A plain socket serves as the service, so the test decides every byte the client receives.
    int server = listenAsService(directory, "com.brivel.test-fake");
    ASSERT_GE(server, 0);

    auto client = Connection::create("com.brivel.test-fake");
    auto interruptions = makeCounter();
    client->setInterruptionHandler(counting(interruptions));
    Mailbox<CallResult> outcome;
    client->remoteObjectProxy().call("echo", {}, [&](CallResult result) { outcome.put(std::move(result)); });
    client->resume();
    // Blocks until the resumed client connects.
    int accepted = ::accept(server, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    // Just a header claiming 0xffffffff bytes. That alone is past the frame limit, so no body is
    // needed.
    auto garbage = frame(0xffffffff, {});
    ASSERT_EQ(::send(accepted, garbage.data(), garbage.size(), MSG_NOSIGNAL), 4);

    auto result = outcome.take();
    ASSERT_TRUE(result);
    ASSERT_TRUE(std::holds_alternative<DroppedReply>(*result));
    // The bad header drops the waiting call with protocolViolation and interrupts the client
    // rather than invalidating it.
    EXPECT_TRUE(isXPCError(*std::get<DroppedReply>(*result).reason, XPCErrorCode::protocolViolation));
    EXPECT_TRUE(eventually([&] { return interruptions->load() == 1; }));
    ::close(accepted);
    ::close(server);
}

// Regression: a connection ended by its owner on another thread (a client
// replacing it with a new one) while its strand was taking in the answer to a
// waiting call reported the answer as a protocol violation: "disconnecting a
// misbehaving peer: ... an answer to call 1, which is not waiting". The ending
// had already taken the call to drop it. A large answer keeps the strand
// busy decoding it for a few milliseconds after its last byte is read, and
// the connection is ended then.
TEST(Connection, AnAnswerArrivingAsTheConnectionIsEndedIsNoProtocolViolation)
{
    TemporaryRuntimeDirectory directory;
    int server = listenAsService(directory, "com.brivel.test-ending");
    ASSERT_GE(server, 0);

    // Returns as soon as the other side has read everything sent on
    // `socket`; false when that takes past the deadline.
    auto readToTheEnd = [](int socket) {
        // SIOCOUTQ gives the bytes still queued on this socket that the peer has not yet read. The
        // loop polls without sleeping until that reaches 0 or kDeadline passes.
        auto deadline = std::chrono::steady_clock::now() + kDeadline;
        for (;;) {
            int unread = 0;
            if (::ioctl(socket, SIOCOUTQ, &unread) != 0)
                return false;
            if (unread == 0)
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
        }
    };
    // Close to the largest frame allowed, so that decoding it takes long enough for the ending to
    // land inside it.
    auto answer = detail::encodeReplyFrame(1, foundation::Data(detail::kMaximumFrameLength - 64, 'a'), nullptr);
    // The ending comes this long after the answer's last byte was read: long
    // enough for the strand to be past its check for an ended connection,
    // and inside the decoding.
    for (auto delay : { 100, 300, 1000, 3000 }) {
        SCOPED_TRACE(delay);
        auto log = std::make_shared<LogCapture>();
        auto client = Connection::create("com.brivel.test-ending");
        client->setLogger(log->logger());
        auto interruptions = makeCounter();
        client->setInterruptionHandler(counting(interruptions));
        auto outcome = std::make_shared<Mailbox<CallResult>>();
        client->remoteObjectProxy().call("echo", {}, [outcome](CallResult result) { outcome->put(std::move(result)); });
        client->resume();
        // RawSocket takes over the accepted descriptor. Its validity is checked on the next line.
        RawSocket peer(::accept4(server, nullptr, nullptr, SOCK_CLOEXEC));
        ASSERT_GE(peer.descriptor, 0);
        auto call = peer.readFrame();
        ASSERT_TRUE(std::holds_alternative<detail::CallFrame>(call));
        ASSERT_EQ(std::get<detail::CallFrame>(call).callIdentifier, 1u);

        // Everything but the last byte, then the last byte alone, each waited on until read, so
        // the moment the answer is complete is known closely.
        peer.write({ answer.begin(), answer.end() - 1 });
        ASSERT_TRUE(readToTheEnd(peer.descriptor));
        peer.write({ answer.end() - 1, answer.end() });
        ASSERT_TRUE(readToTheEnd(peer.descriptor));
        // From 100 µs to 3 ms after the last byte was read, so that several points inside the
        // decoding are tried.
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
        client->invalidate();

        // Either a reply or a dropped reply will do. What matters is that no protocol violation is
        // logged and no interruption reported.
        ASSERT_TRUE(outcome->take());
        EXPECT_EQ(log->messagesContaining("misbehaving").size(), 0u);
        EXPECT_EQ(interruptions->load(), 0);
    }
    ::close(server);
}
