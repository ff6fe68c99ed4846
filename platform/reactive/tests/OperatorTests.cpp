#include "Recorder.h"

#include "platform/reactive/Publisher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <thread>
#include <vector>

using namespace platform::reactive;

namespace {

// A thread that sends on `subject` until `stop`.
std::thread sendUntil(const PassthroughSubject<int>& subject, const std::atomic<bool>& stop)
{
    return std::thread([&subject, &stop] {
        while (!stop.load())
            subject.send(1);
    });
}
} // namespace

TEST(Operators, TransformAndSelectInsideTheSourcesDelivery)
{
    PassthroughSubject<int> subject;
    Recording<std::string, Never> mapped;
    Recording<int, Never> filtered, compacted, dropped;
    auto a = recordInto(subject.map([](int v) { return std::to_string(v * 10); }), mapped);
    auto b = recordInto(subject.filter([](int v) { return v % 2 == 1; }), filtered);
    auto c = recordInto(
        subject.compactMap([](int v) { return v > 1 ? std::optional<int>(v) : std::nullopt; }), compacted);
    auto d = recordInto(subject.dropFirst(2), dropped);
    for (int v : { 1, 2, 3 })
        subject.send(v);
    subject.send(Completion<Never>::finished());

    EXPECT_EQ(mapped.values, (std::vector<std::string> { "10", "20", "30" }));
    EXPECT_EQ(filtered.values, (std::vector<int> { 1, 3 }));
    EXPECT_EQ(compacted.values, (std::vector<int> { 2, 3 }));
    EXPECT_EQ(dropped.values, (std::vector<int> { 3 }));
    for (auto* finished : { &mapped.finished, &filtered.finished, &compacted.finished, &dropped.finished })
        EXPECT_EQ(*finished, 1);
}

TEST(Operators, TryMapEndsWithTheThrownErrorAndCancelsTheSource)
{
    PassthroughSubject<int> subject;
    Recording<int, AnyError> recording;
    auto watch = recordInto(subject.tryMap([](int v) {
        if (v == 2)
            throw std::runtime_error("process not found");
        return v;
    }),
        recording);
    subject.send(1);
    subject.send(2);
    subject.send(3);
    EXPECT_EQ(recording.values, (std::vector<int> { 1 }));
    ASSERT_EQ(recording.failures.size(), 1u);
    EXPECT_THROW(std::rethrow_exception(recording.failures[0]), std::runtime_error);
}

TEST(Operators, OneShotSourcesDeliverInsideSubscribe)
{
    Recording<int, Never> just;
    Recording<int, Problem> empty, fail;
    Recording<int, Never> never;
    auto a = recordInto(Just<int>(7), just);
    auto b = recordInto(Empty<int, Problem>(), empty);
    auto c = recordInto(Fail<int, Problem>(Problem::gone), fail);
    auto d = recordInto(Empty<int, Never>(Empty<int, Never>::Completes::never), never);
    EXPECT_EQ(just.values, (std::vector<int> { 7 }));
    EXPECT_EQ(just.finished, 1);
    EXPECT_EQ(empty.finished, 1);
    EXPECT_TRUE(empty.values.empty());
    EXPECT_EQ(fail.failures, (std::vector<Problem> { Problem::gone }));
    EXPECT_FALSE(never.ended());
}

TEST(Operators, MergeKeepsArrivalOrderAndFinishesWhenAllHaveFinished)
{
    PassthroughSubject<int> a, b, c, d;
    Recording<int, Never> recording;
    auto watch = recordInto(Just<int>(0).merge(a, b, c).merge(d), recording);
    b.send(1);
    a.send(2);
    d.send(3);
    c.send(4);
    for (auto* subject : { &a, &b, &c })
        subject->send(Completion<Never>::finished());
    EXPECT_EQ(recording.finished, 0) << "one source is still open";
    d.send(5);
    d.send(Completion<Never>::finished());
    EXPECT_EQ(recording.values, (std::vector<int> { 0, 1, 2, 3, 4, 5 }));
    EXPECT_EQ(recording.finished, 1);
}

TEST(Operators, MergeFailsWithTheFirstFailureAndCancelsTheOthers)
{
    PassthroughSubject<int, Problem> a, b;
    Recording<int, Problem> recording;
    auto watch = recordInto(a.merge(b), recording);
    a.send(Completion<Problem>::failure(Problem::broken));
    b.send(1);
    b.send(Completion<Problem>::failure(Problem::gone));
    EXPECT_TRUE(recording.values.empty());
    EXPECT_EQ(recording.failures, (std::vector<Problem> { Problem::broken }));
}

