// A subscriber process for the tests about subscribers that stop reading: a
// client of the test domain on a named service that subscribes to
// ServiceTestEvent and handles each event by counting it, until it is killed.
//
//     IPCTestSubscriber <service name>
//
// Prints "subscribed" once the server has its subscription, then
// "handled N, latest V" (the events handled so far, the largest value among
// them) whenever that changed. The tests stop and resume it with signals.

#include "IPCCore/connection/client/IPCClient.h"
#include "IPCCore/connection/tests/support/TestServiceDomain.h"

#include "logging/Logger.h"
#include "platform/concurrency/BlockingBridge.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <iostream>
#include <string>
#include <thread>

int main(int argc, char** argv)
{
    using namespace IPCCore::testing::service;
    if (argc != 2) {
        std::cerr << "usage: IPCTestSubscriber <service name>\n";
        return 2;
    }
    try {
        auto logger = Tracewell::Logger::create("IPCTestSubscriber", {});
        auto client = IPCCore::IPCClient::create(argv[1], IPCCore::ShouldStart::yes, logger,
            { IPCCore::AnyRequestDomainDescriptor::of<TestServiceDomainDescriptor>() });
        client->setConfiguration({ .requestTimeout = 60.0, .connectionTimeout = 60.0 });
        std::atomic<std::int64_t> handled { 0 };
        std::atomic<std::int64_t> latest { -1 };
        std::function<platform::concurrency::Task<void>(ServiceTestEvent)> handler
            = [&](ServiceTestEvent event) -> platform::concurrency::Task<void> {
            handled.fetch_add(1, std::memory_order_relaxed);
            for (auto seen = latest.load(); seen < event.value && !latest.compare_exchange_weak(seen, event.value);) { }
            co_return;
        };
        auto token = platform::concurrency::runBlocking(
            client->addHandler<ServiceTestEvent>(std::nullopt, std::nullopt, handler));
        std::cout << "subscribed" << std::endl;
        // What it has handled, whenever that changed, so that a test sees
        // whether it gets the events sent after a stop.
        std::int64_t reported = 0;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            auto now = handled.load(std::memory_order_relaxed);
            if (now != reported)
                std::cout << "handled " << (reported = now) << ", latest " << latest.load() << std::endl;
        }
    } catch (const std::exception& error) {
        std::cerr << "IPCTestSubscriber: " << error.what() << "\n";
        return 1;
    }
}
