#include "IPCCore/model/ThreadSafe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

using IPCCore::ThreadSafe;
using namespace std::chrono_literals;

namespace {

// Generous: machines are shared and may have two cores.
constexpr auto kPatience = 20s;

// A one-shot signal that a test waits for with a bound.
class Signal {
public:
    void raise() { m_promise.set_value(); }
    bool waitFor() { return m_future.wait_for(kPatience) == std::future_status::ready; }

private:
    std::promise<void> m_promise;
    std::shared_future<void> m_future = m_promise.get_future().share();
};

struct NSMapTable {
    static constexpr std::string_view typeName = "Foundation.NSMapTable";
};

template<typename Progress>
struct RequestProgressEvent {
    static std::string typeName() { return platform::foundation::genericTypeName<Progress>("IPCCore.RequestProgressEvent"); }
};

} // namespace

TEST(ThreadSafe, LabelsItsQueueWithTheShortNameOfTheValueType)
{
    EXPECT_EQ(ThreadSafe<std::shared_ptr<NSMapTable>>::create(nullptr)->label(), "com.ipccore.thread-safe.NSMapTable");
    EXPECT_EQ(ThreadSafe<RequestProgressEvent<std::int64_t>>::create({})->label(),
        "com.ipccore.thread-safe.RequestProgressEvent<Int>");
}

TEST(ThreadSafe, MutateReturnsBeforeItsBodyRunsAndALaterReadSeesTheChange)
{
    auto guarded = ThreadSafe<int>::create(0);
    Signal readerInside, releaseReader;
    // A read in progress keeps the barrier from running, so the order is fixed.
    std::thread reader([&] {
        guarded->read([&](const int&) {
            readerInside.raise();
            releaseReader.waitFor();
        });
    });
    ASSERT_TRUE(readerInside.waitFor());

    std::atomic<bool> ran = false;
    guarded->mutate([&](int& value) {
        value = 42;
        ran = true;
    });
    EXPECT_FALSE(ran);

    releaseReader.raise();
    EXPECT_EQ(guarded->read([](const int& value) { return value; }), 42);
    EXPECT_TRUE(ran);
    reader.join();
}

TEST(ThreadSafe, RunsReadsBesideEachOther)
{
    auto guarded = ThreadSafe<int>::create(1);
    Signal firstInside, secondInside;
    std::thread first([&] {
        guarded->read([&](const int&) {
            firstInside.raise();
            EXPECT_TRUE(secondInside.waitFor());
        });
    });
    std::thread second([&] {
        guarded->read([&](const int&) {
            secondInside.raise();
            EXPECT_TRUE(firstInside.waitFor());
        });
    });
    first.join();
    second.join();
}

TEST(ThreadSafe, RunsChangesInOrderAndNeverBesideReadsUnderContention)
{
    struct Pair {
        long first = 0;
        long second = 0;
        std::vector<int> order;
    };
    auto guarded = ThreadSafe<Pair>::create({});
    static constexpr int kWriters = 3;
    static constexpr int kChanges = 2000;
    std::atomic<bool> torn = false;
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < kChanges; ++i) {
                guarded->mutate([w, i](Pair& pair) {
                    ++pair.first;
                    ++pair.second;
                    pair.order.push_back(w * kChanges + i);
                });
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < kChanges; ++i) {
            guarded->read([&](const Pair& pair) {
                if (pair.first != pair.second)
                    torn = true;
            });
        }
    });
    for (auto& thread : threads)
        thread.join();

    auto finalPair = guarded->mutateSync([](Pair& pair) { return pair; });
    EXPECT_FALSE(torn);
    EXPECT_EQ(finalPair.first, kWriters * kChanges);
    // Each writer's changes ran in the order it submitted them.
    std::vector<int> next(kWriters, 0);
    for (int entry : finalPair.order) {
        int writer = entry / kChanges;
        EXPECT_EQ(entry % kChanges, next[writer]);
        next[writer] = entry % kChanges + 1;
    }
}

// Regression: a read nested in a body of the same value, or behind a queued
// change, waited for itself.
TEST(ThreadSafe, ReadsInsideBodiesOfTheSameValueDoNotDeadlock)
{
    auto guarded = ThreadSafe<int>::create(1);
    Signal outerInside, changeQueued;
    std::promise<int> nested;
    std::thread reader([&] {
        guarded->read([&](const int&) {
            outerInside.raise();
            changeQueued.waitFor();
            nested.set_value(guarded->read([](const int& value) { return value; }));
        });
    });
    ASSERT_TRUE(outerInside.waitFor());
    guarded->mutate([](int& value) { value = 2; });
    changeQueued.raise();
    auto result = nested.get_future();
    ASSERT_EQ(result.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(result.get(), 1);
    reader.join();

    std::promise<int> insideChange;
    guarded->mutate([&](int& value) {
        value = 3;
        insideChange.set_value(guarded->read([](const int& current) { return current; }));
    });
    auto seen = insideChange.get_future();
    ASSERT_EQ(seen.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(seen.get(), 3);
    EXPECT_EQ(guarded->mutateSync([&](int& value) { return guarded->mutateSync([](int& inner) { return inner; }) + value; }), 6);
}

TEST(ThreadSafe, MutateSyncRunsAfterEarlierChangesAndReturnsItsResult)
{
    auto registry = ThreadSafe<std::map<std::string, int>>::create({});
    registry->mutate([](auto& table) { table["a"] = 1; });
    auto created = registry->mutateSync([](auto& table) { return table.try_emplace("a", 2).second; });
    EXPECT_FALSE(created);
    EXPECT_EQ(registry->read([](const auto& table) { return table.at("a"); }), 1);
    EXPECT_THROW(registry->mutateSync([](auto&) -> int { throw std::runtime_error("lookup failed"); }),
        std::runtime_error);
    EXPECT_THROW(registry->read([](const auto&) -> int { throw std::runtime_error("read failed"); }), std::runtime_error);
    // Both failures released the queue.
    registry->mutate([](auto& table) { table["b"] = 2; });
    EXPECT_EQ(registry->read([](const auto& table) { return table.size(); }), 2u);
}

TEST(ThreadSafe, KeepsItselfAliveUntilQueuedChangesHaveRun)
{
    // Records the change as 1 and its own end as 2; moved-from probes record nothing.
    struct Probe {
        std::shared_ptr<std::atomic<int>> events;
        explicit Probe(std::shared_ptr<std::atomic<int>> sink)
            : events(std::move(sink))
        {
        }
        Probe(Probe&& other) noexcept = default;
        ~Probe()
        {
            if (events)
                *events = *events * 10 + 2;
        }
    };
    auto events = std::make_shared<std::atomic<int>>(0);
    auto guarded = ThreadSafe<Probe>::create(Probe { events });
    guarded->mutate([](Probe& probe) { *probe.events = *probe.events * 10 + 1; });
    guarded.reset();
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (*events != 12 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(*events, 12);
}

TEST(ThreadSafeDeathTest, AbortsWhenMutateSyncIsCalledInsideAReadOfTheSameValue)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto guarded = ThreadSafe<int>::create(0);
    EXPECT_DEATH(guarded->read([&](const int&) { guarded->mutateSync([](int&) {}); }), "wait for itself");
}
