#pragma once

// A small HTTP/1.1 server on a loopback address (127.0.0.1 unless told) for
// tests and benchmarks: each connection gets one response from `handler` and
// is closed. A response may stall (headers, then nothing until the client
// goes or the server stops) or stream a body without end.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ImageDownloaderTests {

struct HTTPResponse {
    int status = 200;
    std::map<std::string, std::string> headers {};
    std::string body {};
    std::optional<std::uint64_t> declaredLength {}; // Content-Length to announce instead of the body's
    bool stall = false;
    // Runs on the connection's thread before anything is sent (to hold a response back).
    std::function<void()> before {};
    // Runs on the connection's thread once the whole response has been sent.
    std::function<void()> after {};
    // When not empty: after `body`, sent again and again, `every` apart,
    // until the client goes or the server stops; no Content-Length then.
    std::string stream {};
    std::chrono::milliseconds every { 0 };
    bool unannounced = false; // no Content-Length: the body ends as the connection closes
};

class LoopbackHTTPServer {
public:
    // `path` is the request's target: a path, or a whole URL (or host:port
    // for CONNECT) when the server is asked as a proxy.
    using Handler = std::function<HTTPResponse(const std::string& path)>;

    // `address`: an IPv4 or IPv6 address of the loopback interface.
    explicit LoopbackHTTPServer(Handler handler, const std::string& address = "127.0.0.1");
    ~LoopbackHTTPServer();

    std::uint16_t port() const { return m_port; }
    std::string url(const std::string& path) const;
    int requestCount() const { return m_requests.load(); }

private:
    void acceptLoop();
    void serve(int fd);
    void reapFinished();
    // Sends all of `data` unless the client goes or the server stops first.
    bool sendAll(int fd, const char* data, std::size_t size) const;

    Handler m_handler;
    std::string m_host; // as a URL writes it
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stopping { false };
    std::atomic<int> m_requests { 0 };
    std::thread m_acceptor;
    std::mutex m_mutex;
    struct Connection {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Connection> m_connections; // guarded by m_mutex; finished ones are joined at the next accept
};

// A valid PNG header announcing width x height pixels, with one tiny data chunk.
std::string pngBomb(std::uint32_t width, std::uint32_t height);

} // namespace ImageDownloaderTests
