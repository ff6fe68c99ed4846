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

enum class Problem { broken };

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
