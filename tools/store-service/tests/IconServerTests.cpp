#include "tools/store-service/IconServer.h"

#include "BrivelExtension/tests/TemporaryFolder.h"
#include "logging/Logger.h"
#include "platform/foundation/RegularFile.h"
#include "platform/testing/LogCapture.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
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

    // Sends a GET of `targets[i]` on each `streams[i]` at once and reads the
    // answers: each one's status, or none where the server closed the
    // connection.
    std::vector<std::optional<http::status>> exchangeAll(
        asio::io_context& context, std::vector<beast::tcp_stream>& streams, const std::vector<std::string>& targets) const
    {
        struct Exchange {
            std::string text;
            beast::flat_buffer buffer;
            http::response<http::string_body> response;
        };
        std::vector<Exchange> exchanges(streams.size());
        std::vector<std::optional<http::status>> statuses(streams.size());
        for (std::size_t index = 0; index < streams.size(); ++index) {
            auto& exchange = exchanges[index];
            exchange.text = get(targets[index]);
            streams[index].expires_after(30s);
            asio::async_write(streams[index], asio::buffer(exchange.text),
                [&, index](boost::system::error_code error, std::size_t) {
                    if (error)
                        return;
                    http::async_read(streams[index], exchanges[index].buffer, exchanges[index].response,
                        [&, index](boost::system::error_code error, std::size_t) {
                            if (!error)
                                statuses[index] = exchanges[index].response.result();
                        });
                });
        }
        context.restart();
        context.run();
        return statuses;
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

    // How many failed reads the log's warnings count, once they count
    // `expected` (held ones are told a second later) or after a few seconds.
    std::size_t failedReadsLogged(std::size_t expected) const
    {
        std::size_t counted = 0;
        for (auto deadline = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < deadline;) {
            counted = 0;
            for (const auto& line : capture->lines()) {
                if (line.level != Tracewell::LogLevel::warning)
                    continue;
                std::size_t count = 0;
                auto [end, error] = std::from_chars(line.message.data(), line.message.data() + line.message.size(), count);
                if (line.message.starts_with("cannot serve icon "))
                    counted += 1;
                else if (error == std::errc()
                    && std::string_view(end).starts_with(" icon reads failed in the last second, the last: cannot serve icon "))
                    counted += count;
                else
                    ADD_FAILURE() << "not a failed read: " << line.message;
            }
            if (counted == expected)
                break;
            std::this_thread::sleep_for(20ms);
        }
        return counted;
    }

    std::shared_ptr<platform::testing::LogCapture> capture
        = std::make_shared<platform::testing::LogCapture>();
    std::unique_ptr<IconServer> server;
};

// Icon files whose read never ends, as on a hung network mount, until the
// test lets them: each read of a hung path waits for `release` (which the
// fixture calls as it ends), then reads the sample icon. Shared with the
// reading threads, which the server does not wait for.
class HungReads : public std::enable_shared_from_this<HungReads> {
public:
    static constexpr std::string_view kPrefix = "/hung/";

    IconServer::ReadFile reader()
    {
        return [self = shared_from_this()](const std::filesystem::path& path, std::size_t maxBytes) {
            if (!path.string().starts_with(kPrefix))
                return platform::foundation::readRegularFile(path, maxBytes).bytes;
            std::unique_lock lock(self->m_mutex);
            ++self->m_started[path];
            self->m_changed.wait(lock, [&] { return self->m_released; });
            return fileBytes(kIcon);
        };
    }

    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

    int started(const std::filesystem::path& path) const
    {
        std::lock_guard lock(m_mutex);
        auto found = m_started.find(path);
        return found == m_started.end() ? 0 : found->second;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_released = false; // guarded by m_mutex
    std::map<std::filesystem::path, int> m_started; // guarded by m_mutex
};

// Serves icon 1 from the sample, icon 2 from a missing file and any other
// from a hung path, which reads never end on until the fixture ends.
class IconServerHungReadTest : public IconServerTest {
protected:
    void SetUp() override {}
    void TearDown() override
    {
        server.reset();
        hung->release();
    }

    void start(IconServer::Limits limits)
    {
        server = IconServer::start(
            0,
            [](std::int64_t appID) -> std::optional<std::filesystem::path> {
                if (appID == 1)
                    return kIcon;
                if (appID == 2)
                    return "/nonexistent/icon.png";
                return std::string(HungReads::kPrefix) + std::to_string(appID) + ".png";
            },
            capture->logger("icon-server-tests"), limits, hung->reader());
    }

    std::shared_ptr<HungReads> hung = std::make_shared<HungReads>();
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
    }
    // Each failed read is counted in the log, whose lines are throttled.
    EXPECT_EQ(failedReadsLogged(2 * std::size(cases)), 2 * std::size(cases));
    auto lines = capture->lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().message, "cannot serve icon " + icons.at(10).string() + ": not a regular file");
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

