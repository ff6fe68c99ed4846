/*
 * Runs real centres against the session bus, so every test needs one. Inbox collects what an
 * observer receives and lets the test thread wait with a deadline. Names carry the pid so parallel
 * runs sharing the bus never cross. Tests check delivery order, release while a block is running
 * or from inside it, and exceptions thrown by blocks. They also check posts from a child process,
 * malformed signals from a raw connection, text the bus refuses, and a centre with no bus at all.
 */
#include "platform/notifications/DistributedNotificationCenter.h"

#include "platform/notifications/detail/Wire.h"

#include "logging/Logger.h"
#include "platform/foundation/Error.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/ModuleLogCapture.h"

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using platform::notifications::DistributedNotificationCenter;
using platform::notifications::Notification;
using platform::notifications::UserInfo;
using platform::testing::ChildProcess;
using platform::testing::ModuleLogCapture;

namespace {

// Far beyond any healthy bus round trip; only a broken delivery waits this long.
constexpr auto kDeliveryDeadline = 20s;

// Every process of a parallel test run shares the bus: names carry the pid.
std::string uniqueName(std::string const& suffix)
{
    return "test." + std::to_string(::getpid()) + "." + suffix;
}

// Collects what an observer receives, for the test thread to wait on.
class Inbox {
public:
    // Each call returns a new closure over this inbox, so the inbox must outlive any observer that
    // holds the closure.
    DistributedNotificationCenter::Block block()
    {
        return [this](Notification const& notification) {
            std::lock_guard lock(m_mutex);
            m_received.push_back(notification);
            // The thread is recorded so a test can check that blocks ran on the centre's thread
            // and not on the test thread.
            m_threads.push_back(std::this_thread::get_id());
            m_changed.notify_all();
        };
    }

    // Waits until `count` notifications are in, or the deadline passes.
    std::vector<Notification> waitFor(size_t count)
    {
        std::unique_lock lock(m_mutex);
        // On timeout this returns whatever arrived, so callers assert on the size instead of
        // hanging.
        m_changed.wait_for(lock, kDeliveryDeadline, [&] { return m_received.size() >= count; });
        return m_received;
    }
    std::vector<Notification> received()
    {
        std::lock_guard lock(m_mutex);
        return m_received;
    }
    std::vector<std::thread::id> threads()
    {
        std::lock_guard lock(m_mutex);
        return m_threads;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Notification> m_received;
    std::vector<std::thread::id> m_threads;
};

class DistributedNotificationCenterTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "needs a session bus: run under dbus-run-session";
        m_center = DistributedNotificationCenter::create();
        // An ASSERT in SetUp stops the test body, so no test runs on a disconnected centre.
        ASSERT_TRUE(m_center->isConnected());
    }

    std::unique_ptr<DistributedNotificationCenter> m_center;
};

} // namespace

TEST_F(DistributedNotificationCenterTest, DeliversToObserversOfTheNameThePosterIncluded)
{
    auto const name = uniqueName("started");
    Inbox matching;
    Inbox other;
    // The observer handles must stay in scope. Releasing one stops its deliveries.
    auto observer = m_center->addObserver(name, matching.block());
    auto otherObserver = m_center->addObserver(uniqueName("other"), other.block());

    // The empty text value checks that an empty string survives the round trip. The other name's
    // inbox must stay empty.
    m_center->post(name, "com.example.poster",
        { { "machServiceName", std::string("com.example.service") }, { "allowed", true },
            { "empty", std::string() } });

    auto const received = matching.waitFor(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0],
        (Notification { name, "com.example.poster",
            { { "machServiceName", std::string("com.example.service") }, { "allowed", true },
                { "empty", std::string() } } }));
    ASSERT_NE(received[0].string("machServiceName"), nullptr);
    EXPECT_EQ(*received[0].string("machServiceName"), "com.example.service");
    EXPECT_EQ(received[0].boolean("allowed"), true);
    // A key that holds a boolean reads as null through string(), because it holds the other kind.
    EXPECT_EQ(received[0].string("allowed"), nullptr);
    EXPECT_TRUE(other.received().empty());
}

TEST_F(DistributedNotificationCenterTest, KeepsAnAbsentObjectApartFromAnEmptyOne)
{
    auto const name = uniqueName("objects");
    Inbox inbox;
    auto observer = m_center->addObserver(name, inbox.block());
    // Two posts from one centre arrive in order, so entry 0 has the absent object and entry 1 the
    // empty one.
    m_center->post(name);
    m_center->post(name, std::string());
    auto const received = inbox.waitFor(2);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].object, std::nullopt);
    EXPECT_EQ(received[1].object, std::string());
    EXPECT_TRUE(received[0].userInfo.empty());
}