TEST(Operators, CombineLatestPairsTheLatestOnceBothHaveAValue)
{
    CurrentValueSubject<std::optional<int>> pid { std::nullopt };
    PassthroughSubject<bool> trusted;
    Recording<std::pair<std::optional<int>, bool>, Never> recording;
    auto watch = recordInto(pid.combineLatest(Just<bool>(false).merge(trusted)), recording);
    pid.send(7);
    trusted.send(true);
    trusted.send(true);
    using Pair = std::pair<std::optional<int>, bool>;
    EXPECT_EQ(recording.values,
        (std::vector<Pair> { { std::nullopt, false }, { 7, false }, { 7, true }, { 7, true } }));
    pid.send(Completion<Never>::finished());
    EXPECT_EQ(recording.finished, 0) << "finishes only once both have";
    trusted.send(Completion<Never>::finished());
    EXPECT_EQ(recording.finished, 1);
}

TEST(Operators, ZipWithDropFirstFormsTransitionsOfOneStream)
{
    // Transitions (previous, current) of a stream, the first from "absent".
    PassthroughSubject<std::optional<int>> windows;
    auto current = Just<std::optional<int>>(1).merge(windows);
    auto previous = Just<std::optional<int>>(std::nullopt).merge(current);
    Recording<std::pair<std::optional<int>, std::optional<int>>, Never> transitions;
    auto watch = recordInto(previous.zip(current), transitions);
    windows.send(2);
    windows.send(std::nullopt);
    using T = std::pair<std::optional<int>, std::optional<int>>;
    EXPECT_EQ(transitions.values, (std::vector<T> { { std::nullopt, 1 }, { 1, 2 }, { 2, std::nullopt } }));

    Recording<std::pair<std::optional<int>, std::optional<int>>, Never> shifted;
    auto again = recordInto(current.zip(current.dropFirst()), shifted);
    windows.send(3);
    EXPECT_EQ(shifted.values, (std::vector<T> { { 1, 3 } }));
}

TEST(Operators, ZipFinishesWhenAFinishedSideHasNothingLeftToPair)
{
    PassthroughSubject<int> a, b;
    Recording<std::pair<int, int>, Never> recording;
    auto watch = recordInto(a.zip(b), recording);
    a.send(1);
    a.send(2);
    a.send(Completion<Never>::finished());
    EXPECT_EQ(recording.finished, 0) << "2 still waits for a partner";
    b.send(10);
    b.send(20);
    EXPECT_EQ(recording.values, (std::vector<std::pair<int, int>> { { 1, 10 }, { 2, 20 } }));
    EXPECT_EQ(recording.finished, 1);
}

TEST(Operators, FlatMapKeepsEveryInnerStreamAndEndsAtTheFirstFailure)
{
    PassthroughSubject<int> source;
    std::vector<PassthroughSubject<std::string, Problem>> inners;
    Recording<std::string, Problem> recording;
    auto watch = recordInto(source.flatMap([&](int n) -> AnyPublisher<std::string, Problem> {
        if (n == 0)
            return Empty<std::string, Problem>().eraseToAnyPublisher();
        inners.emplace_back();
        return Just<std::string>("start " + std::to_string(n))
            .flatMap([](const std::string& s) { return Just<std::string>(s); })
            .catchError([](const Never&) { return Empty<std::string, Problem>(); })
            .merge(Empty<std::string, Problem>())
            .merge(inners.back())
            .eraseToAnyPublisher();
    }),
        recording);
    source.send(0);
    source.send(1);
    source.send(2);
    inners[0].send("a");
    inners[1].send("b");
    inners[0].send("c");
    EXPECT_EQ(recording.values, (std::vector<std::string> { "start 1", "start 2", "a", "b", "c" }));
    inners[1].send(Completion<Problem>::failure(Problem::gone));
    inners[0].send("after");
    EXPECT_EQ(recording.values.size(), 5u);
    EXPECT_EQ(recording.failures, (std::vector<Problem> { Problem::gone }));
}

TEST(Operators, FlatMapFinishesOnceTheSourceAndEveryInnerStreamHave)
{
    PassthroughSubject<int> source;
    PassthroughSubject<int> inner;
    Recording<int, Never> recording;
    auto watch = recordInto(source.flatMap([&](int) { return inner; }), recording);
    source.send(1);
    source.send(Completion<Never>::finished());
    EXPECT_EQ(recording.finished, 0);
    inner.send(5);
    inner.send(Completion<Never>::finished());
    EXPECT_EQ(recording.values, (std::vector<int> { 5 }));
    EXPECT_EQ(recording.finished, 1);
}

