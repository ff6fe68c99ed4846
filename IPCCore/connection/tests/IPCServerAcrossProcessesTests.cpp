// The server against subscribers in other processes: a server publishing a
// stream of events (support/IPCTestPublisher.cpp) while one of its
// subscribers (support/IPCTestSubscriber.cpp) is stopped with SIGSTOP, as a
// process under a debugger or a suspended session is.

#include "IPCCore/connection/IPCClient.h"

#include "IPCCore/connection/tests/support/ChildProcess.h"
#include "IPCCore/connection/tests/support/LogCapture.h"
#include "IPCCore/connection/tests/support/ServiceNames.h"
#include "IPCCore/connection/tests/support/TestServiceDomain.h"
#include "IPCCore/connection/tests/support/Waiting.h"

#include "platform/concurrency/BlockingBridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

using namespace IPCCore;
using namespace IPCCore::testing::service;
using IPCCore::testing::ChildProcess;
using IPCCore::testing::kDeadline;
using IPCCore::testing::waitUntil;
using platform::concurrency::runBlocking;
using platform::concurrency::Task;

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// Fewer than the 10,000 a second of the stall first seen: a subscriber in a
// sanitizer build on a loaded machine of two cores must keep up with the
// stream, or it is rightly given up on too. With the server's default limit
// of 1,024 unanswered events the stopped subscriber is given up on about 2 s
// into its stall (0.1 s at 10,000 a second); without the limit the server
// grew by about 45 MB a second at 10,000 a second, and never shrank again.
constexpr int kEventsPerSecond = 500;

// ThreadSanitizer keeps shadow memory and synchronisation state for memory
// the server has freed: there the server's resident memory tells nothing
// about the server's own.
#if defined(__SANITIZE_THREAD__)
constexpr bool kMeasuresMemory = false;
#else
constexpr bool kMeasuresMemory = true;
#endif

// The publisher's environment. AddressSanitizer holds up to 256 MB of freed
// blocks back from reuse by default, which would hide the server's own
// growth and return behind its own; a few megabytes still catch a use after
// free.
std::vector<std::string> publisherEnvironment()
{
    const char* inherited = std::getenv("ASAN_OPTIONS");
    return { "ASAN_OPTIONS=" + std::string(inherited ? inherited : "") + (inherited ? ":" : "") + "quarantine_size_mb=4" };
}

// A subscriber in this process that counts the events it handles.
class CountingSubscriber {
public:
    explicit CountingSubscriber(const std::string& serviceName)
        : m_client(IPCClient::create(serviceName, ShouldStart::yes, m_capture->logger("healthy"),
              { AnyRequestDomainDescriptor::of<TestServiceDomainDescriptor>() }))
    {
        m_client->setConfiguration(IPCCore::testing::kGenerousConfiguration);
        std::function<Task<void>(ServiceTestEvent)> handler = [count = m_handled](ServiceTestEvent) -> Task<void> {
            count->fetch_add(1);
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
    std::string echo(std::string text) { return runBlocking(m_client->perform(EchoRequest { std::move(text) })); }
    std::size_t connectionsEstablished() const
    {
        return m_capture->count(Tracewell::LogLevel::valuableInfo, "✅ connection established");
    }

private:
    std::shared_ptr<IPCCore::testing::LogCapture> m_capture = std::make_shared<IPCCore::testing::LogCapture>();
    std::shared_ptr<std::atomic<std::int64_t>> m_handled = std::make_shared<std::atomic<std::int64_t>>(0);
    std::shared_ptr<IPCClient> m_client;
    SubscriptionToken m_token;
};

// The process's resident memory once it has settled: when it grew by less
// than 1 MiB over 2 s. A sanitizer build grows for several seconds while it
// comes up to speed.
std::size_t settledResidentBytes(const ChildProcess& process)
{
    auto last = process.residentBytes().value_or(0);
    auto end = std::chrono::steady_clock::now() + 3 * kDeadline;
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        auto current = process.residentBytes().value_or(0);
        if (current < last + kMiB)
            return current;
        last = current;
    }
    return last;
}

std::size_t countOf(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

} // namespace

// Regression: a subscriber stopped for 20 s while the server published
// 10,000 events a second grew the server to about 900 MB, which it kept after
// the subscriber was gone.
TEST(IPCServerAcrossProcesses, GivesUpOnAStoppedSubscriberAndGivesItsMemoryBack)
{
    auto serviceName = IPCCore::testing::uniqueServiceName("stall");
    auto publisher = ChildProcess::start(
        { IPC_TEST_PUBLISHER_PATH, serviceName, std::to_string(kEventsPerSecond) }, publisherEnvironment());
    ASSERT_TRUE(publisher->waitForLine("ready", kDeadline)) << publisher->output();
    auto stopped = ChildProcess::start({ IPC_TEST_SUBSCRIBER_PATH, serviceName });
    ASSERT_TRUE(stopped->waitForLine("subscribed", kDeadline)) << stopped->output();
    CountingSubscriber healthy(serviceName);

    ASSERT_TRUE(waitUntil([&] { return healthy.handled() >= kEventsPerSecond; })) << healthy.handled();
    auto before = kMeasuresMemory ? settledResidentBytes(*publisher) : 0;

    stopped->signal(SIGSTOP);
    auto handledAtStop = healthy.handled();
    const std::string closing = "closing the connection of PID:" + std::to_string(stopped->pid()) + ":";
    std::size_t largest = before;
    auto sampleUntil = [&](const std::function<bool()>& done) {
        auto end = std::chrono::steady_clock::now() + kDeadline;
        while (!done() && std::chrono::steady_clock::now() < end) {
            largest = std::max(largest, publisher->residentBytes().value_or(0));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return done();
    };
    ASSERT_TRUE(sampleUntil([&] { return publisher->output().find(closing) != std::string::npos; }))
        << publisher->output();
    // The stream goes on to the others, and so do requests.
    EXPECT_EQ(healthy.echo("during the stall"), "during the stall");
    auto handledAtClosing = healthy.handled();
    EXPECT_GT(handledAtClosing, handledAtStop);
    // A second more of the stream with the stopped subscriber given up on.
    auto oneSecondLater = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    sampleUntil([&] { return std::chrono::steady_clock::now() >= oneSecondLater; });
    if (kMeasuresMemory)
        EXPECT_LT(largest, 200 * kMiB) << "before the stall: " << before / kMiB << " MiB";

    stopped->kill();
    if (kMeasuresMemory) {
        EXPECT_TRUE(waitUntil([&] { return publisher->residentBytes().value_or(0) <= before + 20 * kMiB; }))
            << "before the stall: " << before / kMiB << " MiB, now "
            << publisher->residentBytes().value_or(0) / kMiB << " MiB, largest " << largest / kMiB << " MiB";
    }
    EXPECT_TRUE(waitUntil([&] { return healthy.handled() >= handledAtClosing + kEventsPerSecond; }));
    if (kMeasuresMemory) {
        std::cout << "the server's resident memory: " << before / kMiB << " MiB before the stall, at most "
                  << largest / kMiB << " MiB during it, " << publisher->residentBytes().value_or(0) / kMiB
                  << " MiB after the subscriber was killed\n";
    }

    // Given up on once, and nobody else was.
    auto output = publisher->output();
    EXPECT_EQ(countOf(output, closing), 1u) << output;
    EXPECT_EQ(countOf(output, "closing the connection of PID:"), 1u) << output;
    EXPECT_EQ(healthy.connectionsEstablished(), 1u);
}
