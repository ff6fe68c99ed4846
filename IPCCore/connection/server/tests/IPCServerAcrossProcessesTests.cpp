// The server against subscribers in other processes: a server publishing a
// stream of events (support/IPCTestPublisher.cpp) while one of its
// subscribers (support/IPCTestSubscriber.cpp) is stopped with SIGSTOP, as a
// process under a debugger or in a suspended session is.

#include "IPCCore/connection/client/IPCClient.h"

#include "IPCCore/connection/tests/support/GenerousConfiguration.h"
#include "IPCCore/connection/tests/support/Running.h"
#include "IPCCore/connection/tests/support/ServiceNames.h"
#include "IPCCore/connection/tests/support/TestServiceDomain.h"
#include "IPCCore/connection/tests/support/Waiting.h"

#include "platform/concurrency/BlockingBridge.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

using namespace IPCCore;
using namespace IPCCore::testing::service;
using IPCCore::testing::errorOf;
using IPCCore::testing::kDeadline;
using IPCCore::testing::waitUntil;
using platform::concurrency::runBlocking;
using platform::concurrency::Task;
using platform::testing::ChildProcess;

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// Fewer than the 10,000 a second of the stall first seen, which a
// subscriber in a sanitizer build on a loaded machine of two cores cannot
// keep up with. The stopped subscriber is given up on once 1,024 events wait
// for it and it has answered none of them for 2 s: about 5 s into its stall.
// Without the limits the server grew by about 45 MB a second at 10,000 a
// second, and never shrank again.
constexpr int kEventsPerSecond = 200;

// In a sanitizer build the process's resident memory is mostly the
// sanitizer's (shadow memory, freed blocks held back, its own records), and
// it grows for half a minute after start: there the publisher reports the
// bytes its heap holds for it instead.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMeasuresHeldBytes = true;
#else
constexpr bool kMeasuresHeldBytes = false;
#endif

// What the server's heap holds: the last figure it reported; 0 before its
// first.
std::size_t serverHeap(const ChildProcess& publisher)
{
    const std::string mark = "\nallocated ";
    auto output = publisher.output();
    auto at = output.rfind(mark);
    return at == std::string::npos ? 0 : static_cast<std::size_t>(std::stoull(output.substr(at + mark.size())));
}

// The server's memory: resident, or in a sanitizer build what its heap
// holds.
std::size_t serverMemory(const ChildProcess& publisher)
{
    return kMeasuresHeldBytes ? serverHeap(publisher) : publisher.residentBytes().value_or(0);
}

// The lines of the publisher's output that hold `part`.
std::vector<std::string> linesWith(const ChildProcess& publisher, const std::string& part)
{
    std::istringstream lines(publisher.output());
    std::vector<std::string> found;
    for (std::string line; std::getline(lines, line);) {
        if (line.find(part) != std::string::npos)
            found.push_back(line);
    }
    return found;
}

// The largest event value the subscriber process has reported ("handled N,
// latest V"); -1 before its first report.
std::int64_t latestEventOf(const ChildProcess& subscriber)
{
    const std::string mark = ", latest ";
    auto output = subscriber.output();
    auto at = output.rfind(mark);
    return at == std::string::npos ? -1 : std::stoll(output.substr(at + mark.size()));
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

// A subscriber in this process that counts the events it handles.
class CountingSubscriber {
public:
    explicit CountingSubscriber(const std::string& serviceName)
        : m_client(IPCClient::create(serviceName, ShouldStart::yes, m_capture->logger("healthy"),
              { AnyRequestDomainDescriptor::of<TestServiceDomainDescriptor>() }))
    {
        m_client->setConfiguration(IPCCore::testing::kGenerousConfiguration);
        std::function<Task<void>(ServiceTestEvent)> handler
            = [count = m_handled, latest = m_latest](ServiceTestEvent event) -> Task<void> {
            count->fetch_add(1);
            for (auto seen = latest->load(); seen < event.value && !latest->compare_exchange_weak(seen, event.value);) { }
            co_return;
        };
        m_token = runBlocking(m_client->addHandler<ServiceTestEvent>(std::nullopt, std::nullopt, handler));
    }

    ~CountingSubscriber()
    {
        m_token.reset();
        EXPECT_TRUE(IPCCore::testing::releaseAndWait(m_client));
    }

    std::int64_t handled() const { return m_handled->load(); }
    // The largest value among the events it handled: the publisher numbers
    // them in the order it sends them.
    std::int64_t latest() const { return m_latest->load(); }
    const std::shared_ptr<IPCClient>& client() const { return m_client; }

private:
    std::shared_ptr<platform::testing::LogCapture> m_capture
        = std::make_shared<platform::testing::LogCapture>();
    std::shared_ptr<std::atomic<std::int64_t>> m_handled = std::make_shared<std::atomic<std::int64_t>>(0);
    std::shared_ptr<std::atomic<std::int64_t>> m_latest = std::make_shared<std::atomic<std::int64_t>>(-1);
    std::shared_ptr<IPCClient> m_client;
    SubscriptionToken m_token;
};

} // namespace