TEST(Operators, SwitchToLatestKeepsOnlyTheNewestInnerStreamSubscribed)
{
    PassthroughSubject<int> source;
    std::vector<std::shared_ptr<PassthroughSubject<std::string, Problem>>> inners;
    Recording<std::string, Problem> recording;
    auto watch = recordInto(source
                                .map([&](int n) {
                                    inners.push_back(std::make_shared<PassthroughSubject<std::string, Problem>>());
                                    return Just<std::string>("start " + std::to_string(n))
                                        .catchError([](const Never&) { return Empty<std::string, Problem>(); })
                                        .merge(*inners.back())
                                        .eraseToAnyPublisher();
                                })
                                .switchToLatest(),
        recording);
    source.send(1);
    inners[0]->send("a");
    source.send(2);
    // The first inner stream was cancelled: what it still sends is dropped,
    // and even its failure no longer ends anything.
    inners[0]->send("stale");
    inners[0]->send(Completion<Problem>::failure(Problem::broken));
    inners[1]->send("b");
    EXPECT_EQ(recording.values, (std::vector<std::string> { "start 1", "a", "start 2", "b" }));
    EXPECT_TRUE(recording.failures.empty());

    // Finishing needs the source and the current inner stream.
    source.send(Completion<Never>::finished());
    EXPECT_EQ(recording.finished, 0);
    inners[1]->send(Completion<Problem>::finished());
    EXPECT_EQ(recording.finished, 1);
}

// Replaced inner streams must be released, not merely muted: an observer
// that switches at every focus change would otherwise grow without bound.
TEST(Operators, SwitchToLatestCancelsTheInnerStreamItReplaces)
{
    struct Counted {
        using Output = int;
        using Failure = Never;
        struct Subscription final : Cancellable {
            std::shared_ptr<int> cancels;
            void cancel() override { ++*cancels; }
        };
        std::shared_ptr<int> cancels = std::make_shared<int>(0);
        void subscribe(SubscriberPtr<int, Never> subscriber) const
        {
            auto subscription = std::make_shared<Subscription>();
            subscription->cancels = cancels;
            subscriber->receiveSubscription(subscription);
        }
    };
    PassthroughSubject<int> source;
    std::vector<Counted> inners;
    Recording<int, Never> recording;
    auto watch = recordInto(source
                                .map([&](int) {
                                    inners.emplace_back();
                                    return AnyPublisher<int, Never>(inners.back());
                                })
                                .switchToLatest(),
        recording);
    source.send(1);
    source.send(2);
    source.send(3);
    ASSERT_EQ(inners.size(), 3u);
    EXPECT_EQ(*inners[0].cancels, 1);
    EXPECT_EQ(*inners[1].cancels, 1);
    EXPECT_EQ(*inners[2].cancels, 0);
    watch.cancel();
    EXPECT_EQ(*inners[2].cancels, 1);
}

TEST(Operators, SwitchToLatestEndsAtTheCurrentInnerStreamsFailure)
{
    PassthroughSubject<int> source;
    PassthroughSubject<int, Problem> inner;
    Recording<int, Problem> recording;
    auto watch = recordInto(source.map([&](int) { return inner; }).switchToLatest(), recording);
    source.send(1);
    inner.send(7);
    inner.send(Completion<Problem>::failure(Problem::gone));
    source.send(2);
    inner.send(8);
    EXPECT_EQ(recording.values, (std::vector<int> { 7 }));
    EXPECT_EQ(recording.failures, (std::vector<Problem> { Problem::gone }));
}

