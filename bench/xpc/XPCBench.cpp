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
// `TransportRoundTripServed` is the named-service call as the IPC server
// serves it: the served object returns a progress object and a worker
// thread completes it and answers.
//
// Each also reports `switches`: the process's voluntary context switches
// (a thread blocking until another wakes it) per round trip, a count of the
// thread hand-offs that is steadier than the time on a shared machine.

#include "platform/progress/Progress.h"
#include "platform/xpc/Connection.h"
#include "platform/xpc/ExportedObject.h"
#include "platform/xpc/Listener.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <deque>
#include <sys/resource.h>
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

// One thread that runs what it is given in order, like a task pool with
// one free thread.
class Worker {
public:
    Worker()
        : m_thread([this] { run(); })
    {
    }
    ~Worker()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_one();
        m_thread.join();
    }
    void post(std::function<void()> work)
    {
        {
            std::lock_guard lock(m_mutex);
            m_work.push_back(std::move(work));
        }
        m_changed.notify_one();
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] { return m_stopping || !m_work.empty(); });
            if (m_work.empty())
                return;
            auto work = std::move(m_work.front());
            m_work.pop_front();
            lock.unlock();
            work();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_work;
    bool m_stopping = false;
    std::thread m_thread;
};

class ServedAnswer final : public ExportedObject {
public:
    std::shared_ptr<progress::Progress> handleCall(const Selector&, foundation::Data, ReplyHandle reply) override
    {
        auto progress = progress::Progress::create(1000);
        m_worker.post([progress, reply] {
            progress->setCompletedUnitCount(1000);
            reply.send(foundation::Data(kMessageSize, 0x5a), nullptr);
        });
        return progress;
    }

private:
    Worker m_worker;
};

long contextSwitches()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw;
}

void countSwitches(benchmark::State& state, long before)
{
    state.counters["switches"]
        = benchmark::Counter(static_cast<double>(contextSwitches() - before), benchmark::Counter::kAvgIterations);
}

void roundTrips(benchmark::State& state, std::unique_ptr<Listener> listener,
    const std::function<std::shared_ptr<Connection>(Listener&)>& connect,
    const std::function<std::shared_ptr<ExportedObject>()>& makeObject = [] { return std::make_shared<Answer>(); })
{
    std::vector<std::shared_ptr<Connection>> accepted;
    listener->setAcceptHandler([&](const std::shared_ptr<Connection>& connection) {
        connection->setExportedObject(makeObject());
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
    auto switches = contextSwitches();
    for (auto _ : state)
        roundTrip();
    countSwitches(state, switches);
    client->invalidate();
}

void TransportRoundTrip(benchmark::State& state)
{
    roundTrips(state, Listener::anonymous(), [](Listener& listener) { return Connection::create(listener.endpoint()); });
}
BENCHMARK(TransportRoundTrip)->UseRealTime();

void TransportRoundTripNamedService(benchmark::State& state)
{
    // The service's socket is in the process's own runtime folder (BenchmarkFolders).
    roundTrips(state, Listener::create("com.brivel.bench"),
        [](Listener&) { return Connection::create("com.brivel.bench"); });
}
BENCHMARK(TransportRoundTripNamedService)->UseRealTime();

void TransportRoundTripServed(benchmark::State& state)
{
    roundTrips(
        state, Listener::create("com.brivel.bench"), [](Listener&) { return Connection::create("com.brivel.bench"); },
        [] { return std::make_shared<ServedAnswer>(); });
}
BENCHMARK(TransportRoundTripServed)->UseRealTime();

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
    auto switches = contextSwitches();
    for (auto _ : state) {
        transfer(pair[0], request, kMessageSize, false);
        transfer(pair[0], reply, kMessageSize, true);
        benchmark::DoNotOptimize(reply);
    }
    countSwitches(state, switches);
    ::shutdown(pair[0], SHUT_RDWR);
    echo.join();
    ::close(pair[0]);
    ::close(pair[1]);
}
BENCHMARK(RawSocketPingPong)->UseRealTime();

} // namespace
