// The serving process of the tests about subscribers that stop reading:
// serves the test domain on a named service and publishes a stream of
// ServiceTestEvent to its subscribers, in the fire-and-forget scenario, until
// it is killed; with --with-completion each send is awaited in a task of its
// own instead (`IPCServer::send` with a completion), as a server that wants
// each send's outcome does.
//
//     IPCTestPublisher <service name> <events per second> [<event text bytes>]
//         [--max-unacknowledged-events <n>] [--max-unacknowledged-bytes <n>]
//         [--with-completion]
//
// Prints "ready" once it listens, then its server's log lines of warning
// level and above, and every 20 ms "allocated <bytes>": the bytes its heap
// holds (blocks in use, not the pages the allocator keeps). A sanitizer
// build's resident memory is mostly the sanitizer's, and a release build's
// lags behind what is freed, so this is the figure to compare.

#include "IPCCore/connection/server/IPCServer.h"
#include "IPCCore/connection/tests/support/TestServiceDomain.h"

#include "logging/Logger.h"
#include "logging/LoggerDestinations.h"

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <thread>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// The bytes of the blocks in use: the sanitizer's own count where it
// replaces the allocator, glibc's otherwise.
std::size_t allocatedBytes()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    auto info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

using IPCCore::testing::service::ServiceTestEvent;

std::size_t parseCount(const char* text)
{
    char* end = nullptr;
    auto value = std::strtoull(text, &end, 10);
    if (end == text || *end != '\0')
        throw std::invalid_argument(std::string("not a count: ") + text);
    return static_cast<std::size_t>(value);
}

enum class Sending { fireAndForget, withCompletion };

// Sends `eventsPerSecond` events a second, a thousandth of them each
// millisecond, for ever.
[[noreturn]] void publish(const std::shared_ptr<IPCCore::IPCServer>& server, std::size_t eventsPerSecond,
    std::size_t textBytes, Sending sending)
{
    using Clock = std::chrono::steady_clock;
    const std::string text(textBytes, 'x');
    std::int64_t sent = 0;
    auto start = Clock::now();
    for (std::int64_t tick = 1;; ++tick) {
        auto due = static_cast<std::int64_t>(eventsPerSecond) * tick / 1000;
        for (; sent < due; ++sent) {
            if (sending == Sending::fireAndForget)
                server->sendAndForget(ServiceTestEvent { sent, text }, std::nullopt);
            else
                // The server logs the give-up; the failed sends add nothing to it.
                server->send(ServiceTestEvent { sent, text }, std::nullopt, [](auto) { });
        }
        if (tick % 20 == 0) {
            // One call, so that the line is written whole beside the log's.
            std::printf("allocated %zu\n", allocatedBytes());
            std::fflush(stdout);
        }
        std::this_thread::sleep_until(start + std::chrono::milliseconds(tick));
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::cerr << "usage: IPCTestPublisher <service name> <events per second> [<event text bytes>] "
                     "[--max-unacknowledged-events <n>] [--max-unacknowledged-bytes <n>] [--with-completion]\n";
        return 2;
    }
    try {
        std::string serviceName = argv[1];
        auto eventsPerSecond = parseCount(argv[2]);
        std::size_t textBytes = 16;
        IPCCore::EventDeliveryLimits limits;
        auto sending = Sending::fireAndForget;
        for (int index = 3; index < argc; ++index) {
            std::string argument = argv[index];
            if (argument == "--max-unacknowledged-events" && index + 1 < argc)
                limits.maximumUnacknowledgedEvents = parseCount(argv[++index]);
            else if (argument == "--max-unacknowledged-bytes" && index + 1 < argc)
                limits.maximumUnacknowledgedBytes = parseCount(argv[++index]);
            else if (argument == "--with-completion")
                sending = Sending::withCompletion;
            else
                textBytes = parseCount(argv[index]);
        }

        auto logger = Tracewell::Logger::create("IPCTestPublisher",
            { std::make_shared<Tracewell::LoggerDestinations::Console>(Tracewell::LogLevel::warning) });
        auto server = IPCCore::IPCServer::create(IPCCore::IPCServer::ConnectionInfo::machService(serviceName),
            IPCCore::ShouldStart::no, { std::make_shared<IPCCore::testing::service::TestServiceDomain>() }, logger);
        server->setEventDeliveryLimits(limits);
        server->start();
        std::cout << "ready" << std::endl;
        publish(server, eventsPerSecond, textBytes, sending);
    } catch (const std::exception& error) {
        std::cerr << "IPCTestPublisher: " << error.what() << "\n";
        return 1;
    }
}
