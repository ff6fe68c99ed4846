#include "tools/store-service/IconServer.h"

#include "BrivelExtension/tests/TemporaryFolder.h"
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
#include <sys/stat.h>
#include <unistd.h>

using BrivelExtension::testing::TemporaryFolder;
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

// Regression: an icon file swapped for a FIFO after the start hung that
// request and every later one on the server's thread (which waited for a
// writer), and the server could then no longer be stopped; a link to
// /dev/zero was read without end. Each odd file gets an error at once, and
// the other icons are still served, on the same connection and on others.
TEST_F(IconServerTest, AnswersAnOddIconFileWithAnErrorAndServesTheOthers)
{
    TemporaryFolder folder;
    const auto& root = folder.path();
    const std::size_t cap = 64 * 1024;
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
    };
    const Case cases[] = {
        { "fifo", [](const auto& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); } },
        { "link to /dev/zero", [](const auto& path) { std::filesystem::create_symlink("/dev/zero", path); } },
        { "directory", [](const auto& path) { std::filesystem::create_directory(path); } },
        { "over the cap",
            [&](const auto& path) { std::ofstream(path, std::ios::binary) << std::string(cap + 1, 'x'); } },
    };
    std::map<std::int64_t, std::filesystem::path> icons { { 1, kIcon } };
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        icons.emplace(10 + index, root / (std::to_string(index) + ".png"));
        std::filesystem::copy_file(kIcon, icons.at(10 + index));
    }
    server = IconServer::start(
        0, [icons](std::int64_t appID) { return std::optional(icons.at(appID)); },
        capture->logger("icon-server-tests"), { .maxIconBytes = cap });

    // Swapped under the running server, as a catalogue's icons can be.
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        std::filesystem::remove(icons.at(10 + index));
        cases[index].make(icons.at(10 + index));
    }
    asio::io_context context;
    beast::tcp_stream kept(context);
    kept.connect(endpoint());
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        SCOPED_TRACE(cases[index].name);
        auto target = "/icons/" + std::to_string(10 + index) + ".png";
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto answer = exchange(context, kept, get(target));
            EXPECT_EQ(answer.result(), http::status::internal_server_error);
            EXPECT_TRUE(answer.body().empty());
        }
        EXPECT_EQ(exchange(context, kept, get("/icons/1.png")).result(), http::status::ok);
        EXPECT_EQ(request(http::verb::get, "/icons/1.png").body(), fileBytes(kIcon));
        auto path = icons.at(10 + index).string();
        EXPECT_EQ(capture->countWhere([&](const auto& line) {
            return line.level == Tracewell::LogLevel::warning && line.message.starts_with("cannot serve icon " + path);
        }),
            2u);
    }
}

TEST_F(IconServerTest, ServesAFileOfExactlyTheCap)
{
    TemporaryFolder folder;
    auto path = folder.path() / "large.png";
    const std::string bytes(fileBytes(kIcon).size() + 100, 'x');
    std::ofstream(path, std::ios::binary) << bytes;
    server = IconServer::start(
        0, [path](std::int64_t) { return std::optional(path); }, capture->logger("icon-server-tests"),
        { .maxIconBytes = bytes.size() });
    auto response = request(http::verb::get, "/icons/5.png");
    EXPECT_EQ(response.result(), http::status::ok);
    EXPECT_EQ(response.body(), bytes);
}
