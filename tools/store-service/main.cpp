// store-service: the development store service. Serves the store's shared
// service for the search extension over the IPC library, from an AppStream
// catalogue, with the icons over loopback HTTP. Not part of the product: it
// is what tests, benchmarks and the demo talk to.
//
// Prints "ready icon-port=<port>" on standard output once it serves, and
// stops cleanly on SIGINT or SIGTERM.

#include "tools/store-service/ApplicationManagementDomain.h"
#include "tools/store-service/Catalogue.h"
#include "tools/store-service/IconServer.h"
#include "tools/store-service/SearchExtensionDomain.h"

#include "distributed-entities/DistributedEntitiesRequestDomain.h"

#include "IPCCore/connection/server/IPCServer.h"

#include "logging/Logger.h"
#include "logging/LoggerDestinations.h"

#include <boost/system/system_error.hpp>

#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <pthread.h>

namespace {

constexpr std::string_view kUsage = R"(usage: store-service [options]

The development store service: serves the store's shared service for the
search extension ("SearchExtensionDomain") from an AppStream catalogue, app
management with simulated installations ("ApplicationManagementDomain") and
the replicated app data ("DistributedEntitiesRequestDomain"), and the
applications' icons over HTTP on 127.0.0.1. Prints "ready icon-port=N"
once it serves; stops on SIGINT or SIGTERM.

options:
  --catalogue PATH      AppStream catalog XML file to serve
                        (default: the sample catalogue of the source tree)
  --system-pool         serve the system's own AppStream pool instead
  --icon-port N         port of the icon server on 127.0.0.1 (default 0: any free port)
  --service-name NAME   IPC service name (default com.brivel.shared-service)
  --delay-ms N          wait N milliseconds before answering each search
  --fail-every N        fail every N-th search with an error
  --malformed-query Q   answer the query Q with a reply no client can decode
  --install-step-ms N   milliseconds between the steps of an installation (default 100)
  --verbose             print the verbose log lines too (such as each type
                        the IPC library registers)
  --help                show this text
)";

struct Options {
    std::filesystem::path catalogue = STORE_SERVICE_SAMPLE_CATALOGUE;
    bool systemPool = false;
    std::uint16_t iconPort = 0;
    std::string serviceName = "com.brivel.shared-service";
    StoreService::SearchExtensionDomain::Options search;
    StoreService::ApplicationManagementDomain::Options management;
    bool verbose = false;
    bool help = false;
};

template<typename Integer>
std::optional<Integer> parseNumber(std::string_view text)
{
    Integer value {};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The options, or none after printing why they are wrong.
std::optional<Options> parseOptions(int argc, char** argv)
{
    Options options;
    for (int index = 1; index < argc; ++index) {
        std::string_view option = argv[index];
        auto value = [&]() -> std::optional<std::string_view> {
            if (index + 1 >= argc)
                return std::nullopt;
            return std::string_view(argv[++index]);
        };
        auto fail = [&](std::string_view why) {
            std::cerr << "store-service: " << option << ": " << why << "\n" << kUsage;
            return std::nullopt;
        };
        if (option == "--help" || option == "-h") {
            options.help = true;
        } else if (option == "--verbose") {
            options.verbose = true;
        } else if (option == "--system-pool") {
            options.systemPool = true;
        } else if (option == "--catalogue") {
            auto path = value();
            if (!path)
                return fail("needs a path");
            options.catalogue = std::filesystem::path(*path);
        } else if (option == "--icon-port") {
            auto port = value();
            auto number = port ? parseNumber<std::uint16_t>(*port) : std::nullopt;
            if (!number)
                return fail("needs a port number from 0 to 65535");
            options.iconPort = *number;
        } else if (option == "--service-name") {
            auto name = value();
            if (!name || name->empty())
                return fail("needs a name");
            options.serviceName = std::string(*name);
        } else if (option == "--delay-ms") {
            auto text = value();
            auto number = text ? parseNumber<std::uint32_t>(*text) : std::nullopt;
            if (!number)
                return fail("needs a number of milliseconds");
            options.search.delay = std::chrono::milliseconds(*number);
        } else if (option == "--fail-every") {
            auto text = value();
            auto number = text ? parseNumber<std::uint64_t>(*text) : std::nullopt;
            if (!number || *number == 0)
                return fail("needs a positive number");
            options.search.failEvery = *number;
        } else if (option == "--malformed-query") {
            auto query = value();
            if (!query)
                return fail("needs a query");
            options.search.malformedQuery = std::string(*query);
        } else if (option == "--install-step-ms") {
            auto text = value();
            auto number = text ? parseNumber<std::uint32_t>(*text) : std::nullopt;
            if (!number || *number == 0)
                return fail("needs a positive number of milliseconds");
            options.management.stepInterval = std::chrono::milliseconds(*number);
        } else {
            return fail("unknown option");
        }
    }
    return options;
}

} // namespace

