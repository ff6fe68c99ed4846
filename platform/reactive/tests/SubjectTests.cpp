#include "Recorder.h"

#include "platform/reactive/Publisher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

using namespace platform::reactive;

namespace {

struct Record {
    std::vector<int> values;
    int finished = 0;
    std::vector<Problem> failures;
};

template<class P>
AnyCancellable record(const P& publisher, Record& into)
{
    return publisher.sink(
        [&into](const auto& completion) {
            if (completion.isFinished())
                ++into.finished;
            else if constexpr (std::is_same_v<std::decay_t<decltype(completion.error())>, Problem>)
                into.failures.push_back(completion.error());
        },
        [&into](int value) { into.values.push_back(value); });
}

} // namespace

TEST(PassthroughSubject, DeliversToSubscribersInSubscriptionOrderAndDropsValuesWithoutThem)
{
    PassthroughSubject<int> subject;
    subject.send(0);
    std::vector<std::string> order;
    auto first = subject.sink([&](int value) { order.push_back("first " + std::to_string(value)); });
    auto second = subject.sink([&](int value) { order.push_back("second " + std::to_string(value)); });
    subject.send(1);
    subject.send(2);
    EXPECT_EQ(order, (std::vector<std::string> { "first 1", "second 1", "first 2", "second 2" }));
}

TEST(PassthroughSubject, ReplaysItsCompletionToLateSubscribersAndSendsNothingAfterIt)
{
    struct Case {
        const char* name;
        std::optional<Problem> failure;
    };
    for (const Case& c : { Case { "finished", std::nullopt }, Case { "failed", Problem::broken } }) {
        SCOPED_TRACE(c.name);
        PassthroughSubject<int, Problem> subject;
        Record early;
        auto earlyWatch = record(subject, early);
        subject.send(1);
        subject.send(c.failure ? Completion<Problem>::failure(*c.failure) : Completion<Problem>::finished());
        subject.send(2);
        subject.send(Completion<Problem>::finished());

        Record late;
        auto lateWatch = record(subject, late);
        EXPECT_EQ(early.values, (std::vector<int> { 1 }));
        EXPECT_TRUE(late.values.empty());
        for (const Record* r : { &early, &late }) {
            EXPECT_EQ(r->finished, c.failure ? 0 : 1);
            EXPECT_EQ(r->failures.size(), c.failure ? 1u : 0u);
        }
    }
}

TEST(CurrentValueSubject, GivesNewSubscribersTheCurrentValueAtOnce)
{
    CurrentValueSubject<std::optional<int>> pid { std::nullopt };
    std::vector<std::optional<int>> seen;
    auto watch = pid.sink([&](const std::optional<int>& value) { seen.push_back(value); });
    pid.send(42);
    EXPECT_EQ(pid.value(), 42);
    std::vector<std::optional<int>> later;
    auto laterWatch = pid.sink([&](const std::optional<int>& value) { later.push_back(value); });
    EXPECT_EQ(seen, (std::vector<std::optional<int>> { std::nullopt, 42 }));
    EXPECT_EQ(later, (std::vector<std::optional<int>> { 42 }));
}

TEST(PassthroughSubject, LetsASubscriberSubscribeCancelAndSendDuringADelivery)
{
    PassthroughSubject<int> subject;
    std::vector<std::string> order;
    AnyCancellable third;
    AnyCancellable second;
    auto first = subject.sink([&](int value) {
        order.push_back("first " + std::to_string(value));
        if (value == 1) {
            // Joins now: gets the next value, not this one.
            third = subject.sink([&](int v) { order.push_back("third " + std::to_string(v)); });
            // Leaves now: does not get this value any more.
            second.cancel();
            // Nested: delivered at once, depth first, without deadlock.
            subject.send(2);
        }
    });
    second = subject.sink([&](int value) { order.push_back("second " + std::to_string(value)); });
    subject.send(1);
    subject.send(3);
    EXPECT_EQ(order,
        (std::vector<std::string> { "first 1", "first 2", "third 2", "first 3", "third 3" }));
}

