// `DBusRoundTrip`: the baseline of the IPC round trip in another library, a
// D-Bus method call through sdbus-c++ that takes and returns the same small
// string, between a server object and a client proxy of this process on a
// bus daemon the benchmark starts for itself. The call goes client, daemon,
// server, daemon, client; the caller blocks, as in `IPCRoundTrip`.

#include "bench/ipc/Latency.h"

#include <benchmark/benchmark.h>
#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <csignal>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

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
    {
        int pipe[2];
        if (::pipe(pipe) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipe[0]);
        // It complains, harmlessly, when it may not raise its descriptor limit.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> arguments { "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address" };
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        int result = ::posix_spawnp(&m_pid, "dbus-daemon", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe[1]);
        if (result != 0) {
            ::close(pipe[0]);
            m_pid = 0;
            throw std::runtime_error("no dbus-daemon to start");
        }
        m_address = readLine(pipe[0]);
        ::close(pipe[0]);
        if (m_address.empty()) {
            stop();
            throw std::runtime_error("dbus-daemon printed no address");
        }
    }
    ~PrivateBus() { stop(); }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const std::string& address() const { return m_address; }

private:
    static std::string readLine(int descriptor)
    {
        std::string output;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            if (auto newline = output.find('\n'); newline != std::string::npos)
                return output.substr(0, newline);
            pollfd poller { descriptor, POLLIN, 0 };
            if (::poll(&poller, 1, 100) <= 0)
                continue;
            char buffer[256];
            auto count = ::read(descriptor, buffer, sizeof buffer);
            if (count <= 0)
                break;
            output.append(buffer, static_cast<std::size_t>(count));
        }
        return {};
    }

    void stop()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = 0;
    }

    pid_t m_pid = 0;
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
