#include "IPCCore/connection/client/detail/ConnectionStateMachine.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

using IPCCore::detail::ConnectionStateMachine;
using Phase = ConnectionStateMachine::Phase;

namespace {

// The client's connection as its tasks and handlers drive it: every event that
// can happen next, in whichever order the threads deliver them.
struct Model {
    using Generation = ConnectionStateMachine::Generation;
    using Retry = ConnectionStateMachine::RetryIdentifier;

    ConnectionStateMachine machine;
    std::set<Generation> ended; // connections whose end was reported
    std::set<Generation> awaitingAnswer; // handshakes sent, not answered, connection not ended
    std::set<Generation> answered; // handshakes answered, subscriptions being announced
    std::set<Retry> scheduled; // retry tasks that will still run (cancelled ones may run too)
    int starts = 0;
    int announcements = 0;
    std::vector<std::string> trace;

    void start()
    {
        ++starts;
        attempt(machine.beginAttempt());
        trace.push_back("start");
    }
    void attempt(Generation generation) { awaitingAnswer.insert(generation); }
    void answer(Generation generation)
    {
        // The transport drops a connection's pending replies before it
        // reports its end, so an answer never comes after the end.
        awaitingAnswer.erase(generation);
        if (machine.handshakeAnswered(generation))
            answered.insert(generation);
        trace.push_back("answer " + std::to_string(generation));
    }
    void establish(Generation generation)
    {
        // The step after announcing the subscriptions may come after the
        // connection's end was reported: the fault this machine guards.
        answered.erase(generation);
        machine.establish(generation);
        trace.push_back("establish " + std::to_string(generation));
    }
    void end(Generation generation)
    {
        ended.insert(generation);
        awaitingAnswer.erase(generation);
        if (auto retry = machine.connectionEnded(generation))
            scheduled.insert(*retry);
        trace.push_back("end " + std::to_string(generation));
    }
    void announce()
    {
        ++announcements;
        if (auto retry = machine.serverStarted())
            scheduled.insert(*retry);
        trace.push_back("announce");
    }
    void fire(Retry retry)
    {
        scheduled.erase(retry);
        if (auto generation = machine.takeDueRetry(retry))
            attempt(*generation);
        trace.push_back("retry " + std::to_string(retry));
    }

    // Every event that can come next.
    std::vector<std::function<void(Model&)>> nextEvents() const
    {
        std::vector<std::function<void(Model&)>> events;
        if (starts < 2)
            events.push_back([](Model& model) { model.start(); });
        if (announcements < 2)
            events.push_back([](Model& model) { model.announce(); });
        for (auto generation : awaitingAnswer)
            events.push_back([generation](Model& model) { model.answer(generation); });
        for (auto generation : answered)
            events.push_back([generation](Model& model) { model.establish(generation); });
        for (Generation generation = 1; generation <= machine.current(); ++generation) {
            if (!ended.contains(generation))
                events.push_back([generation](Model& model) { model.end(generation); });
        }
        for (auto retry : scheduled)
            events.push_back([retry](Model& model) { model.fire(retry); });
        return events;
    }

    std::string describe() const
    {
        std::string text;
        for (const auto& step : trace)
            text += step + "; ";
        return text + "-> " + std::string(ConnectionStateMachine::name(machine.phase()));
    }