// Regression: a sink whose closure destroys its own cancellable, or the last
// handle of the subject, must not be destroyed while its closure runs.
TEST(PassthroughSubject, SurvivesASubscriberThatDropsItsSubscriptionAndTheSubjectInsideADelivery)
{
    auto subject = std::make_unique<PassthroughSubject<int>>();
    std::unordered_set<AnyCancellable> cancellables;
    std::vector<int> seen;
    subject->sink([&](int value) {
        seen.push_back(value);
        cancellables.clear();
        subject.reset();
        seen.push_back(-value);
    }).store(cancellables);
    auto keep = *subject;
    keep.send(1);
    keep.send(2);
    EXPECT_EQ(seen, (std::vector<int> { 1, -1 }));
}

TEST(PassthroughSubject, DeliversNoValueOnceCancelReturnsOnAnotherThread)
{
    for (int round = 0; round < 20; ++round) {
        PassthroughSubject<int> subject;
        std::atomic<bool> cancelled { false };
        std::atomic<int> lateDeliveries { 0 };
        std::atomic<int> delivered { 0 };
        auto watch = subject.sink([&](int) {
            if (cancelled.load())
                ++lateDeliveries;
            std::this_thread::yield();
            ++delivered;
        });
        std::atomic<bool> stop { false };
        std::thread sender([&] {
            while (!stop.load())
                subject.send(1);
        });
        while (delivered.load() < 10)
            std::this_thread::yield();
        watch.cancel();
        cancelled.store(true);
        const int atCancel = delivered.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        stop.store(true);
        sender.join();
        EXPECT_EQ(lateDeliveries.load(), 0);
        EXPECT_EQ(delivered.load(), atCancel) << "a delivery in progress is waited for by cancel()";
    }
}

TEST(PassthroughSubject, DeliversSendsFromSeveralThreadsOneAtATimeInEachThreadsOrder)
{
    PassthroughSubject<std::pair<int, int>> subject;
    constexpr int kThreads = 4;
    constexpr int kValues = 2000;
    std::atomic<int> inside { 0 };
    std::atomic<int> overlaps { 0 };
    std::vector<int> next(kThreads, 0);
    int outOfOrder = 0;
    auto watch = subject.sink([&](const std::pair<int, int>& value) {
        if (inside.fetch_add(1) != 0)
            ++overlaps;
        if (next[value.first]++ != value.second)
            ++outOfOrder;
        inside.fetch_sub(1);
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kValues; ++i)
                subject.send({ t, i });
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(outOfOrder, 0);
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(next[t], kValues);
}

TEST(AnyCancellable, CancelsWhenDestroyedReplacedOrClearedFromASet)
{
    PassthroughSubject<int> subject;
    int a = 0, b = 0, c = 0;
    {
        auto watch = subject.sink([&](int) { ++a; });
        subject.send(1);
    }
    AnyCancellable replaced = subject.sink([&](int) { ++b; });
    subject.send(2);
    replaced = AnyCancellable();
    std::unordered_set<AnyCancellable> set;
    subject.sink([&](int) { ++c; }).store(set);
    subject.send(3);
    set.clear();
    subject.send(4);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(c, 1);
}

TEST(AnyCancellable, ReleasesTheSubscriberAndWhatItsClosuresHold)
{
    PassthroughSubject<int> subject;
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> weak = held;
    auto watch = subject.sink([held = std::move(held)](int value) { *held = value; });
    subject.send(5);
    EXPECT_FALSE(weak.expired());
    watch.cancel();
    EXPECT_TRUE(weak.expired());
}

// Regression: a cancel made inside a delivery used to wait for the other
// source's lock, so two threads delivering into each other's cancels
// deadlocked.
TEST(PassthroughSubject, CancelsInsideDeliveriesOnTwoThreadsDoNotDeadlock)
{
    for (int round = 0; round < 200; ++round) {
        PassthroughSubject<int> first, second;
        std::atomic<int> latecomers { 0 };
        auto watchFirst = first.sink([&](int value) { latecomers += value == 2; });
        auto watchSecond = second.sink([&](int value) { latecomers += value == 2; });
        // Each cancels the other source's watcher from inside its own
        // source's delivery.
        auto cancelSecond = first.sink([&](int) { watchSecond.cancel(); });
        auto cancelFirst = second.sink([&](int) { watchFirst.cancel(); });
        std::atomic<bool> go { false };
        std::thread a([&] {
            while (!go.load()) { }
            first.send(1);
        });
        std::thread b([&] {
            while (!go.load()) { }
            second.send(1);
        });
        go.store(true);
        a.join();
        b.join();
        first.send(2);
        second.send(2);
        EXPECT_EQ(latecomers.load(), 0);
    }
}