TEST_F(DistributedNotificationCenterTest, DeliversToEveryCentreOfTheSession)
{
    auto const name = uniqueName("broadcast");
    // A post from the second centre must reach observers on both centres, including the poster's
    // own.
    auto other = DistributedNotificationCenter::create();
    Inbox here;
    Inbox there;
    auto hereObserver = m_center->addObserver(name, here.block());
    auto thereObserver = other->addObserver(name, there.block());

    other->post(name);

    EXPECT_EQ(here.waitFor(1).size(), 1u);
    EXPECT_EQ(there.waitFor(1).size(), 1u);
}

TEST_F(DistributedNotificationCenterTest, RunsBlocksOnItsThreadInPostingAndAddingOrder)
{
    auto const name = uniqueName("ordered");
    std::mutex lock;
    std::vector<std::string> calls;
    // record makes a block that logs the observer's letter followed by the notification's index.
    // For example, "a7" is observer a on the eighth post.
    auto record = [&](char const* observer) {
        return [&, observer](Notification const& notification) {
            std::lock_guard guard(lock);
            calls.push_back(std::string(observer) + *notification.string("index"));
        };
    };
    Inbox inbox;
    auto first = m_center->addObserver(name, record("a"));
    auto second = m_center->addObserver(name, record("b"));
    // Added last, this block runs after a and b on each post. Once it has 50 notifications, the
    // recorded calls are complete.
    auto last = m_center->addObserver(name, inbox.block());

    constexpr int count = 50;
    for (int index = 0; index < count; ++index)
        m_center->post(name, std::nullopt, { { "index", std::to_string(index) } });

    ASSERT_EQ(inbox.waitFor(count).size(), size_t(count));
    std::vector<std::string> expected;
    for (int index = 0; index < count; ++index) {
        expected.push_back("a" + std::to_string(index));
        expected.push_back("b" + std::to_string(index));
    }
    std::lock_guard guard(lock);
    // The expected order is a0 b0 a1 b1 and so on: within a post, blocks run in adding order, and
    // posts run in posting order.
    EXPECT_EQ(calls, expected);
    for (auto const& thread : inbox.threads())
        EXPECT_NE(thread, std::this_thread::get_id());
}

TEST_F(DistributedNotificationCenterTest, ReleasedObserverIsNotCalledAgain)
{
    auto const name = uniqueName("released");
    auto const marker = uniqueName("marker");
    std::atomic<int> calls = 0;
    Inbox markers;
    auto observer = m_center->addObserver(name, [&](auto const&) { ++calls; });
    auto markerObserver = m_center->addObserver(marker, markers.block());

    m_center->post(name);
    m_center->post(marker);
    ASSERT_EQ(markers.waitFor(1).size(), 1u);
    // The marker was posted after name, so once it has arrived, the first notification has already
    // been delivered.
    EXPECT_EQ(calls, 1);

    observer.reset();
    m_center->post(name);
    m_center->post(marker);
    // One poster's notifications arrive in order: once the marker is in, the
    // released observer's notification has been through delivery.
    ASSERT_EQ(markers.waitFor(2).size(), 2u);
    EXPECT_EQ(calls, 1);
}

