#include "tools/store-service/IconServer.h"

#include "tools/store-service/detail/StableHash.h"

#include "platform/foundation/LogThrottle.h"
#include "platform/foundation/RegularFile.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace StoreService {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

constexpr std::string_view kCacheControl = "public, max-age=86400";

struct Icon {
    std::string bytes;
    std::string entityTag;
};

// An icon file read, or the status to answer instead and why.
struct IconFile {
    std::shared_ptr<const Icon> icon;
    http::status failure = http::status::not_found;
    std::string why;
};

IconFile readIconFile(const IconServer::ReadFile& readFile, const std::filesystem::path& path, std::size_t maxBytes)
{
    auto failed = [&](http::status status, std::string why) {
        return IconFile { nullptr, status, "cannot serve icon " + path.string() + ": " + std::move(why) };
    };
    auto icon = std::make_shared<Icon>();
    try {
        icon->bytes = readFile(path, maxBytes);
    } catch (const platform::foundation::RegularFileError& error) {
        bool missing = error.failure() == platform::foundation::RegularFileError::Failure::cannotOpen;
        return failed(missing ? http::status::not_found : http::status::internal_server_error, error.what());
    } catch (const std::exception& error) {
        return failed(http::status::internal_server_error, error.what());
    }
    icon->bytes.shrink_to_fit();
    char tag[24];
    std::snprintf(tag, sizeof tag, "\"%016llx\"", static_cast<unsigned long long>(detail::stableHash(icon->bytes)));
    icon->entityTag = tag;
    return IconFile { std::move(icon), http::status::ok, {} };
}

// How reading threads hand their results to the server's loop: closed by the
// server before its loop goes, so that a read that ends later drops its
// result instead of posting to a loop that is gone.
struct ReadResults {
    std::mutex mutex;
    asio::io_context* context = nullptr; // guarded by mutex
};

// One icon file being read, and the requests waiting for it.
struct Read {
    explicit Read(asio::io_context& context)
        : deadline(context)
    {
    }
    std::filesystem::path path;
    // Set when the read ended, or with a 500 once past its deadline.
    std::optional<IconFile> result;
    bool overdue = false;
    std::vector<asio::steady_timer*> waiters;
    asio::steady_timer deadline;

    void wakeWaiters()
    {
        for (auto* waiter : waiters)
            waiter->cancel();
    }
};

std::optional<std::int64_t> appIDInTarget(std::string_view target)
{
    constexpr std::string_view prefix = "/icons/";
    constexpr std::string_view suffix = ".png";
    if (!target.starts_with(prefix) || !target.ends_with(suffix))
        return std::nullopt;
    auto digits = target.substr(prefix.size(), target.size() - prefix.size() - suffix.size());
    std::int64_t appID = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), appID);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || appID < 0)
        return std::nullopt;
    return appID;
}

bool isLoopbackHost(std::string_view host, std::uint16_t port)
{
    for (std::string_view name : { "127.0.0.1", "localhost" }) {
        if (host == name || host == std::string(name) + ":" + std::to_string(port))
            return true;
    }
    return false;
}

bool namesTag(std::string_view ifNoneMatch, std::string_view entityTag)
{
    return ifNoneMatch == "*" || ifNoneMatch.find(entityTag) != std::string_view::npos;
}

// One accepted connection, owned by its session.
struct Connection {
    explicit Connection(tcp::socket socket)
        : stream(std::move(socket))
    {
    }
    beast::tcp_stream stream;
    std::optional<std::uint64_t> waitingSince; // set while it waits for a request
    bool counted = true; // false once closed to make room
};

} // namespace

struct IconServer::State {
    // Everything below runs on the server's thread. The connections are
    // declared before the context, whose destruction ends their sessions.
    Limits limits;
    std::size_t connectionCount = 0;
    // The connections waiting for a request, by when they began to wait.
    std::map<std::uint64_t, Connection*> waiting;
    std::uint64_t nextWait = 0;

    asio::io_context context { 1 };
    tcp::acceptor acceptor { context };
    Lookup lookup;
    std::shared_ptr<Tracewell::Logger> logger;
    std::uint16_t port = 0;
    std::thread thread;