// Regression: a subscriber stopped for 20 s while the server published
// 10,000 events a second grew the server to about 900 MB, which it kept after
// the subscriber was gone.
// Regression: in a build without sanitizers the server's give-up lines stayed
// in its standard output's buffer, a pipe's, where nobody saw them.
TEST(IPCServerAcrossProcesses, GivesUpOnAStoppedSubscriberGivesItsMemoryBackAndFeedsItAgainOnceItResumes)
{
    auto serviceName = IPCCore::testing::uniqueServiceName("stall");
    auto publisher
        = ChildProcess::start({ IPC_TEST_PUBLISHER_PATH, serviceName, std::to_string(kEventsPerSecond) });
    ASSERT_TRUE(publisher->waitForLine("ready", kDeadline)) << publisher->output();
    auto stopped = ChildProcess::start({ IPC_TEST_SUBSCRIBER_PATH, serviceName });
    ASSERT_TRUE(stopped->waitForLine("subscribed", kDeadline)) << stopped->output();
    CountingSubscriber healthy(serviceName);
    const std::string givenUp = "closing the connection of PID:";
    const std::string stoppedGivenUp = givenUp + std::to_string(stopped->pid()) + ":";
    const std::string stoppedDropped = " events to PID:" + std::to_string(stopped->pid()) + " after giving up on it";
    auto expectEcho = [&](const std::string& when) {
        auto echoError = errorOf(healthy.client()->perform(EchoRequest { when }));
        EXPECT_EQ(echoError, nullptr) << when << ": " << echoError->localizedDescription() << "\n"
                                      << joined(linesWith(*publisher, givenUp));
    };

    // A second of the stream, so that the server's memory is that of its
    // steady state.
    ASSERT_TRUE(waitUntil([&] { return healthy.handled() >= kEventsPerSecond; })) << healthy.handled();
    ASSERT_TRUE(waitUntil([&] { return latestEventOf(*stopped) >= 0; })) << stopped->output();
    auto before = serverMemory(*publisher);
    ASSERT_GT(before, 0u);

    stopped->signal(SIGSTOP);
    auto handledAtStop = healthy.handled();
    std::size_t largest = before;
    auto sampleUntil = [&](const std::function<bool()>& done) {
        auto end = std::chrono::steady_clock::now() + kDeadline;
        while (!done() && std::chrono::steady_clock::now() < end) {
            largest = std::max(largest, serverMemory(*publisher));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return done();
    };
    // Meanwhile the stream goes on to the others, and so do requests.
    expectEcho("during the stall");
    ASSERT_TRUE(sampleUntil([&] { return !linesWith(*publisher, stoppedGivenUp).empty(); }))
        << joined(linesWith(*publisher, givenUp));
    auto handledAtClosing = healthy.handled();
    EXPECT_GT(handledAtClosing, handledAtStop);
    expectEcho("after the stall");
    // A second more of the stream with the stopped subscriber given up on.
    auto oneSecondLater = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    sampleUntil([&] { return std::chrono::steady_clock::now() >= oneSecondLater; });
    EXPECT_LT(largest, 200 * kMiB) << "before the stall: " << before / kMiB << " MiB";
    // Regression: each of the events it gave up on was logged as a failed
    // send of its own, about 1,100 lines; they go in one line with their
    // number: the 1,024 that waited and those sent before the server forgot
    // the subscriber.
    EXPECT_TRUE(waitUntil([&] { return !linesWith(*publisher, stoppedDropped).empty(); }))
        << joined(linesWith(*publisher, "dropped "));
    EXPECT_TRUE(waitUntil([&] { return serverMemory(*publisher) <= before + 20 * kMiB; }))
        << "before the stall: " << before / kMiB << " MiB, now " << serverMemory(*publisher) / kMiB
        << " MiB, largest " << largest / kMiB << " MiB";

    // Resumed, the subscriber reads what was sent before the give-up, finds
    // its connection closed, connects anew and subscribes again: it gets
    // the events sent after its resume.
    auto sentAtResume = healthy.latest();
    stopped->signal(SIGCONT);
    EXPECT_TRUE(waitUntil([&] { return latestEventOf(*stopped) >= sentAtResume + kEventsPerSecond; }))
        << "the latest event sent at the resume: " << sentAtResume << ", the resumed subscriber's: "
        << latestEventOf(*stopped) << "\n"
        << joined(linesWith(*publisher, givenUp));
    EXPECT_TRUE(waitUntil([&] { return healthy.handled() >= handledAtClosing + kEventsPerSecond; }));
    expectEcho("after the resume");
    std::cout << "the server's " << (kMeasuresHeldBytes ? "heap" : "resident memory") << ": "
              << before / kMiB << " MiB before the stall, at most " << largest / kMiB << " MiB during it, "
              << serverMemory(*publisher) / kMiB << " MiB after the resume\n";

    // Given up on once, and nobody else was.
    EXPECT_EQ(linesWith(*publisher, stoppedGivenUp).size(), 1u) << joined(linesWith(*publisher, givenUp));
    EXPECT_EQ(linesWith(*publisher, givenUp).size(), 1u) << joined(linesWith(*publisher, givenUp));
    auto droppedLines = linesWith(*publisher, stoppedDropped);
    ASSERT_EQ(droppedLines.size(), 1u) << joined(droppedLines);
    auto droppedAt = droppedLines[0].find("dropped ");
    ASSERT_NE(droppedAt, std::string::npos) << droppedLines[0];
    EXPECT_GT(std::stoul(droppedLines[0].substr(droppedAt + std::string("dropped ").size())), 1024u) << droppedLines[0];
    EXPECT_EQ(linesWith(*publisher, "while sending event").size(), 0u)
        << joined(linesWith(*publisher, "while sending event"));
}

// Guards against a bytes limit that counts only the envelopes, about 95
// bytes of the 3.5 KB a waiting small event holds, and so never binds: a
// stopped subscriber is then given up on at the count (1,024 events, 3.6 MB
// here), and at 10,000 events a second costs the server 60 MB against a
// limit of 32 MiB. Each waiting delivery counts what the server holds for it.
TEST(IPCServerAcrossProcesses, HoldsNoMoreForAStoppedSubscriberThanItsBytesLimit)
{
    constexpr std::size_t kBytesLimit = 512 * 1024;
    auto serviceName = IPCCore::testing::uniqueServiceName("bytes");
    auto publisher = ChildProcess::start({ IPC_TEST_PUBLISHER_PATH, serviceName, std::to_string(kEventsPerSecond),
        "--max-unacknowledged-bytes", std::to_string(kBytesLimit) });
    ASSERT_TRUE(publisher->waitForLine("ready", kDeadline)) << publisher->output();
    auto stopped = ChildProcess::start({ IPC_TEST_SUBSCRIBER_PATH, serviceName });
    ASSERT_TRUE(stopped->waitForLine("subscribed", kDeadline)) << stopped->output();
    // A second of the stream, so that the server's heap is that of its
    // steady state.
    ASSERT_TRUE(waitUntil([&] { return latestEventOf(*stopped) >= kEventsPerSecond; })) << stopped->output();
    auto before = serverHeap(*publisher);
    ASSERT_GT(before, 0u);

    stopped->signal(SIGSTOP);
    const std::string givenUp = "closing the connection of PID:" + std::to_string(stopped->pid()) + ": ";
    std::size_t largest = before;
    auto end = std::chrono::steady_clock::now() + kDeadline;
    while (linesWith(*publisher, givenUp).empty() && std::chrono::steady_clock::now() < end) {
        largest = std::max(largest, serverHeap(*publisher));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stopped->signal(SIGCONT);

    auto lines = linesWith(*publisher, givenUp);
    ASSERT_EQ(lines.size(), 1u) << publisher->output();
    // Given up on at the bytes, before the count for a silent client.
    auto waiting = std::stoul(lines[0].substr(lines[0].find(givenUp) + givenUp.size()));
    EXPECT_LT(waiting, 1024u) << lines[0];
    std::cout << "the server's heap grew by at most " << (largest - before) / 1024 << " KiB for " << waiting
              << " waiting events\n";
    EXPECT_LE(largest - before, kBytesLimit) << "before the stall: " << before << " bytes, at most " << largest
                                             << " during it\n" << lines[0];
}
