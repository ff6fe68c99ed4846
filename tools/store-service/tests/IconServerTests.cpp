#include "tools/store-service/IconServer.h"

#include "IPCCore/connection/tests/support/LogCapture.h"
#include "logging/Logger.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

using StoreService::IconServer;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using namespace std::chrono_literals;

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
    void SetUp() override { start({}); }

    void start(IconServer::Limits limits)
    {
        server.reset();
        std::map<std::int64_t, std::filesystem::path> icons { { 1, kIcon }, { 2, "/nonexistent/icon.png" } };
        server = IconServer::start(
            0,
            [icons](std::int64_t appID) -> std::optional<std::filesystem::path> {
                auto found = icons.find(appID);
                if (found == icons.end())
                    return std::nullopt;
                return found->second;
            },
            capture->logger("icon-server-tests"), limits);
    }

    tcp::endpoint endpoint() const { return { asio::ip::address_v4::loopback(), server->port() }; }

    // Sends `text` on `stream` (of `context`) and reads the answer, or fails
    // after a few seconds: a server that stopped accepting never answers.
    static http::response<http::string_body> exchange(
        asio::io_context& context, beast::tcp_stream& stream, const std::string& text)
    {
        http::response<http::string_body> response;
        beast::flat_buffer buffer;
        boost::system::error_code failure;
        stream.expires_after(10s);
        asio::async_write(stream, asio::buffer(text), [&](boost::system::error_code error, std::size_t) {
            if (error) {
                failure = error;
                return;
            }
            http::async_read(stream, buffer, response, [&](boost::system::error_code error, std::size_t) { failure = error; });
        });
        context.restart();
        context.run();
        EXPECT_FALSE(failure) << failure.message();
        return response;
    }

    // What one read of `stream` ends with, within a few seconds.
    static boost::system::error_code readEnd(asio::io_context& context, beast::tcp_stream& stream)
    {
        char byte;
        boost::system::error_code result;
        stream.expires_after(10s);
        stream.async_read_some(asio::buffer(&byte, 1), [&](boost::system::error_code error, std::size_t) { result = error; });
        context.restart();
        context.run();
        return result;
    }

    std::string get(const std::string& target) const
    {
        return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) + "\r\n\r\n";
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

    std::shared_ptr<IPCCore::testing::LogCapture> capture = std::make_shared<IPCCore::testing::LogCapture>();
    std::unique_ptr<IconServer> server;
};

// Lowers this process's limit of open files for its lifetime.
class OpenFileLimit {
public:
    explicit OpenFileLimit(rlim_t limit)
    {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit lowered = m_saved;
        lowered.rlim_cur = limit;
        EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }
    ~OpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
    OpenFileLimit(const OpenFileLimit&) = delete;
    OpenFileLimit& operator=(const OpenFileLimit&) = delete;

private:
    rlimit m_saved {};
};

int highestOpenFile()
{
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::stoi(entry.path().filename().string()));
    return highest;
}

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

TEST_F(IconServerTest, AnswersARequestWithTwoHostHeadersWithBadRequest)
{
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server->port()) + "\r\n";
    const struct {
        const char* name;
        std::string text;
        http::status status;
    } cases[] = {
        { "twice the same", "GET /icons/1.png HTTP/1.1\r\n" + host + host + "\r\n", http::status::bad_request },
        { "loopback and another", "GET /icons/1.png HTTP/1.1\r\n" + host + "Host: evil.example\r\n\r\n",
            http::status::bad_request },
        { "another and loopback", "GET /icons/1.png HTTP/1.1\r\nHost: evil.example\r\n" + host + "\r\n",
            http::status::bad_request },
        { "once", "GET /icons/1.png HTTP/1.1\r\n" + host + "\r\n", http::status::ok },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        asio::io_context context;
        beast::tcp_stream stream(context);
        stream.connect(endpoint());
        EXPECT_EQ(exchange(context, stream, entry.text).result(), entry.status);
    }
}

// Regression: 1,100 half-open connections against an open-files limit of
// 1,024 made the server log "stopped accepting" and refuse every icon until
// it was restarted.
TEST_F(IconServerTest, KeepsAcceptingAfterRunningOutOfFileDescriptors)
{
    start({ .maxConnections = 256, .acceptRetryPause = 20ms });
    asio::io_context context;
    // Made while descriptors are left; connected once there are none.
    std::vector<beast::tcp_stream> clients;
    for (int i = 0; i < 3; ++i) {
        clients.emplace_back(context);
        clients.back().socket().open(tcp::v4());
    }
    {
        OpenFileLimit limit(static_cast<rlim_t>(highestOpenFile()) + 8);
        std::vector<int> fillers;
        for (int fd; (fd = ::eventfd(0, EFD_CLOEXEC)) >= 0;)
            fillers.push_back(fd);
        ASSERT_EQ(errno, EMFILE);
        for (auto& client : clients)
            client.socket().connect(endpoint());
        bool refused = capture->waitFor(
            [](const auto& line) { return line.message.find("Too many open files") != std::string::npos; }, 10s);
        for (int fd : fillers)
            ::close(fd);
        ASSERT_TRUE(refused);
    }
    for (auto& client : clients)
        EXPECT_EQ(exchange(context, client, get("/icons/1.png")).result(), http::status::ok);
    EXPECT_TRUE(capture->waitFor([](const auto& line) { return line.message == "icon server accepts again"; }, 1s));
    EXPECT_EQ(capture->countWhere([](const auto& line) { return line.level == Tracewell::LogLevel::error; }), 1u)
        << "one line for the streak of failures";
}

// Connections that send nothing (half-open, or idle between requests) must
// not lock new clients out: past the cap the one that has waited longest
// makes room.
TEST_F(IconServerTest, PastTheCapTheConnectionIdleLongestIsClosedForANewOne)
{
    start({ .maxConnections = 3 });
    asio::io_context context;
    std::vector<beast::tcp_stream> idle;
    for (int i = 0; i < 3; ++i) {
        idle.emplace_back(context);
        idle.back().connect(endpoint());
    }
    // One request through the second: it is busy, then idle again, and is
    // now the connection that began waiting last.
    EXPECT_EQ(exchange(context, idle[1], get("/icons/1.png")).result(), http::status::ok);

    beast::tcp_stream newcomer(context);
    newcomer.connect(endpoint());
    EXPECT_EQ(exchange(context, newcomer, get("/icons/1.png")).result(), http::status::ok);

    // The first connection was closed to make room, without an answer.
    EXPECT_EQ(readEnd(context, idle[0]), asio::error::eof);
    // The others are still served.
    for (auto* stream : { &idle[1], &idle[2], &newcomer })
        EXPECT_EQ(exchange(context, *stream, get("/icons/1.png")).result(), http::status::ok);
}