    std::map<std::int64_t, std::shared_ptr<const Icon>> icons;
    std::map<std::int64_t, std::shared_ptr<Read>> reads; // under way, overdue ones included
    std::shared_ptr<ReadResults> readResults = std::make_shared<ReadResults>();
    ReadFile readFile;

    // A client looping on a dangling icon link would otherwise write a line
    // per request.
    platform::foundation::LogThrottle failedReads { std::chrono::seconds(1) };
    asio::steady_timer failedReadsFlush { context };
    std::string lastFailedRead;

    // The icon of `appID`, read once its file is read; none when the
    // connection's time for an answer, `answerBy`, runs out first.
    asio::awaitable<std::optional<IconFile>> icon(std::int64_t appID, asio::steady_timer::time_point answerBy)
    {
        if (auto found = icons.find(appID); found != icons.end())
            co_return IconFile { found->second, http::status::ok, {} };
        auto& slot = reads[appID];
        if (!slot) {
            auto path = lookup(appID);
            if (!path) {
                reads.erase(appID);
                co_return IconFile {};
            }
            slot = std::make_shared<Read>(context);
            slot->path = std::move(*path);
            startReading(appID, slot);
        }
        auto read = slot;
        asio::steady_timer wake(context, answerBy);
        read->waiters.push_back(&wake);
        // However the wait ends, the loop's destruction included.
        struct Unlist {
            Read& read;
            asio::steady_timer& wake;
            ~Unlist() { std::erase(read.waiters, &wake); }
        } unlist { *read, wake };
        while (!read->result) {
            boost::system::error_code error;
            co_await wake.async_wait(asio::redirect_error(asio::use_awaitable, error));
            if (!error)
                co_return std::nullopt;
        }
        co_return *read->result;
    }

    void startReading(std::int64_t appID, const std::shared_ptr<Read>& read)
    {
        read->deadline.expires_after(limits.iconReadTimeout);
        read->deadline.async_wait([this, weakRead = std::weak_ptr<Read>(read)](boost::system::error_code error) {
            if (auto read = weakRead.lock(); read && !error)
                passDeadline(*read);
        });
        // On a thread of its own: a regular file can still block its reader
        // (a hung network or FUSE mount), and neither other requests nor the
        // server's stop may wait for that. One thread per icon at most.
        try {
            std::thread([results = readResults, state = this, appID, path = read->path, readFile = readFile,
                            maxBytes = limits.maxIconBytes] {
                auto file = readIconFile(readFile, path, maxBytes);
                std::lock_guard lock(results->mutex);
                if (results->context) {
                    asio::post(*results->context,
                        [state, appID, file = std::move(file)]() mutable { state->finishReading(appID, std::move(file)); });
                }
            }).detach();
        } catch (const std::system_error& error) {
            asio::post(context, [this, appID, why = std::string(error.what())] {
                finishReading(appID, IconFile { nullptr, http::status::service_unavailable, "cannot read icons: " + why });
            });
        }
    }

    // The read goes on, for nothing waits for the thread; until it ends, its
    // icon is answered with 500 at once.
    void passDeadline(Read& read)
    {
        if (read.result)
            return;
        read.overdue = true;
        auto seconds = std::chrono::duration<double>(limits.iconReadTimeout).count();
        char limit[32];
        std::snprintf(limit, sizeof limit, "%g s", seconds);
        read.result = IconFile { nullptr, http::status::internal_server_error,
            "cannot serve icon " + read.path.string() + ": its read has not ended after " + limit };
        noteFailedRead(read.result->why);
        read.wakeWaiters();
    }

    void finishReading(std::int64_t appID, IconFile file)
    {
        auto found = reads.find(appID);
        if (found == reads.end())
            return;
        auto read = std::move(found->second);
        reads.erase(found);
        read->deadline.cancel();
        if (file.icon)
            icons.emplace(appID, file.icon);
        // An overdue read's failure was told at its deadline.
        if (read->overdue)
            return;
        if (!file.icon)
            noteFailedRead(file.why);
        read->result = std::move(file);
        read->wakeWaiters();
    }

    void noteFailedRead(std::string why)
    {
        lastFailedRead = std::move(why);
        failedReads.note(platform::foundation::LogThrottle::Clock::now(), failedReadsFlush,
            [this](std::size_t count) { logFailedReads(count); });
    }

