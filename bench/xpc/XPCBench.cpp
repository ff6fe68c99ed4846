// One call with a 200-byte payload and a 200-byte reply over the transport,
// beside a raw blocking ping-pong of the same sizes over a Unix domain socket
// pair between two threads (`RawSocketPingPong`). All measure wall time per
// round trip: the work happens on other threads.
//
// `TransportRoundTrip` goes through a listener's endpoint, whose two ends
// share one event loop (the case of in-process clients).
// `TransportRoundTripNamedService` connects by service name, so the two ends
// work on different loops and the answer crosses one more thread, as it does
// between two processes.

#include "platform/progress/Progress.h"
#include "platform/xpc/Connection.h"
#include "platform/xpc/ExportedObject.h"
#include "platform/xpc/Listener.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace platform;
using namespace platform::xpc;

namespace {

constexpr std::size_t kMessageSize = 200;

class Answer final : public ExportedObject {
public:
    std::shared_ptr<progress::Progress> handleCall(const Selector&, foundation::Data, ReplyHandle reply) override
    {
        reply.send(foundation::Data(kMessageSize, 0x5a), nullptr);
        return nullptr;
    }
};

void roundTrips(benchmark::State& state, std::unique_ptr<Listener> listener,
    const std::function<std::shared_ptr<Connection>(Listener&)>& connect)
{
    std::vector<std::shared_ptr<Connection>> accepted;
    listener->setAcceptHandler([&](const std::shared_ptr<Connection>& connection) {
        connection->setExportedObject(std::make_shared<Answer>());
        connection->resume();
        accepted.push_back(connection);
        return true;
    });
    listener->resume();
    auto client = connect(*listener);
    client->resume();
    auto proxy = client->remoteObjectProxy();
    foundation::Data payload(kMessageSize, 0xa5);
    // A plain blocking wait, like the baseline's blocking read: atomic waits
    // spin and yield first, which on a busy machine hands the processor away.
    std::mutex mutex;
    std::condition_variable replied;
    bool done = false;

    auto roundTrip = [&] {
        {
            std::lock_guard lock(mutex);
            done = false;
        }
        proxy.call(1u, payload, [&](CallResult result) {
            benchmark::DoNotOptimize(result);
            std::lock_guard lock(mutex);
            done = true;
            replied.notify_one();
        });
        std::unique_lock lock(mutex);
        replied.wait(lock, [&] { return done; });
    };
    roundTrip(); // connects
    for (auto _ : state)
        roundTrip();
    client->invalidate();
}

void TransportRoundTrip(benchmark::State& state)
{
    roundTrips(state, Listener::anonymous(), [](Listener& listener) { return Connection::create(listener.endpoint()); });
}
BENCHMARK(TransportRoundTrip)->UseRealTime();

void TransportRoundTripNamedService(benchmark::State& state)
{
    char directory[] = "/tmp/xpc-bench-XXXXXX";
    if (!::mkdtemp(directory)) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    ::setenv("XDG_RUNTIME_DIR", directory, 1);
    roundTrips(state, Listener::create("com.brivel.bench"),
        [](Listener&) { return Connection::create("com.brivel.bench"); });
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
}
BENCHMARK(TransportRoundTripNamedService)->UseRealTime();

bool transfer(int socket, std::uint8_t* bytes, std::size_t size, bool reading)
{
    std::size_t done = 0;
    while (done < size) {
        auto n = reading ? ::read(socket, bytes + done, size - done) : ::write(socket, bytes + done, size - done);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void RawSocketPingPong(benchmark::State& state)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    std::thread echo([socket = pair[1]] {
        std::uint8_t request[kMessageSize];
        std::uint8_t reply[kMessageSize] = {};
        while (transfer(socket, request, kMessageSize, true) && transfer(socket, reply, kMessageSize, false)) { }
    });
    std::uint8_t request[kMessageSize] = {};
    std::uint8_t reply[kMessageSize];
    for (auto _ : state) {
        transfer(pair[0], request, kMessageSize, false);
        transfer(pair[0], reply, kMessageSize, true);
        benchmark::DoNotOptimize(reply);
    }
    ::shutdown(pair[0], SHUT_RDWR);
    echo.join();
    ::close(pair[0]);
    ::close(pair[1]);
}
BENCHMARK(RawSocketPingPong)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