// Regression: an icon file whose read never ended (on a hung network mount)
// kept its request and connection for good. At the read's deadline its
// requests get 500 and the connection serves on; until the read ends, the
// icon gets 500 at once, without a second read; once it ends, it is served.
TEST_F(IconServerHungReadTest, AnswersAReadPastItsDeadlineWith500AndServesOnOnTheSameConnection)
{
    // A deadline that a healthy read meets even on a busy machine.
    start({ .iconReadTimeout = 2s });
    asio::io_context context;
    beast::tcp_stream kept(context);
    kept.connect(endpoint());
    EXPECT_EQ(exchange(context, kept, get("/icons/20.png")).result(), http::status::internal_server_error);
    EXPECT_EQ(exchange(context, kept, get("/icons/1.png")).result(), http::status::ok);
    EXPECT_EQ(exchange(context, kept, get("/icons/20.png")).result(), http::status::internal_server_error);
    EXPECT_EQ(hung->started("/hung/20.png"), 1);
    EXPECT_EQ(failedReadsLogged(1), 1u);
    EXPECT_EQ(capture->lines().front().message, "cannot serve icon /hung/20.png: its read has not ended after 2 s");

    hung->release();
    http::status status {};
    for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
        status = exchange(context, kept, get("/icons/20.png")).result();
        if (status == http::status::ok)
            break;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(status, http::status::ok);
    EXPECT_EQ(hung->started("/hung/20.png"), 1);
}

// Regression: 256 connections waiting for an icon whose read never ended
// filled the server's connections for good, and it refused every new one.
// At the read's deadline each gets its 500 and is free: a new connection is
// served, and so are the old ones. One read serves them all, and no other
// is started while it hangs.
TEST_F(IconServerHungReadTest, ConnectionsOnReadsThatNeverEndDoNotLockTheServerOut)
{
    start({ .maxConnections = 256, .iconReadTimeout = 2s });
    asio::io_context context;
    std::vector<beast::tcp_stream> stuck;
    for (int index = 0; index < 256; ++index) {
        stuck.emplace_back(context);
        stuck.back().connect(endpoint());
    }
    auto answers = exchangeAll(context, stuck, std::vector<std::string>(256, "/icons/20.png"));
    EXPECT_EQ(std::count(answers.begin(), answers.end(), http::status::internal_server_error), 256);
    EXPECT_EQ(hung->started("/hung/20.png"), 1);

    beast::tcp_stream newcomer(context);
    newcomer.connect(endpoint());
    EXPECT_EQ(exchange(context, newcomer, get("/icons/1.png")).result(), http::status::ok);
    // The newcomer took the place of the connection that had waited
    // longest; the others serve on.
    answers = exchangeAll(context, stuck, std::vector<std::string>(256, "/icons/1.png"));
    EXPECT_EQ(std::count(answers.begin(), answers.end(), http::status::ok), 255);
    EXPECT_EQ(std::count(answers.begin(), answers.end(), std::nullopt), 1);
    EXPECT_EQ(failedReadsLogged(1), 1u);
}

// The idle time-out covers the wait for an icon too: a connection whose
// read outlasts it is closed, and its place is free for a new one (whose
// request needs no read, which the short time-out would cut short on a busy
// machine).
TEST_F(IconServerHungReadTest, ClosesAConnectionWhoseIconReadOutlastsTheIdleTimeOut)
{
    start({ .maxConnections = 1, .iconReadTimeout = 1h, .idleTimeout = 1s });
    asio::io_context context;
    beast::tcp_stream waiting(context);
    waiting.connect(endpoint());
    auto text = get("/icons/20.png");
    asio::write(waiting, asio::buffer(text));
    EXPECT_EQ(readEnd(context, waiting), asio::error::eof);
    beast::tcp_stream newcomer(context);
    newcomer.connect(endpoint());
    EXPECT_EQ(exchange(context, newcomer, get("/")).result(), http::status::not_found);
}

// Regression: a client looping on a dangling icon link wrote a log line per
// request. The failures are told at most about once a second, with their
// count, and the counts add up to every failure.
TEST_F(IconServerHungReadTest, LogsFailedReadsAtMostAboutOnceASecondWithTheirCount)
{
    start({});
    asio::io_context context;
    beast::tcp_stream looping(context);
    looping.connect(endpoint());
    const std::size_t requests = 300;
    auto started = std::chrono::steady_clock::now();
    for (std::size_t index = 0; index < requests; ++index)
        ASSERT_EQ(exchange(context, looping, get("/icons/2.png")).result(), http::status::not_found);
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(failedReadsLogged(requests), requests);
    auto lines = capture->countWhere([](const auto& line) { return line.level == Tracewell::LogLevel::warning; });
    EXPECT_LE(lines, std::chrono::duration_cast<std::chrono::seconds>(took).count() + 2u);
    EXPECT_EQ(capture->lines().front().message, "cannot serve icon /nonexistent/icon.png: No such file or directory");
}