    void logFailedReads(std::size_t count)
    {
        if (count == 1)
            logger->log(Tracewell::LogLevel::warning, lastFailedRead);
        else
            logger->log(Tracewell::LogLevel::warning,
                std::to_string(count) + " icon reads failed in the last second, the last: " + lastFailedRead);
    }

    // The answer to `request`; none when it cannot be made by `answerBy`.
    asio::awaitable<std::optional<http::response<http::string_body>>> respond(
        const http::request<http::string_body>& request, asio::steady_timer::time_point answerBy)
    {
        http::response<http::string_body> response;
        response.version(request.version());
        response.keep_alive(request.keep_alive());
        response.set(http::field::server, "brivel-store-service");
        auto finish = [&](http::status status) {
            response.result(status);
            response.prepare_payload();
            return response;
        };
        // With two Host headers, which one a proxy or a cache in between
        // read is anybody's guess.
        if (request.count(http::field::host) > 1) {
            response.keep_alive(false);
            co_return finish(http::status::bad_request);
        }
        if (!isLoopbackHost(request[http::field::host], port))
            co_return finish(http::status::forbidden);
        if (request.method() != http::verb::get && request.method() != http::verb::head) {
            response.set(http::field::allow, "GET, HEAD");
            co_return finish(http::status::method_not_allowed);
        }
        auto appID = appIDInTarget(request.target());
        if (!appID)
            co_return finish(http::status::not_found);
        auto file = co_await icon(*appID, answerBy);
        if (!file)
            co_return std::nullopt;
        if (!file->icon)
            co_return finish(file->failure);
        const auto& found = file->icon;
        response.set(http::field::cache_control, kCacheControl);
        response.set(http::field::etag, found->entityTag);
        if (namesTag(request[http::field::if_none_match], found->entityTag)) {
            response.result(http::status::not_modified);
            co_return response;
        }
        response.set(http::field::content_type, "image/png");
        if (request.method() == http::verb::head) {
            response.content_length(found->bytes.size());
            response.result(http::status::ok);
            co_return response;
        }
        response.body() = found->bytes;
        co_return finish(http::status::ok);
    }

    void startWaiting(Connection& connection)
    {
        connection.waitingSince = nextWait++;
        waiting.emplace(*connection.waitingSince, &connection);
    }

    void stopWaiting(Connection& connection)
    {
        if (auto since = std::exchange(connection.waitingSince, std::nullopt))
            waiting.erase(*since);
    }

    // Ends with its session, however that ends (the context's destruction included).
    struct Registration {
        State& state;
        Connection& connection;
        ~Registration()
        {
            state.stopWaiting(connection);
            if (connection.counted)
                --state.connectionCount;
        }
    };

    // Makes room for one more connection; false when every connection is busy answering.
    bool makeRoom()
    {
        if (connectionCount < limits.maxConnections)
            return true;
        if (waiting.empty())
            return false;
        auto* oldest = waiting.begin()->second;
        stopWaiting(*oldest);
        oldest->counted = false;
        --connectionCount;
        // Its pending read ends with operation_aborted, and its session with it.
        oldest->stream.close();
        return true;
    }

    asio::awaitable<void> session(tcp::socket socket)
    {
        Connection connection(std::move(socket));
        ++connectionCount;
        Registration registration { *this, connection };
        auto& stream = connection.stream;
        beast::flat_buffer buffer;
        try {
            for (;;) {
                stream.expires_after(limits.idleTimeout);
                http::request_parser<http::string_body> parser;
                parser.header_limit(8 * 1024);
                parser.body_limit(1024);
                startWaiting(connection);
                co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
                stopWaiting(connection);
                auto request = parser.release();
                // The answer, its icon's read included, and its writing have
                // the idle time-out again.
                auto answerBy = asio::steady_timer::clock_type::now() + limits.idleTimeout;
                stream.expires_at(answerBy);
                auto response = co_await respond(request, answerBy);
                if (!response) {
                    logger->log(Tracewell::LogLevel::verbose,
                        std::string(request.method_string()) + " " + std::string(request.target())
                            + ": no answer within the idle time-out, closed");
                    break;
                }
                logger->log(Tracewell::LogLevel::verbose,
                    std::string(request.method_string()) + " " + std::string(request.target()) + " "
                        + std::to_string(response->result_int()));
                bool keepAlive = response->keep_alive();
                // A HEAD answer carries its Content-Length and an empty body.
                co_await http::async_write(stream, *response, asio::use_awaitable);
                if (!keepAlive)
                    break;
            }
            beast::error_code ignored;
            stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        } catch (const boost::system::system_error& error) {
            // A peer that closes, stalls past the idle time-out or sends a
            // malformed request ends its own session only; so does making
            // room for a newer connection.
            if (error.code() != http::error::end_of_stream && error.code() != asio::error::operation_aborted)
                logger->log(Tracewell::LogLevel::verbose, std::string("icon session ended: ") + error.what());
        } catch (const std::exception& error) {
            logger->log(Tracewell::LogLevel::error, std::string("icon session failed: ") + error.what());
        }
    }

