#include "IPCCore/connection/server/detail/BoundedClientInput.h"

#include "IPCCore/model/errors/IPCError.h"
#include "IPCCore/model/errors/IPCTransferrableError.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using IPCCore::EventDeliveryLimits;
using IPCCore::IPCError;
using IPCCore::XPCClientInputInterface;
using IPCCore::detail::BoundedClientInput;
using platform::foundation::Data;
using platform::foundation::Error;
using platform::foundation::ErrorPointer;

namespace {

using namespace std::chrono_literals;

// The cases about the counts alone: a client that answers nothing is
// silent from its first delivery on.
constexpr std::chrono::milliseconds kSilentAtOnce = 0ms;

// What a delivery of an envelope of `bytes` bytes counts against the bytes
// limit.
constexpr std::size_t charged(std::size_t bytes)
{
    return bytes + EventDeliveryLimits::kDeliveryOverheadBytes;
}

// A bytes limit that the cases about the counts never reach.
constexpr std::size_t kRoomyBytes = 100 * charged(10);

// A client that keeps every callback until the test answers or drops it.
class HoldingClient final : public XPCClientInputInterface {
public:
    void handleEvent(Data, Callback callback) override { held.push_back(std::move(callback)); }

    std::vector<Callback> held;
};

// What became of one delivery's callback: called (with which error), or
// released uncalled.
struct Outcome {
    bool called = false;
    ErrorPointer error;
    bool released = false;
};

class BoundedClientInputTest : public ::testing::Test {
protected:
    void makeProxy(EventDeliveryLimits limits)
    {
        proxy = std::make_shared<BoundedClientInput>(
            client, limits, [this](BoundedClientInput::Waiting waiting) { exceeded.push_back(waiting); },
            [this](std::size_t count) { dropped.push_back(count); }, [this] { return now; });
    }

    // Answers the oldest delivery the client holds.
    void answerOldest()
    {
        auto callback = std::move(client->held.front());
        client->held.erase(client->held.begin());
        callback(nullptr);
    }

    // Whether the delivery failed as one given up on.
    bool wasGivenUp(std::size_t index) const
    {
        const auto& outcome = *outcomes.at(index);
        return outcome.called && outcome.error && BoundedClientInput::isGivenUp(*outcome.error)
            && IPCCore::isIPCErrorWithType<IPCError::ConnectionRefused>(*outcome.error);
    }

    // Delivers an envelope of `bytes` bytes; its outcome lands in `outcomes`.
    void deliver(std::size_t bytes)
    {
        auto outcome = std::make_shared<Outcome>();
        outcomes.push_back(outcome);
        // Tells when the last copy of the callback goes.
        struct ReleaseWatch {
            explicit ReleaseWatch(std::shared_ptr<Outcome> watched)
                : outcome(std::move(watched))
            {
            }
            ReleaseWatch(const ReleaseWatch&) = delete;
            ~ReleaseWatch() { outcome->released = true; }
            std::shared_ptr<Outcome> outcome;
        };
        auto watch = std::make_shared<ReleaseWatch>(outcome);
        proxy->handleEvent(Data(bytes, 'x'), [outcome, watch](ErrorPointer error) {
            outcome->called = true;
            outcome->error = std::move(error);
        });
    }

    // Before the client and the proxy, whose callbacks report to them to
    // the end.
    std::vector<BoundedClientInput::Waiting> exceeded;
    std::vector<std::size_t> dropped;
    std::vector<std::shared_ptr<Outcome>> outcomes;
    std::shared_ptr<HoldingClient> client = std::make_shared<HoldingClient>();
    std::shared_ptr<BoundedClientInput> proxy;
    // The proxy's clock, moved by the tests.
    std::chrono::steady_clock::time_point now;
};

} // namespace

