// `DBusRoundTrip`: the baseline of the IPC round trip in another library, a
// D-Bus method call through sdbus-c++ that takes and returns the same small
// string, between a server object and a client proxy of this process on a
// bus daemon the benchmark starts for itself. The call goes client, daemon,
// server, daemon, client; the caller blocks, as in `IPCRoundTrip`.

#include "bench/ipc/Latency.h"

#include "platform/testing/ChildProcess.h"

#include <benchmark/benchmark.h>
#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <csignal>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The same text as the IPC echo request.
const std::string kEchoText(64, 'x');
const std::string kBusName = "com.brivel.bench.Echo";
const std::string kObjectPath = "/com/brivel/bench/Echo";
const std::string kInterface = "com.brivel.bench.Echo";

// A session bus daemon of our own, so that the run neither needs nor
// disturbs the user's; stopped when released.
class PrivateBus {
public:
    // Starts `dbus-daemon` and waits for the address it prints. Throws when
    // it cannot be started or says nothing within 10 s.
    PrivateBus()
        : m_daemon(platform::testing::ChildProcess::start(
              { "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address" }))
    {
        // What it says on standard error (that it may not raise its
        // descriptor limit, say) is harmless and stays unread.
        auto address = m_daemon->readLine(std::chrono::seconds(10));
        if (!address || address->empty())
            throw std::runtime_error("dbus-daemon printed no address");
        m_address = *address;
    }
    ~PrivateBus()
    {
        m_daemon->signal(SIGTERM);
        m_daemon->wait();
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const std::string& address() const { return m_address; }

private:
    std::unique_ptr<platform::testing::ChildProcess> m_daemon;
    std::string m_address;
};

void DBusRoundTrip(benchmark::State& state)
{
    std::unique_ptr<PrivateBus> bus;
    try {
        bus = std::make_unique<PrivateBus>();
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    try {
        auto serverConnection = sdbus::createSessionBusConnectionWithAddress(bus->address());
        serverConnection->requestName(kBusName);
        auto object = sdbus::createObject(*serverConnection, kObjectPath);
        object->registerMethod("Echo").onInterface(kInterface).implementedAs([](const std::string& text) { return text; });
        object->finishRegistration();
        serverConnection->enterEventLoopAsync();

        // No event loop on the client's connection: a synchronous call
        // waits for its reply on the calling thread.
        auto clientConnection = sdbus::createSessionBusConnectionWithAddress(bus->address());
        auto proxy = sdbus::createProxy(*clientConnection, kBusName, kObjectPath);
        auto roundTrip = [&] {
            std::string reply;
            proxy->callMethod("Echo").onInterface(kInterface).withArguments(kEchoText).storeResultsTo(reply);
            benchmark::DoNotOptimize(reply);
        };
        roundTrip();
        {
            LatencySamples samples(state);
            ProcessCpuTime cpu(state);
            for (auto _ : state)
                samples.measure(roundTrip);
        }
        proxy.reset();
        clientConnection.reset();
        // The object is unregistered only once its connection's loop has
        // stopped: connections are not safe to use from two threads at once.
        serverConnection->leaveEventLoop();
        object.reset();
    } catch (const sdbus::Error& error) {
        state.SkipWithError(error.what());
    }
}

} // namespace

BENCHMARK(DBusRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);