    asio::awaitable<void> listen()
    {
        asio::steady_timer pause(context);
        bool failing = false;
        for (;;) {
            boost::system::error_code error;
            auto socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, error));
            if (error == asio::error::operation_aborted)
                co_return;
            if (error) {
                // Out of file descriptors or buffers, or a connection that
                // went before it was taken: none of it is for good. Logged
                // once a streak.
                if (!failing)
                    logger->log(Tracewell::LogLevel::error, "icon server cannot accept, retrying: " + error.message());
                failing = true;
                pause.expires_after(limits.acceptRetryPause);
                co_await pause.async_wait(asio::use_awaitable);
                continue;
            }
            if (failing)
                logger->log(Tracewell::LogLevel::info, "icon server accepts again");
            failing = false;
            if (!makeRoom()) {
                boost::system::error_code ignored;
                socket.close(ignored);
                continue;
            }
            asio::co_spawn(context, session(std::move(socket)), asio::detached);
        }
    }
};

std::unique_ptr<IconServer> IconServer::start(
    std::uint16_t port, Lookup lookup, std::shared_ptr<Tracewell::Logger> logger, Limits limits, ReadFile readFile)
{
    auto state = std::make_unique<State>();
    state->limits = limits;
    state->limits.maxConnections = std::max<std::size_t>(1, limits.maxConnections);
    state->lookup = std::move(lookup);
    state->logger = std::move(logger);
    state->readFile = std::move(readFile);
    if (!state->readFile) {
        state->readFile = [](const std::filesystem::path& path, std::size_t maxBytes) {
            return platform::foundation::readRegularFile(path, maxBytes).bytes;
        };
    }
    tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    state->acceptor.open(endpoint.protocol());
    state->acceptor.set_option(tcp::acceptor::reuse_address(true));
    state->acceptor.bind(endpoint);
    state->acceptor.listen();
    state->port = state->acceptor.local_endpoint().port();
    asio::co_spawn(state->context, state->listen(), [logger = state->logger](std::exception_ptr error) {
        if (!error)
            return;
        try {
            std::rethrow_exception(error);
        } catch (const boost::system::system_error& failure) {
            if (failure.code() != asio::error::operation_aborted)
                logger->log(Tracewell::LogLevel::error, std::string("icon server stopped accepting: ") + failure.what());
        } catch (...) {
            logger->log(Tracewell::LogLevel::error, "icon server stopped accepting");
        }
    });
    state->readResults->context = &state->context;
    state->thread = std::thread([context = &state->context] { context->run(); });
    return std::unique_ptr<IconServer>(new IconServer(std::move(state)));
}

IconServer::IconServer(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

IconServer::~IconServer()
{
    {
        std::lock_guard lock(m_state->readResults->mutex);
        m_state->readResults->context = nullptr;
    }
    m_state->context.stop();
    m_state->thread.join();
    // The failed reads still held for their line, now that the loop is gone.
    if (auto count = m_state->failedReads.flush(platform::foundation::LogThrottle::Clock::now()))
        m_state->logFailedReads(*count);
}

std::uint16_t IconServer::port() const
{
    return m_state->port;
}

std::string IconServer::iconURL(std::int64_t appID) const
{
    return "http://127.0.0.1:" + std::to_string(m_state->port) + "/icons/" + std::to_string(appID) + ".png";
}

} // namespace StoreService