TEST(Operators, CatchGoesOnWithTheReplacement)
{
    struct Case {
        const char* name;
        bool replaceWithFailure;
        std::vector<int> values;
        int finished;
        std::vector<Problem> failures;
    };
    const std::vector<Case> cases {
        { "empty", false, { 1 }, 1, {} },
        { "fail", true, { 1 }, 0, { Problem::gone } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PassthroughSubject<int, AnyError> source;
        Recording<int, Problem> recording;
        auto watch = recordInto(source.catchError([&](const AnyError&) -> AnyPublisher<int, Problem> {
            if (c.replaceWithFailure)
                return Fail<int, Problem>(Problem::gone).eraseToAnyPublisher();
            return Empty<int, Problem>().eraseToAnyPublisher();
        }),
            recording);
        source.send(1);
        source.send(Completion<AnyError>::failure(std::make_exception_ptr(std::runtime_error("x"))));
        source.send(2);
        EXPECT_EQ(recording.values, c.values);
        EXPECT_EQ(recording.finished, c.finished);
        EXPECT_EQ(recording.failures, c.failures);
    }
}

TEST(Future, SettlesOnceAndReplaysToLateSubscribers)
{
    std::optional<Future<int, Problem>::Promise> promise;
    Future<int, Problem> future([&](auto p) { promise = p; });
    Recording<int, Problem> early, late;
    auto a = recordInto(future, early);
    EXPECT_FALSE(early.ended());
    (*promise)(42);
    promise->fail(Problem::broken);
    (*promise)(43);
    auto b = recordInto(future, late);
    for (const auto* r : { &early, &late }) {
        EXPECT_EQ(r->values, (std::vector<int> { 42 }));
        EXPECT_EQ(r->finished, 1);
        EXPECT_TRUE(r->failures.empty());
    }
}

TEST(Future, NeverSettledDeliversNothingUntilCancelled)
{
    Future<int, Never> future([](auto) {});
    Recording<int, Never> recording;
    auto watch = recordInto(future, recording);
    watch.cancel();
    EXPECT_FALSE(recording.ended());
}

namespace {
// A publisher that is an object with identity, like an observer wrapper.
class Wrapper : public PublisherOperators<Wrapper> {
public:
    using Output = int;
    using Failure = Problem;
    Wrapper() = default;
    Wrapper(const Wrapper&) = delete;
    void subscribe(SubscriberPtr<int, Problem> subscriber) const { subject.subscribe(std::move(subscriber)); }
    PassthroughSubject<int, Problem> subject;
};
} // namespace

TEST(AnyPublisher, WrapsAnObjectThroughASharedPointerAndKeepsItAlive)
{
    auto object = std::make_shared<Wrapper>();
    std::weak_ptr<Wrapper> weak = object;
    auto subject = object->subject;
    AnyPublisher<int, Problem> erased(std::move(object));
    Recording<int, Problem> recording;
    auto watch = recordInto(erased.filter([](int v) { return v > 0; }), recording);
    EXPECT_FALSE(weak.expired());
    subject.send(1);
    EXPECT_EQ(recording.values, (std::vector<int> { 1 }));
    erased = AnyPublisher<int, Problem>(Empty<int, Problem>());
    EXPECT_TRUE(weak.expired());
}

TEST(Operators, MergePassesOnSendsFromTwoThreadsOneAtATimeAndNothingAfterACancel)
{
    PassthroughSubject<int> a, b;
    std::atomic<int> inside { 0 }, overlaps { 0 }, late { 0 }, count { 0 };
    std::atomic<bool> cancelled { false };
    auto watch = a.merge(b).map([](int v) { return v; }).sink([&](int) {
        if (inside.fetch_add(1) != 0)
            ++overlaps;
        if (cancelled.load())
            ++late;
        ++count;
        inside.fetch_sub(1);
    });
    std::atomic<bool> stop { false };
    std::thread first = sendUntil(a, stop), second = sendUntil(b, stop);
    while (count.load() < 1000)
        std::this_thread::yield();
    watch.cancel();
    cancelled.store(true);
    stop.store(true);
    first.join();
    second.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(late.load(), 0);
}

// A cancel spreads upstream from whichever thread ends the delivery in
// progress, one that still holds its own source's lock; the cancel of the
// other source then cannot wait for that source's sender, which may just be
// letting go. The cancelled subscription must still be released: nothing
// sends again here to tidy up later.
TEST(Operators, CancelAcrossSourcesDeliveringOnTwoThreadsReleasesEveryUpstream)
{
    for (int round = 0; round < 300; ++round) {
        PassthroughSubject<int> a, b;
        auto held = std::make_shared<int>(0);
        std::weak_ptr<int> released = held;
        std::atomic<int> count { 0 };
        auto watch = a.merge(b.filter([held = std::move(held)](int) { return true; }))
                         .combineLatest(b)
                         .sink([&](const std::pair<int, int>&) { ++count; });
        b.send(0);
        std::atomic<bool> stop { false };
        std::thread first = sendUntil(a, stop), second = sendUntil(b, stop);
        while (count.load() < 20)
            std::this_thread::yield();
        watch.cancel();
        stop.store(true);
        first.join();
        second.join();
        ASSERT_TRUE(released.expired()) << "round " << round;
    }
}

TEST(Future, SettledOnAnotherThreadReachesEverySubscriberOnce)
{
    for (int round = 0; round < 50; ++round) {
        std::optional<Future<int, Never>::Promise> promise;
        Future<int, Never> future([&](auto p) { promise = p; });
        std::atomic<int> values { 0 }, finished { 0 };
        std::vector<AnyCancellable> watches;
        std::thread settler([&] { (*promise)(1); });
        for (int i = 0; i < 20; ++i)
            watches.push_back(future.sink([&](const Completion<Never>&) { ++finished; }, [&](int) { ++values; }));
        settler.join();
        EXPECT_EQ(values.load(), 20);
        EXPECT_EQ(finished.load(), 20);
    }
}
