#include "tools/store-service/IconServer.h"

#include "logging/Logger.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

using StoreService::IconServer;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

const std::filesystem::path kIcon
    = std::filesystem::path(STORE_SERVICE_SAMPLE_CATALOGUE).parent_path() / "icons/48x48/org.gimp.GIMP.png";

std::string fileBytes(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return std::move(bytes).str();
}

class IconServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::map<std::int64_t, std::filesystem::path> icons { { 1, kIcon }, { 2, "/nonexistent/icon.png" } };
        server = IconServer::start(
            0,
            [icons](std::int64_t appID) -> std::optional<std::filesystem::path> {
                auto found = icons.find(appID);
                if (found == icons.end())
                    return std::nullopt;
                return found->second;
            },
            Tracewell::Logger::create("icon-server-tests", {}));
    }

    http::response<http::string_body> request(http::verb method, std::string target,
        std::map<http::field, std::string> fields = {}, std::optional<std::string> host = std::nullopt)
    {
        asio::io_context context;
        beast::tcp_stream stream(context);
        stream.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), server->port()));
        http::request<http::string_body> request(method, target, 11);
        request.set(http::field::host, host.value_or("127.0.0.1:" + std::to_string(server->port())));
        for (const auto& [field, value] : fields)
            request.set(field, value);
        request.prepare_payload();
        http::write(stream, request);
        beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        parser.skip(method == http::verb::head);
        http::read(stream, buffer, parser);
        return parser.release();
    }

    std::unique_ptr<IconServer> server;
};

} // namespace

TEST_F(IconServerTest, ServesAnIconWithCachingHeadersAndRevalidates)
{
    EXPECT_EQ(server->iconURL(1), "http://127.0.0.1:" + std::to_string(server->port()) + "/icons/1.png");
    auto response = request(http::verb::get, "/icons/1.png");
    EXPECT_EQ(response.result(), http::status::ok);
    EXPECT_EQ(response[http::field::content_type], "image/png");
    EXPECT_EQ(response[http::field::cache_control], "public, max-age=86400");
    std::string entityTag(response[http::field::etag]);
    EXPECT_EQ(entityTag.size(), 18u);
    EXPECT_EQ(response.body(), fileBytes(kIcon));
    EXPECT_EQ(response.body().substr(0, 8), "\x89PNG\r\n\x1a\n");

    auto again = request(http::verb::get, "/icons/1.png", { { http::field::if_none_match, entityTag } });
    EXPECT_EQ(again.result(), http::status::not_modified);
    EXPECT_EQ(again[http::field::etag], entityTag);
    EXPECT_TRUE(again.body().empty());

    auto changed = request(http::verb::get, "/icons/1.png", { { http::field::if_none_match, "\"0000\"" } });
    EXPECT_EQ(changed.result(), http::status::ok);

    auto head = request(http::verb::head, "/icons/1.png");
    EXPECT_EQ(head.result(), http::status::ok);
    EXPECT_EQ(head[http::field::content_length], std::to_string(fileBytes(kIcon).size()));
}

TEST_F(IconServerTest, RefusesWhatItDoesNotServe)
{
    struct Case {
        http::verb method;
        const char* target;
        http::status status;
    };
    const Case cases[] = {
        { http::verb::get, "/icons/9.png", http::status::not_found },
        { http::verb::get, "/icons/2.png", http::status::not_found }, // its file is missing
        { http::verb::get, "/icons/../../etc/passwd", http::status::not_found },
        { http::verb::get, "/icons/1.png?x=1", http::status::not_found },
        { http::verb::get, "/icons/-1.png", http::status::not_found },
        { http::verb::get, "/", http::status::not_found },
        { http::verb::post, "/icons/1.png", http::status::method_not_allowed },
        { http::verb::delete_, "/icons/1.png", http::status::method_not_allowed },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.target);
        EXPECT_EQ(request(entry.method, entry.target).result(), entry.status);
    }
}

// A page on a DNS name rebound to 127.0.0.1 sends its own name as Host.
TEST_F(IconServerTest, AnswersOnlyRequestsAddressedToTheLoopbackInterface)
{
    EXPECT_EQ(request(http::verb::get, "/icons/1.png", {}, "evil.example").result(), http::status::forbidden);
    EXPECT_EQ(request(http::verb::get, "/icons/1.png", {}, "evil.example:" + std::to_string(server->port())).result(),
        http::status::forbidden);
    EXPECT_EQ(request(http::verb::get, "/icons/1.png", {}, "localhost:" + std::to_string(server->port())).result(),
        http::status::ok);
}
