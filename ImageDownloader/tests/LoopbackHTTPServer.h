#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for tests and benchmarks: each
// connection gets one response from `handler` and is closed. A response may
// stall (headers, then nothing until the client goes or the server stops).

#include <atomic>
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
};

class LoopbackHTTPServer {
public:
    using Handler = std::function<HTTPResponse(const std::string& path)>;

    explicit LoopbackHTTPServer(Handler handler);
    ~LoopbackHTTPServer();

    std::uint16_t port() const { return m_port; }
    std::string url(const std::string& path) const;
    int requestCount() const { return m_requests.load(); }

private:
    void acceptLoop();
    void serve(int fd);
    void reapFinished();

    Handler m_handler;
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