TEST_F(BoundedClientInputTest, RefusesTheFirstDeliveryPastEitherLimitAndEveryOneAfterIt)
{
    struct Case {
        std::string name;
        EventDeliveryLimits limits;
        std::vector<std::size_t> sizes;
        std::size_t handedOn;
    };
    const std::vector<Case> cases {
        { "past the count",
            { .maximumUnacknowledgedEvents = 3,
                .maximumUnacknowledgedBytes = kRoomyBytes,
                .answeringWindow = kSilentAtOnce },
            { 10, 10, 10, 10, 10 }, 3 },
        { "past the bytes",
            { .maximumUnacknowledgedEvents = 100,
                .maximumUnacknowledgedBytes = 2 * charged(10) + 5,
                .answeringWindow = kSilentAtOnce },
            { 10, 10, 10, 1 }, 2 },
        { "exactly at the bytes",
            { .maximumUnacknowledgedEvents = 100,
                .maximumUnacknowledgedBytes = 3 * charged(10),
                .answeringWindow = kSilentAtOnce },
            { 10, 10, 10, 1 }, 3 },
        // Regression: only the envelopes counted, about a fortieth of what
        // the server held for a small event, so the bytes bounded nothing.
        { "past the bytes with envelopes of no bytes",
            { .maximumUnacknowledgedEvents = 100,
                .maximumUnacknowledgedBytes = 2 * charged(0),
                .answeringWindow = kSilentAtOnce },
            { 0, 0, 0 }, 2 },
        { "one larger than the bytes still fits",
            { .maximumUnacknowledgedEvents = 100,
                .maximumUnacknowledgedBytes = 5,
                .answeringWindow = kSilentAtOnce },
            { 50, 1 }, 1 },
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        client = std::make_shared<HoldingClient>();
        exceeded.clear();
        outcomes.clear();
        makeProxy(test.limits);

        for (auto size : test.sizes)
            deliver(size);

        ASSERT_EQ(client->held.size(), test.handedOn);
        std::size_t heldBytes = 0;
        for (std::size_t index = 0; index < test.handedOn; ++index)
            heldBytes += charged(test.sizes[index]);
        // Told once, with what waited when the first delivery went past.
        ASSERT_EQ(exceeded.size(), 1u);
        EXPECT_EQ(exceeded[0], (BoundedClientInput::Waiting { test.handedOn, heldBytes }));
        EXPECT_TRUE(proxy->hasFailed());
        for (std::size_t index = 0; index < outcomes.size(); ++index) {
            bool refused = index >= test.handedOn;
            EXPECT_EQ(outcomes[index]->released, refused) << "delivery " << index;
            EXPECT_EQ(wasGivenUp(index), refused) << "delivery " << index;
            EXPECT_EQ(outcomes[index]->called, refused) << "delivery " << index;
        }
    }
}

// Regression: at 10,000 events a second on a busy machine, a subscriber that
// fell a tenth of a second behind was given up on as if it had stopped, and
// its requests failed. One that still answers may fall further behind; one
// that has answered nothing for the window is given up on at the lower count.
TEST_F(BoundedClientInputTest, LetsAClientThatStillAnswersFallFurtherBehindThanASilentOne)
{
    const EventDeliveryLimits limits { .maximumUnacknowledgedEvents = 3,
        .maximumUnacknowledgedEventsWhileAnswering = 6,
        .maximumUnacknowledgedBytes = kRoomyBytes,
        .answeringWindow = 1000ms };
    struct Case {
        std::string name;
        // Run before the deliveries past the lower count: moves the clock,
        // answers some of the three waiting.
        std::function<void()> meanwhile;
        std::size_t waitingAtRefusal;
        std::chrono::milliseconds unanswered;
    };
    const std::vector<Case> cases {
        { "silent for the window", [this] { now += 1000ms; }, 3, 1000ms },
        { "waiting for less than the window", [this] { now += 999ms; }, 6, 999ms },
        { "answered within the window",
            [this] {
                now += 5000ms;
                answerOldest();
                now += 999ms;
            },
            6, 999ms },
        { "answered before the window",
            [this] {
                answerOldest();
                deliver(10);
                now += 1000ms;
            },
            3, 1000ms },
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        client = std::make_shared<HoldingClient>();
        exceeded.clear();
        outcomes.clear();
        makeProxy(limits);
        for (int index = 0; index < 3; ++index)
            deliver(10);
        test.meanwhile();

        while (exceeded.empty() && outcomes.size() < 20)
            deliver(10);
        ASSERT_EQ(exceeded.size(), 1u);
        EXPECT_EQ(exceeded[0].events, test.waitingAtRefusal);
        EXPECT_EQ(exceeded[0].unanswered, test.unanswered);
        EXPECT_EQ(client->held.size(), test.waitingAtRefusal);
        EXPECT_TRUE(wasGivenUp(outcomes.size() - 1));
    }
}

// Regression: a give-up made a fire-and-forget server log one line per
// event that waited for the client, about 1,100 lines. Every delivery given
// up on now fails in a way the server recognises, and the server is told
// their number once, when the last of them has gone.
TEST_F(BoundedClientInputTest, CountsEveryDeliveryItGivesUpOnOnce)
{
    makeProxy({ .maximumUnacknowledgedEvents = 3,
        .maximumUnacknowledgedBytes = kRoomyBytes,
        .answeringWindow = kSilentAtOnce });
    for (int index = 0; index < 5; ++index)
        deliver(10);
    ASSERT_EQ(client->held.size(), 3u);

    // Of the three waiting, one is still answered and two go unanswered.
    client->held[0](nullptr);
    client->held.erase(client->held.begin());
    client->held.pop_back();
    EXPECT_TRUE(dropped.empty()) << "one is still waiting";
    proxy.reset();
    EXPECT_TRUE(dropped.empty()) << "one is still waiting";
    client->held.clear();

    EXPECT_EQ(dropped, std::vector<std::size_t> { 4 });
    EXPECT_TRUE(outcomes[0]->called);
    EXPECT_EQ(outcomes[0]->error, nullptr);
    for (std::size_t index = 1; index < outcomes.size(); ++index) {
        EXPECT_TRUE(wasGivenUp(index)) << "delivery " << index;
        EXPECT_TRUE(outcomes[index]->released) << "delivery " << index;
    }
}

