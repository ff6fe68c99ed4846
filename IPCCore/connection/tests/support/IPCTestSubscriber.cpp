// A subscriber process for the tests about subscribers that stop reading: a
// client of the test domain on a named service that subscribes to
// ServiceTestEvent and handles each event by counting it, until it is killed.
//
//     IPCTestSubscriber <service name>
//
// Prints "subscribed" once the server has its subscription. The tests stop
// and resume it with signals.

#include "IPCCore/connection/client/IPCClient.h"
#include "IPCCore/connection/tests/support/TestServiceDomain.h"

#include "logging/Logger.h"
#include "platform/concurrency/BlockingBridge.h"

#include <atomic>
#include <exception>
#include <iostream>
#include <string>

#include <unistd.h>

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
        std::function<platform::concurrency::Task<void>(ServiceTestEvent)> handler
            = [&handled](ServiceTestEvent) -> platform::concurrency::Task<void> {
            handled.fetch_add(1, std::memory_order_relaxed);
            co_return;
        };
        auto token = platform::concurrency::runBlocking(
            client->addHandler<ServiceTestEvent>(std::nullopt, std::nullopt, handler));
        std::cout << "subscribed" << std::endl;
        for (;;)
            ::pause();
    } catch (const std::exception& error) {
        std::cerr << "IPCTestSubscriber: " << error.what() << "\n";
        return 1;
    }
}
