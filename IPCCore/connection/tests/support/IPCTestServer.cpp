// The server process of the client's cross-process tests: serves the test
// domain on a named service until it is killed.
//
//     IPCTestServer <service name> [--silent] [--publish <text>]
//
// Prints "ready" once it listens. With --silent it does not announce its
// start, so clients find it only by retrying. With --publish it sends a
// ServiceTestEvent carrying <text> to its subscribers every millisecond,
// numbered from 1, while fewer than 64 of them wait for the subscribers'
// answers. So a client that falls behind has events on their way to it
// whenever the server goes, which is what the tests are after, but never
// so many that the server gives up on it (EventDeliveryLimits) or that its
// requests' answers wait long behind them, as they did on a slow machine.

#include "IPCCore/connection/server/IPCServer.h"
#include "IPCCore/connection/tests/support/TestServiceDomain.h"

#include "logging/Logger.h"
#include "logging/LoggerDestinations.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

class SilentServer final : public IPCCore::IPCServer {
public:
    static std::shared_ptr<IPCServer> create(std::string serviceName, std::shared_ptr<Tracewell::Logger> logger)
    {
        std::shared_ptr<SilentServer> server(
            new SilentServer(ConnectionInfo::machService(std::move(serviceName)), std::move(logger)));
        server->initialize({ std::make_shared<IPCCore::testing::service::TestServiceDomain>() }, IPCCore::ShouldStart::yes);
        return server;
    }

protected:
    void postServerDidStartNotification() override { }

private:
    SilentServer(ConnectionInfo connectionInfo, std::shared_ptr<Tracewell::Logger> logger)
        : IPCServer(std::move(connectionInfo), std::move(logger), platform::xpc::PeerPolicy::sameUser())
    {
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: IPCTestServer <service name> [--silent] [--publish <text>]\n";
        return 2;
    }
    std::string serviceName = argv[1];
    bool silent = false;
    std::optional<std::string> published;
    for (int index = 2; index < argc; ++index) {
        if (std::strcmp(argv[index], "--silent") == 0) {
            silent = true;
        } else if (std::strcmp(argv[index], "--publish") == 0 && index + 1 < argc) {
            published = argv[++index];
        } else {
            std::cerr << "IPCTestServer: unknown argument " << argv[index] << "\n";
            return 2;
        }
    }
    try {
        auto logger = Tracewell::Logger::create("IPCTestServer", {});
        auto server = silent ? SilentServer::create(serviceName, logger)
                             : IPCCore::IPCServer::create(serviceName, IPCCore::ShouldStart::yes,
                                   { std::make_shared<IPCCore::testing::service::TestServiceDomain>() }, logger);
        std::cout << "ready" << std::endl;
        if (published) {
            constexpr int kUnansweredEvents = 64;
            auto unanswered = std::make_shared<std::atomic<int>>(0);
            for (std::int64_t value = 1;;) {
                if (unanswered->load() < kUnansweredEvents) {
                    ++*unanswered;
                    // A failed send only says that a subscriber went meanwhile.
                    server->send(IPCCore::testing::service::ServiceTestEvent { value++, *published }, std::nullopt,
                        [unanswered](const platform::concurrency::Result<void>&) { --*unanswered; });
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        for (;;)
            ::pause();
    } catch (const std::exception& error) {
        std::cerr << "IPCTestServer: " << error.what() << "\n";
        return 1;
    }
}