TEST(BoundedClientInput, TellsASendThatFailedOnlyForClientsGivenUpOn)
{
    std::vector<ErrorPointer> givenUp;
    auto client = std::make_shared<HoldingClient>();
    BoundedClientInput proxy(
        client, { .maximumUnacknowledgedEvents = 1, .answeringWindow = kSilentAtOnce }, nullptr);
    for (int index = 0; index < 3; ++index)
        proxy.handleEvent(Data(), [&](ErrorPointer error) {
            if (error)
                givenUp.push_back(std::move(error));
        });
    ASSERT_EQ(givenUp.size(), 2u);
    auto refused = Error::make(IPCError::connectionRefused());
    auto handlerFailed = std::make_shared<Error>("IPCCoreTests", 9);

    struct Case {
        const char* name;
        ErrorPointer failure;
        bool onlyGivenUp;
    };
    const Case cases[] = {
        { "given up on",
            Error::make(IPCError::eventSendingErrorsOccurred(std::vector { givenUp[0], givenUp[1] })), true },
        { "across a connection",
            IPCCore::makeTransferrableError(
                *Error::make(IPCError::eventSendingErrorsOccurred(std::vector { givenUp[0] }))),
            true },
        { "and another refused",
            Error::make(IPCError::eventSendingErrorsOccurred(std::vector { givenUp[0], refused })), false },
        { "and a handler's error",
            Error::make(IPCError::eventSendingErrorsOccurred(
                std::vector<ErrorPointer> { handlerFailed, givenUp[0] })),
            false },
        { "refused alone", Error::make(IPCError::eventSendingErrorsOccurred(std::vector { refused })),
            false },
        { "no errors", Error::make(IPCError::eventSendingErrorsOccurred(std::vector<ErrorPointer> {})),
            false },
        { "not a send's failure", givenUp[0], false },
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(BoundedClientInput::failedOnlyForGivenUpClients(*test.failure), test.onlyGivenUp);
    }
}

TEST_F(BoundedClientInputTest, AnAnsweredOrDroppedDeliveryGivesItsRoomBack)
{
    makeProxy({ .maximumUnacknowledgedEvents = 2,
        .maximumUnacknowledgedBytes = charged(10) + charged(20),
        .answeringWindow = kSilentAtOnce });
    deliver(10);
    deliver(20);
    EXPECT_EQ(proxy->waiting(), (BoundedClientInput::Waiting { 2, charged(10) + charged(20) }));

    // The first is answered with an error, which reaches its sender as it is;
    // the second can no longer be answered (its connection broke).
    client->held[0](std::make_shared<Error>("IPCCoreTests", 9));
    client->held.erase(client->held.begin());
    EXPECT_EQ(proxy->waiting(), (BoundedClientInput::Waiting { 1, charged(20) }));
    client->held.clear();
    EXPECT_EQ(proxy->waiting(), (BoundedClientInput::Waiting { 0, 0 }));
    ASSERT_TRUE(outcomes[0]->called);
    ASSERT_NE(outcomes[0]->error, nullptr);
    EXPECT_EQ(outcomes[0]->error->code(), 9);
    EXPECT_TRUE(outcomes[1]->released);
    EXPECT_FALSE(outcomes[1]->called);

    deliver(20);
    deliver(10);
    EXPECT_EQ(client->held.size(), 2u);
    EXPECT_TRUE(exceeded.empty());
    EXPECT_FALSE(proxy->hasFailed());
    // Nothing was given up on.
    proxy.reset();
    client->held.clear();
    EXPECT_TRUE(dropped.empty());
}

// A delivery can still be waiting when the proxy goes (the transport holds
// its callback); counting it out then must not touch the proxy.
TEST_F(BoundedClientInputTest, ADeliveryMayOutliveItsProxy)
{
    makeProxy({ .maximumUnacknowledgedEvents = 1,
        .maximumUnacknowledgedBytes = 100,
        .answeringWindow = kSilentAtOnce });
    deliver(10);
    deliver(10);
    ASSERT_EQ(exceeded.size(), 1u);
    proxy.reset();

    client->held[0](nullptr);
    client->held.clear();
    EXPECT_TRUE(outcomes[0]->called);
    EXPECT_EQ(outcomes[0]->error, nullptr);
}
