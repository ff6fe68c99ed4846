// The serving process of the tests about subscribers that stop reading:
// serves the test domain on a named service and publishes a stream of
// ServiceTestEvent to its subscribers, in the fire-and-forget scenario, until
// it is killed.
//
//     IPCTestPublisher <service name> <events per second> [<event text bytes>]
//         [--max-unacknowledged-events <n>] [--max-unacknowledged-bytes <n>]
//
// Prints "ready" once it listens, then its server's log lines of warning
// level and above. A sanitizer build also prints "allocated <bytes>", the
// bytes its heap holds for it, every 100 ms: there its resident memory is
// mostly the sanitizer's.

#include "IPCCore/connection/server/IPCServer.h"
#include "IPCCore/connection/tests/support/TestServiceDomain.h"

#include "logging/Logger.h"
#include "logging/LoggerDestinations.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <thread>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
constexpr bool kReportsAllocatedBytes = true;
#else
constexpr bool kReportsAllocatedBytes = false;
std::size_t __sanitizer_get_current_allocated_bytes() { return 0; }
#endif

namespace {

using IPCCore::testing::service::ServiceTestEvent;

std::size_t parseCount(const char* text)
{
    char* end = nullptr;
    auto value = std::strtoull(text, &end, 10);
    if (end == text || *end != '\0')
        throw std::invalid_argument(std::string("not a count: ") + text);
    return static_cast<std::size_t>(value);
}

// Sends `eventsPerSecond` events a second, a thousandth of them each
// millisecond, for ever.
[[noreturn]] void publish(const std::shared_ptr<IPCCore::IPCServer>& server, std::size_t eventsPerSecond,
    std::size_t textBytes)
{
    using Clock = std::chrono::steady_clock;
    const std::string text(textBytes, 'x');
    std::int64_t sent = 0;
    auto start = Clock::now();
    for (std::int64_t tick = 1;; ++tick) {
        auto due = static_cast<std::int64_t>(eventsPerSecond) * tick / 1000;
        for (; sent < due; ++sent)
            server->sendAndForget(ServiceTestEvent { sent, text }, std::nullopt);
        if (kReportsAllocatedBytes && tick % 100 == 0) {
            // One call, so that the line is written whole beside the log's.
            std::printf("allocated %zu\n", __sanitizer_get_current_allocated_bytes());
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
                     "[--max-unacknowledged-events <n>] [--max-unacknowledged-bytes <n>]\n";
        return 2;
    }
    try {
        std::string serviceName = argv[1];
        auto eventsPerSecond = parseCount(argv[2]);
        std::size_t textBytes = 16;
        IPCCore::EventDeliveryLimits limits;
        for (int index = 3; index < argc; ++index) {
            std::string argument = argv[index];
            if (argument == "--max-unacknowledged-events" && index + 1 < argc)
                limits.maximumUnacknowledgedEvents = parseCount(argv[++index]);
            else if (argument == "--max-unacknowledged-bytes" && index + 1 < argc)
                limits.maximumUnacknowledgedBytes = parseCount(argv[++index]);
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
        publish(server, eventsPerSecond, textBytes);
    } catch (const std::exception& error) {
        std::cerr << "IPCTestPublisher: " << error.what() << "\n";
        return 1;
    }
}