TEST_F(DistributedNotificationCenterTest, ReleaseFromAnotherThreadWaitsForTheRunningBlock)
{
    auto const name = uniqueName("slow");
    std::atomic<bool> started = false;
    std::atomic<bool> releasing = false;
    std::atomic<bool> finished = false;
    // The block spins until the test starts releasing, then lingers 50 ms. A remove that did not
    // wait would return before finished is set.
    auto observer = m_center->addObserver(name, [&](auto const&) {
        started = true;
        while (!releasing)
            std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(50ms);
        finished = true;
    });
    m_center->post(name);
    auto const deadline = std::chrono::steady_clock::now() + kDeliveryDeadline;
    while (!started && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(started);

    releasing = true;
    // The reset happens on the test thread, not the delivery thread, so remove must wait for the
    // running block.
    observer.reset();
    EXPECT_TRUE(finished);
}

TEST_F(DistributedNotificationCenterTest, BlockCanReleaseItsOwnObserverAndPost)
{
    auto const name = uniqueName("self-release");
    auto const next = uniqueName("next");
    std::atomic<int> calls = 0;
    Inbox nextInbox;
    DistributedNotificationCenter::Observer observer;
    auto nextObserver = m_center->addObserver(next, nextInbox.block());
    // Resetting from inside its own block is the delivery-thread case. There, remove skips the
    // wait for callMutex.
    observer = m_center->addObserver(name, [&](auto const&) {
        ++calls;
        observer.reset();
        m_center->post(next);
    });

    m_center->post(name);
    // Posts from one centre keep their order. The next posted by the block leaves after this
    // second post, so once next has arrived twice, both posts of name have been through delivery.
    m_center->post(name);
    ASSERT_EQ(nextInbox.waitFor(1).size(), 1u);
    m_center->post(next);
    ASSERT_EQ(nextInbox.waitFor(2).size(), 2u);
    EXPECT_EQ(calls, 1);
}

TEST_F(DistributedNotificationCenterTest, ThrowingBlockIsLoggedAndOthersStillRun)
{
    ModuleLogCapture log;
    auto const name = uniqueName("throwing");
    Inbox inbox;
    auto failing
        = m_center->addObserver(name, [](auto const&) { throw std::runtime_error("observer broke"); });
    auto working = m_center->addObserver(name, inbox.block());

    m_center->post(name);

    EXPECT_EQ(inbox.waitFor(1).size(), 1u);
    // Exactly one error line is expected, carrying the exception's message. The working block
    // still got the notification.
    auto const errors = log.capture().messages(Tracewell::LogLevel::error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("observer broke"), std::string::npos);
}

namespace {

// Runs the poster helper with `arguments` and returns its exit status; what
// it says on standard error goes to the test's.
int runPoster(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), NOTIFICATION_POSTER_PATH);
    auto poster = ChildProcess::start(std::move(arguments));
    int exitCode = poster->exitCode();
    std::cerr << poster->errorOutput();
    return exitCode;
}

} // namespace

TEST_F(DistributedNotificationCenterTest, ObservesANotificationPostedByAnotherProcess)
{
    auto const name = uniqueName("from-child");
    Inbox inbox;
    auto observer = m_center->addObserver(name, inbox.block());

    // The expected notification below pairs machServiceName=s:... with a text value and
    // allowed=b:true with a boolean.
    ASSERT_EQ(
        runPoster({ name, "com.example.child", "machServiceName=s:com.example.service", "allowed=b:true" }),
        0);

    auto const received = inbox.waitFor(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0],
        (Notification { name, "com.example.child",
            { { "machServiceName", std::string("com.example.service") }, { "allowed", true } } }));
}

TEST_F(DistributedNotificationCenterTest, DefaultCentreSendsAPostMadeJustBeforeItsProcessExits)
{
    auto const name = uniqueName("at-exit");
    Inbox inbox;
    auto observer = m_center->addObserver(name, inbox.block());

    // A zero exit status is not enough on its own. The observer must also receive the post, which
    // shows it left before the helper's process ended.
    ASSERT_EQ(runPoster({ "--default", name, "-" }), 0);

    auto const received = inbox.waitFor(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], (Notification { name, std::nullopt, {} }));
}

TEST_F(DistributedNotificationCenterTest, DropsMalformedSignalsFromOtherSenders)
{
    using namespace platform::notifications::detail;
    ModuleLogCapture log;
    auto const name = uniqueName("malformed");
    Inbox inbox;
    auto observer = m_center->addObserver(name, inbox.block());

    // sender is this connection's unique bus name, and the centre puts it in each drop warning.
    // This lets the count below ignore other senders.
    std::string sender;
    {
        auto connection = sdbus::createSessionBusConnection();
        sender = connection->getUniqueName();
        auto object = sdbus::createObject(*connection, kObjectPath);
        auto emit = [&](auto&& write) {
            auto signal = object->createSignal(kInterfaceName, kSignalName);
            write(signal);
            object->emitSignal(signal);
        };
        // Four signals are sent: a lone int32, a name with nothing after it, user info holding an
        // int32 variant, and one well-formed signal with object "good". Only the last should be
        // delivered.
        emit([](sdbus::Signal& signal) { signal << int32_t(5); });
        emit([&](sdbus::Signal& signal) { signal << name; });
        emit([&](sdbus::Signal& signal) {
            signal << name << false << std::string()
                   << std::map<std::string, sdbus::Variant> { { "count", sdbus::Variant(int32_t(3)) } };
        });
        emit([&](sdbus::Signal& signal) {
            signal << name << true << std::string("good") << std::map<std::string, sdbus::Variant> {};
        });
    }

    auto const received = inbox.waitFor(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], (Notification { name, "good", {} }));
    auto const warnings = log.capture().messages(Tracewell::LogLevel::warning);
    // Every centre of the session reads every notification (other tests may run
    // beside this one): count only the lines about this sender.
    auto const aboutThisSender = std::count_if(warnings.begin(), warnings.end(),
        [&](std::string const& line) { return line.find(sender + ":") != std::string::npos; });
    // There are three warnings, one for each malformed signal from this sender.
    EXPECT_EQ(aboutThisSender, 3);
}

