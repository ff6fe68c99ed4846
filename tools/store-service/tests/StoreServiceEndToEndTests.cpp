// The program's client against the store service in another process: a
// client made as the shared one is (same logger, descriptor and time-outs)
// searching a store-service process started, killed and started again here.

#include "tools/store-service/Catalogue.h"
#include "tools/store-service/tests/support/StoreServiceProcess.h"

#include "BrivelExtension/services/SharedIPCClient.h"
#include "BrivelExtension/tests/TemporaryFolder.h"
#include "contracts/search-extension/SearchApplicationsRequest.h"

#include "IPCCore/connection/tests/support/Running.h"
#include "IPCCore/connection/tests/support/Waiting.h"
#include "IPCCore/model/errors/IPCError.h"

#include "platform/concurrency/BlockingBridge.h"
#include "platform/foundation/DecodingError.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using ApplicationManagementInterface::Application;
using ApplicationManagementInterface::ApplicationPlatform;
using IPCCore::testing::errorOf;
using platform::concurrency::runBlocking;
using SearchExtensionInterface::SearchApplicationsRequest;
using StoreService::testing::StoreServiceProcess;
namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

// The status of a GET of an application's icon from the icon server on
// `port`, or none when no answer came within 10 s.
std::optional<unsigned> iconStatus(std::uint16_t port, std::int64_t appID)
{
    asio::io_context context;
    boost::beast::tcp_stream stream(context);
    stream.expires_after(std::chrono::seconds(10));
    http::request<http::empty_body> request(http::verb::get, "/icons/" + std::to_string(appID) + ".png", 11);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> response;
    bool answered = false;
    stream.async_connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port), [&](auto error) {
        if (error)
            return;
        http::async_write(stream, request, [&](auto error, std::size_t) {
            if (error)
                return;
            http::async_read(stream, buffer, response, [&](auto error, std::size_t) { answered = !error; });
        });
    });
    context.run();
    if (!answered)
        return std::nullopt;
    return response.result_int();
}

class StoreServiceEndToEndTest : public ::testing::Test {
protected:
    // Starts a service with `options` and a client made as the shared one.
    void startService(std::vector<std::string> options = {})
    {
        service = std::make_unique<StoreServiceProcess>(
            STORE_SERVICE_PATH, StoreServiceProcess::uniqueServiceName("e2e"), std::move(options));
        ASSERT_TRUE(service->start()) << service->output();
        client = BrivelExtension::makeSharedIPCClient(service->serviceName());
    }

    void TearDown() override
    {
        if (client) {
            EXPECT_TRUE(IPCCore::testing::releaseAndWait(client));
        }
        service.reset();
    }

    std::vector<Application> search(std::string query)
    {
        return runBlocking(client->perform(SearchApplicationsRequest { std::move(query) }));
    }

    std::unique_ptr<StoreServiceProcess> service;
    std::shared_ptr<IPCCore::IPCClient> client;
};

} // namespace

TEST_F(StoreServiceEndToEndTest, ReturnsTheCataloguesMatchesInRankOrder)
{
    startService();
    auto applications = search("photo");
    auto catalogue = StoreService::Catalogue::loadFile(STORE_SERVICE_SAMPLE_CATALOGUE);
    auto expected = catalogue->search("photo", 20);
    ASSERT_GE(applications.size(), 5u);
    ASSERT_EQ(applications.size(), expected.size());
    for (std::size_t index = 0; index < applications.size(); ++index) {
        SCOPED_TRACE(expected[index]->name);
        const auto& application = applications[index];
        EXPECT_EQ(application.appName, expected[index]->name);
        EXPECT_EQ(application.ctaDescription, expected[index]->summary);
        EXPECT_EQ(application.appID, expected[index]->appID);
        EXPECT_EQ(application.navigationID, expected[index]->navigationID);
        EXPECT_EQ(application.appPlatform, ApplicationPlatform::desktop);
        EXPECT_EQ(application.availablePlatforms, expected[index]->platforms);
        EXPECT_EQ(application.iconURL.absoluteString(),
            "http://127.0.0.1:" + std::to_string(service->iconPort()) + "/icons/" + std::to_string(application.appID)
                + ".png");
    }
}

TEST_F(StoreServiceEndToEndTest, AnswersAQueryWithoutMatchesWithAnEmptyReply)
{
    startService();
    EXPECT_TRUE(search("qqzzxxvv").empty());
    // Quotes, backslashes, letters beyond ASCII and emoji travel intact and
    // simply match nothing.
    EXPECT_TRUE(search(R"("qq\zz" Köln 📷)").empty());
}

TEST_F(StoreServiceEndToEndTest, AReplyElementTheClientCannotDecodeFailsTheWholeSearch)
{
    startService({ "--malformed-query", "music" });
    auto error = errorOf(client->perform(SearchApplicationsRequest { "music" }));
    ASSERT_NE(error, nullptr);
    auto* decoding = dynamic_cast<const platform::foundation::DecodingError*>(error.get());
    ASSERT_NE(decoding, nullptr) << error->debugDescription();
    EXPECT_EQ(decoding->kind(), platform::foundation::DecodingError::Kind::keyNotFound);
    // Other queries are answered as usual.
    EXPECT_FALSE(search("maps").empty());
}

TEST_F(StoreServiceEndToEndTest, ReportsTheServicesErrorForAFailedSearch)
{
    startService({ "--fail-every", "2" });
    EXPECT_FALSE(search("chess").empty());
    auto error = errorOf(client->perform(SearchApplicationsRequest { "chess" }));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain(), "com.brivel.store-service");
    EXPECT_EQ(error->code(), 1);
    EXPECT_FALSE(search("chess").empty());
}