int main(int argc, char** argv)
{
    auto options = parseOptions(argc, argv);
    if (!options)
        return 2;
    if (options->help) {
        std::cout << kUsage;
        return 0;
    }
    // Before anything logs: the console of every logger in this process,
    // the IPC library's too.
    Tracewell::LoggerDestinations::setDefaultConsoleLogLevel(
        options->verbose ? Tracewell::LogLevel::verbose : Tracewell::LogLevel::info);

    // Every thread started from here on inherits the blocked signals, so
    // only the wait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    auto logger = Tracewell::Logger::create("store-service", Tracewell::LoggerDestinations::defaultDestinations());
    try {
        std::shared_ptr<const StoreService::Catalogue> catalogue = options->systemPool
            ? StoreService::Catalogue::loadSystemPool()
            : StoreService::Catalogue::loadFile(options->catalogue);
        logger->log(Tracewell::LogLevel::info,
            "catalogue: " + std::to_string(catalogue->entries().size()) + " applications from "
                + (options->systemPool ? std::string("the system pool") : options->catalogue.string()));

        auto fallbackIcon = std::filesystem::path(STORE_SERVICE_FALLBACK_ICON);
        std::shared_ptr<StoreService::IconServer> iconServer;
        try {
            iconServer = StoreService::IconServer::start(
                options->iconPort,
                [catalogue, fallbackIcon](std::int64_t appID) -> std::optional<std::filesystem::path> {
                    const auto* entry = catalogue->entry(appID);
                    if (!entry)
                        return std::nullopt;
                    return entry->iconPath.value_or(fallbackIcon);
                },
                logger->subLogger("icons", {}, true));
        } catch (const boost::system::system_error& error) {
            throw std::runtime_error("icon port " + std::to_string(options->iconPort) + " on 127.0.0.1: "
                + error.code().message());
        }
        // A search still running after the stop holds the icon server.
        auto domain = std::make_shared<StoreService::SearchExtensionDomain>(
            catalogue, [iconServer](std::int64_t appID) { return iconServer->iconURL(appID); }, options->search,
            logger->subLogger("search", {}, true));
        auto entities = std::make_shared<IPCDistributed::DistributedEntitiesRequestDomain>();
        auto management = StoreService::ApplicationManagementDomain::create(
            catalogue, [iconServer](std::int64_t appID) { return iconServer->iconURL(appID); }, entities,
            options->management, logger->subLogger("app-management", {}, true));
        auto server = IPCCore::IPCServer::create(
            options->serviceName, IPCCore::ShouldStart::yes, { domain, entities, management }, logger);
        logger->log(Tracewell::LogLevel::valuableInfo,
            "serving " + options->serviceName + ", icons on http://127.0.0.1:" + std::to_string(iconServer->port()));
        std::cout << "ready icon-port=" << iconServer->port() << std::endl;

        int signal = 0;
        sigwait(&stopSignals, &signal);
        logger->log(Tracewell::LogLevel::info, std::string("stopping on ") + (signal == SIGINT ? "SIGINT" : "SIGTERM"));
        server.reset();
        management.reset();
        entities.reset();
        domain.reset();
        iconServer.reset();
        return 0;
    } catch (const std::exception& error) {
        logger->log(error, "store-service cannot serve");
        return 1;
    }
}