TEST_F(DistributedNotificationCenterTest, PostRejectsTextTheBusCannotCarry)
{
    auto const name = uniqueName("rejected");
    struct Case {
        std::string name;
        std::optional<std::string> object;
        UserInfo userInfo;
    };
    std::string const invalid = "\xC3\x28";
    std::string const withNul("a\0b", 3);
    std::string const overlong = "\xC0\xAF";
    std::string const surrogate = "\xED\xA0\x80";
    // Each case puts bad text in a different place: the name, the object, a user-info key or a
    // user-info value.
    Case const cases[] = {
        { invalid, std::nullopt, {} },
        { withNul, std::nullopt, {} },
        { name, overlong, {} },
        { name, std::nullopt, { { surrogate, true } } },
        { name, std::nullopt, { { "key", invalid } } },
    };
    for (auto const& c : cases) {
        try {
            // post must throw for every case, with the notification error domain and code 1.
            m_center->post(c.name, c.object, c.userInfo);
            ADD_FAILURE() << "post accepted text the bus cannot carry";
        } catch (platform::foundation::Error const& error) {
            EXPECT_EQ(error.domain(), platform::notifications::kDistributedNotificationErrorDomain);
            EXPECT_EQ(error.code(), 1);
        }
    }
    // Multi-byte text that is valid passes.
    Inbox inbox;
    auto observer = m_center->addObserver(name, inbox.block());
    m_center->post(name, "\xE2\x9C\x85 \xF0\x9F\x90\xA3", { { "k\xC3\xA9y", std::string("\xC3\xA9") } });
    auto const received = inbox.waitFor(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].object, "\xE2\x9C\x85 \xF0\x9F\x90\xA3");
}

TEST_F(DistributedNotificationCenterTest, DefaultCentreIsOneSharedCentre)
{
    auto& center = DistributedNotificationCenter::defaultCenter();
    // Both calls give the same address.
    EXPECT_EQ(&center, &DistributedNotificationCenter::defaultCenter());
    auto const name = uniqueName("default");
    Inbox inbox;
    auto observer = center.addObserver(name, inbox.block());
    // The post comes from the fixture's centre and is observed on the default one, so the default
    // centre is a live member of the session too.
    m_center->post(name);
    EXPECT_EQ(inbox.waitFor(1).size(), 1u);
}

namespace {

// Points the session bus address somewhere no bus listens, for one test.
class NoSessionBus {
public:
    NoSessionBus()
    {
        // The old value is kept so the destructor can restore it, or unset the variable if there
        // was none.
        if (auto const* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            m_previous = address;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/brivel-test-bus", 1);
    }
    ~NoSessionBus()
    {
        if (m_previous)
            ::setenv("DBUS_SESSION_BUS_ADDRESS", m_previous->c_str(), 1);
        else
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

private:
    std::optional<std::string> m_previous;
};

} // namespace

// A plain TEST is used because the fixture would skip or assert on a connected centre.
TEST(DistributedNotificationCenter, WithoutABusLogsOneWarningAndDeliversNothing)
{
    ModuleLogCapture log;
    NoSessionBus noBus;
    auto center = DistributedNotificationCenter::create();
    EXPECT_FALSE(center->isConnected());

    int calls = 0;
    auto observer = center->addObserver("anything", [&](auto const&) { ++calls; });
    // A disconnected centre accepts posts and observers without throwing, and delivers nothing.
    center->post("anything");
    center->post("anything", "object", { { "key", true } });
    observer.reset();
    center.reset();

    EXPECT_EQ(calls, 0);
    auto const warnings = log.capture().messages(Tracewell::LogLevel::warning);
    // There is one warning for the whole life of the centre, not one per post.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("session bus"), std::string::npos);
}

TEST_F(DistributedNotificationCenterTest, ObserverMayOutliveItsCentre)
{
    int calls = 0;
    auto observer = m_center->addObserver(uniqueName("outliving"), [&](auto const&) { ++calls; });
    // The centre is destroyed first, and releasing the observer afterwards must still work and
    // call nothing.
    m_center.reset();
    observer.reset();
    EXPECT_EQ(calls, 0);
}