TEST_F(StoreServiceEndToEndTest, ASlowSearchRunsIntoTheCallsTimeout)
{
    startService({ "--delay-ms", "4000" });
    auto error = errorOf(client->perform(SearchApplicationsRequest { "terminal" }, 0.5));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain(), "IPCCore");
    EXPECT_EQ(error->code(), 2); // RequestTimedOut
}

TEST_F(StoreServiceEndToEndTest, SearchesAgainAfterTheServiceIsKilledAndRestarted)
{
    startService();
    EXPECT_FALSE(search("terminal").empty());
    service->kill();
    // A search made before the client has seen its connection end goes out
    // on it and fails, as it must; under load that moment could come after
    // the restart. The search here is one made once the loss is known.
    ASSERT_TRUE(IPCCore::testing::waitUntil([&] { return !runBlocking(client->isConnected()); }));
    ASSERT_TRUE(service->start()) << service->output();
    // The client reconnects on the restarted service's announcement, or on
    // its retry 5 s after the loss; the search waits for that.
    auto applications = search("terminal");
    EXPECT_GE(applications.size(), 5u);
}

TEST_F(StoreServiceEndToEndTest, StopsCleanlyOnSigtermAndSigint)
{
    for (int signal : { SIGTERM, SIGINT }) {
        SCOPED_TRACE(signal);
        startService();
        EXPECT_FALSE(search("maps").empty());
        auto status = service->stop(signal);
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFEXITED(*status)) << service->output();
        EXPECT_EQ(WEXITSTATUS(*status), 0) << service->output();
        EXPECT_TRUE(IPCCore::testing::releaseAndWait(client));
        client.reset();
    }
}

// Regression: a catalogue icon swapped for a FIFO after the start hung its
// request and every later icon request, and SIGTERM no longer stopped the
// service. A request still under way must not hold the stop up either.
TEST_F(StoreServiceEndToEndTest, ServesTheOtherIconsAndStopsPromptlyWithAFifoForAnIcon)
{
    BrivelExtension::testing::TemporaryFolder folder;
    const auto sample = std::filesystem::path(STORE_SERVICE_SAMPLE_CATALOGUE);
    std::filesystem::copy(sample, folder.path() / sample.filename());
    std::filesystem::copy(sample.parent_path() / "icons", folder.path() / "icons", std::filesystem::copy_options::recursive);
    const auto catalogueFile = folder.path() / sample.filename();
    auto catalogue = StoreService::Catalogue::loadFile(catalogueFile);
    std::vector<const StoreService::CatalogueEntry*> withIcons;
    for (const auto& entry : catalogue->entries()) {
        if (entry.iconPath && entry.iconPath->string().starts_with(folder.path().string()))
            withIcons.push_back(&entry);
    }
    ASSERT_GE(withIcons.size(), 2u);
    startService({ "--catalogue", catalogueFile.string() });

    const auto& fifo = *withIcons[0];
    std::filesystem::remove(*fifo.iconPath);
    ASSERT_EQ(::mkfifo(fifo.iconPath->c_str(), 0600), 0);
    EXPECT_EQ(iconStatus(service->iconPort(), fifo.appID), 500u);
    EXPECT_EQ(iconStatus(service->iconPort(), withIcons[1]->appID), 200u);
    EXPECT_EQ(iconStatus(service->iconPort(), fifo.appID), 500u);

    // A request half sent.
    asio::io_context context;
    asio::ip::tcp::socket pending(context);
    pending.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), service->iconPort()));
    asio::write(pending, asio::buffer(std::string("GET /icons/1.png HTTP/1.1\r\nHo")));

    // Generous for a loaded machine; a hung service never stops.
    auto status = service->stop(SIGTERM, std::chrono::seconds(10));
    ASSERT_TRUE(status.has_value()) << "still running 10 s after SIGTERM\n" << service->output();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << service->output();
}

// Verbose lines, such as the IPC library's hundreds of type registrations,
// only when asked for; the other lines always.
TEST(StoreServiceOutput, ShowsVerboseLinesOnlyWithVerbose)
{
    struct Case {
        std::vector<std::string> options;
        bool showsVerboseLines;
    };
    for (const auto& [options, showsVerboseLines] : { Case { {}, false }, Case { { "--verbose" }, true } }) {
        SCOPED_TRACE(showsVerboseLines ? "--verbose" : "no option");
        StoreServiceProcess service(STORE_SERVICE_PATH, StoreServiceProcess::uniqueServiceName("output"), options);
        ASSERT_TRUE(service.start()) << service.output();
        const auto output = service.output();
        EXPECT_NE(output.find("[store-service]: catalogue: "), std::string::npos) << output;
        EXPECT_NE(output.find("[store-service]: serving "), std::string::npos) << output;
        EXPECT_EQ(output.find("[IPCCore.AnyCodable]: registered type: ") != std::string::npos, showsVerboseLines)
            << output;
    }
}

TEST(StoreServiceOutput, NamesTheIconPortWhenItIsTaken)
{
    int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const auto port = std::to_string(ntohs(address.sin_port));

    StoreServiceProcess service(
        STORE_SERVICE_PATH, StoreServiceProcess::uniqueServiceName("port"), { "--icon-port", port });
    EXPECT_FALSE(service.start());
    auto status = service.stop(SIGKILL);
    ::close(holder);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "status " << *status;
    EXPECT_NE(service.output().find("icon port " + port + " on 127.0.0.1: Address already in use"), std::string::npos)
        << service.output();
}