    // The server stays up from now on: nothing more ends unless
    // `connectionsAlreadyDead`, when every connection made so far is
    // reported ended first. Runs what is pending until nothing is left.
    void recover(bool connectionsAlreadyDead)
    {
        if (connectionsAlreadyDead) {
            for (Generation generation = 1; generation <= machine.current(); ++generation) {
                if (!ended.contains(generation))
                    end(generation);
            }
        }
        for (int step = 0; step < 100; ++step) {
            if (!answered.empty())
                establish(*answered.begin());
            else if (!awaitingAnswer.empty())
                answer(*awaitingAnswer.begin());
            else if (!scheduled.empty())
                fire(*scheduled.begin());
            else
                return;
        }
    }
};

void expectInvariants(const Model& model)
{
    const auto& machine = model.machine;
    bool currentEnded = model.ended.contains(machine.current());
    if (machine.isEstablished()) {
        EXPECT_FALSE(currentEnded) << "established on a connection that ended: " << model.describe();
    }
    if (machine.phase() == Phase::lost) {
        ASSERT_TRUE(machine.pendingRetry()) << "lost without a pending retry: " << model.describe();
        EXPECT_TRUE(model.scheduled.contains(*machine.pendingRetry())) << model.describe();
    }
    if (machine.current() != 0 && currentEnded) {
        EXPECT_EQ(machine.phase(), Phase::lost) << model.describe();
    }
}

// Walks every order of up to `depth` events, checking the invariants after
// each step and that the client recovers from where each order leaves it.
void explore(const Model& model, int depth, int& orders)
{
    expectInvariants(model);
    if (::testing::Test::HasFailure())
        return;
    if (depth == 0) {
        ++orders;
        for (bool dead : { false, true }) {
            Model recovering = model;
            recovering.recover(dead);
            EXPECT_TRUE(recovering.machine.isEstablished())
                << "never recovers (connections " << (dead ? "dead" : "alive") << "): " << recovering.describe();
        }
        return;
    }
    for (const auto& event : model.nextEvents()) {
        Model next = model;
        event(next);
        explore(next, depth - 1, orders);
        if (::testing::Test::HasFailure())
            return;
    }
}

// Regression: a handshake's establishing step that ran after the
// connection's end was reported left the client established on a dead
// connection, and a refusal reported before the attempt was recorded left
// it without a retry.
TEST(ConnectionStateMachine, NoOrderOfEventsLeavesItEstablishedOnADeadConnectionOrLostWithoutARetry)
{
    Model model;
    model.start();
    int orders = 0;
    explore(model, 6, orders);
    EXPECT_GT(orders, 1000);
}

TEST(ConnectionStateMachine, EstablishesOnlyAfterTheCurrentConnectionsHandshake)
{
    ConnectionStateMachine machine;
    EXPECT_EQ(machine.phase(), Phase::idle);
    EXPECT_EQ(machine.current(), 0u);
    auto first = machine.beginAttempt();
    auto second = machine.beginAttempt();
    EXPECT_FALSE(machine.handshakeAnswered(first)) << "a replaced attempt's answer counts for nothing";
    EXPECT_FALSE(machine.establish(second)) << "not before its handshake";
    EXPECT_TRUE(machine.handshakeAnswered(second));
    EXPECT_TRUE(machine.acceptsSubscriptions(second));
    EXPECT_FALSE(machine.acceptsSubscriptions(first));
    EXPECT_TRUE(machine.establish(second));
    EXPECT_TRUE(machine.isEstablished());
    EXPECT_FALSE(machine.connectionEnded(first)) << "a replaced connection's end changes nothing";
    EXPECT_TRUE(machine.isEstablished());
}

TEST(ConnectionStateMachine, ALaterLossReplacesThePendingRetry)
{
    ConnectionStateMachine machine;
    auto first = machine.beginAttempt();
    auto firstRetry = machine.connectionEnded(first);
    ASSERT_TRUE(firstRetry);
    EXPECT_FALSE(machine.connectionEnded(first)) << "one connection ends once";
    auto second = machine.beginAttempt();
    auto secondRetry = machine.connectionEnded(second);
    ASSERT_TRUE(secondRetry);

    EXPECT_FALSE(machine.takeDueRetry(*firstRetry));
    EXPECT_EQ(machine.phase(), Phase::lost);
    auto third = machine.takeDueRetry(*secondRetry);
    ASSERT_TRUE(third);
    EXPECT_EQ(*third, second + 1);
    EXPECT_EQ(machine.phase(), Phase::connecting);
    EXPECT_FALSE(machine.pendingRetry());
}

TEST(ConnectionStateMachine, AnAnnouncementBeforeTheClientIsEstablishedBeginsANewAttemptAtOnce)
{
    // Connecting and handshaken included: the connection on its way may be
    // to a server that has died since.
    struct Case {
        const char* name;
        std::function<void(ConnectionStateMachine&)> reach;
    };
    const Case cases[] = {
        { "idle", [](ConnectionStateMachine&) { } },
        { "connecting", [](ConnectionStateMachine& machine) { machine.beginAttempt(); } },
        { "handshaken",
            [](ConnectionStateMachine& machine) { machine.handshakeAnswered(machine.beginAttempt()); } },
        { "lost", [](ConnectionStateMachine& machine) { machine.connectionEnded(machine.beginAttempt()); } },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ConnectionStateMachine machine;
        testCase.reach(machine);
        auto before = machine.current();
        auto retry = machine.serverStarted();
        ASSERT_TRUE(retry);
        EXPECT_EQ(machine.pendingRetry(), retry);
        EXPECT_EQ(machine.takeDueRetry(*retry), before + 1);
        EXPECT_EQ(machine.phase(), Phase::connecting);
    }
}

TEST(ConnectionStateMachine, AnAnnouncementWhileEstablishedOnlyCancelsThePendingRetry)
{
    ConnectionStateMachine machine;
    auto first = machine.beginAttempt();
    auto lossRetry = machine.connectionEnded(first);
    auto second = machine.beginAttempt(); // started by hand: the loss's retry stays pending
    machine.handshakeAnswered(second);
    machine.establish(second);
    ASSERT_TRUE(lossRetry);
    ASSERT_EQ(machine.pendingRetry(), lossRetry);

    EXPECT_FALSE(machine.serverStarted()) << "nothing to schedule";
    EXPECT_FALSE(machine.pendingRetry());
    EXPECT_FALSE(machine.takeDueRetry(*lossRetry));
    EXPECT_TRUE(machine.isEstablished());
    EXPECT_EQ(machine.current(), second);
}

} // namespace
