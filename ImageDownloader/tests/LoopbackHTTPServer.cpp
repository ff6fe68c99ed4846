/*
 * A small HTTP server for tests, bound to a loopback address on a port the system picks, that
 * answers each request with what a handler returns for its path. An acceptor thread polls the
 * listening socket and starts one thread per connection. That thread reads the request head,
 * passes the path to the handler and writes the response as the returned HTTPResponse directs:
 * status, headers, declared or omitted length, body, stalling, repeated stream data and hooks run
 * before and after. Every wait polls in 20 ms slices and checks `m_stopping`, so the destructor
 * can join every thread. Helpers also build PNG files with any declared size.
 */
#include "LoopbackHTTPServer.h"

#include <QByteArray>
#include <QImage>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ImageDownloaderTests {

LoopbackHTTPServer::LoopbackHTTPServer(Handler handler, const std::string& address)
    : m_handler(std::move(handler))
{
    // Zeroed, so the port is 0 and `bind` picks a free one, which `getsockname` then reports.
    sockaddr_storage storage {};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        length = sizeof *v4;
        m_host = address;
    } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        length = sizeof *v6;
        // IPv6 literals need brackets inside a URL.
        m_host = "[" + address + "]";
    } else {
        throw std::runtime_error("loopback server: not an address: " + address);
    }
    m_listener = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&storage), length) != 0
        || ::listen(m_listener, 128) != 0)
        throw std::runtime_error(std::string("loopback server: ") + std::strerror(errno));
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&storage), &length);
    m_port = ntohs(storage.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
    // Started last, once `m_port` and `m_host` are set, so `url()` is correct before any
    // connection arrives.
    m_acceptor = std::thread([this] { acceptLoop(); });
}

// The acceptor is joined first so no connection can be added afterwards; the rest are swapped out
// under the lock and joined outside it, and the listener closes last.
LoopbackHTTPServer::~LoopbackHTTPServer()
{
    m_stopping = true;
    m_acceptor.join();
    std::vector<Connection> connections;
    {
        std::lock_guard lock(m_mutex);
        connections.swap(m_connections);
    }
    for (auto& connection : connections)
        connection.thread.join();
    ::close(m_listener);
}

std::string LoopbackHTTPServer::url(const std::string& path) const
{
    return "http://" + m_host + ":" + std::to_string(m_port) + path;
}

void LoopbackHTTPServer::acceptLoop()
{
    while (!m_stopping) {
        pollfd entry { m_listener, POLLIN, 0 };
        // The timeout makes the loop recheck `m_stopping` at least every 20 ms.
        if (::poll(&entry, 1, 20) <= 0)
            continue;
        int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Joins the threads that have finished before adding one, so they do not pile up over many
        // connections.
        reapFinished();
        // Shared by the thread and its record, so reaping can see that a thread has ended without
        // joining one that is still running.
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard lock(m_mutex);
        m_connections.push_back({ std::thread([this, fd, done] {
            serve(fd);
            done->store(true);
        }),
            done });
    }
}

void LoopbackHTTPServer::reapFinished()
{
    std::vector<Connection> finished;
    {
        std::lock_guard lock(m_mutex);
        // Running connections stay at the front; the finished tail is moved out and joined after
        // the lock is released.
        auto split = std::partition(m_connections.begin(), m_connections.end(), [](const Connection& c) { return !c.done->load(); });
        std::move(split, m_connections.end(), std::back_inserter(finished));
        m_connections.erase(split, m_connections.end());
    }
    for (auto& connection : finished)
        connection.thread.join();
}

bool LoopbackHTTPServer::sendAll(int fd, const char* data, std::size_t size) const
{
    // Never blocked for good by a client that has stopped reading: the
    // server's stop ends the wait.
    while (size > 0) {
        if (m_stopping)
            return false;
        pollfd entry { fd, POLLOUT, 0 };
        if (::poll(&entry, 1, 20) <= 0)
            continue;
        // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE.
        auto sent = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// Waits `time`, or less when the client goes or the server stops; whether
// the client is still there.
static bool clientStaysFor(int fd, std::chrono::milliseconds time, const std::atomic<bool>& stopping)
{
    const auto end = std::chrono::steady_clock::now() + time;
    char buffer[512];
    for (;;) {
        if (stopping)
            return false;
        auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd entry { fd, POLLIN, 0 };
        // Clamped to 0 to 20 ms so the stop flag is rechecked often; any data the client sends is
        // read and dropped, and a zero read means it closed.
        if (::poll(&entry, 1, static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 20))) > 0) {
            auto got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
                return false;
        }
        // Tested after the poll, so even a zero wait checks once whether the client is still
        // there.
        if (left.count() <= 0)
            return true;
    }
}

// Reads until the blank line that ends the headers, then takes the path between the first two
// spaces: "GET /a.png HTTP/1.1" gives "/a.png". A head with fewer than two spaces closes the
// connection without calling the handler.
void LoopbackHTTPServer::serve(int fd)
{
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && !m_stopping) {
        pollfd entry { fd, POLLIN, 0 };
        if (::poll(&entry, 1, 20) <= 0)
            continue;
        auto got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        request.append(buffer, static_cast<std::size_t>(got));
        // Only the first byte is checked, since the data is never read as HTTP.
        if (request[0] == '\x16')
            break; // a TLS handshake: no HTTP request will come
    }
    auto firstSpace = request.find(' ');
    auto secondSpace = request.find(' ', firstSpace + 1);
    if (firstSpace == std::string::npos || secondSpace == std::string::npos) {
        ::close(fd);
        return;
    }
    // Counts only requests that reached the handler.
    ++m_requests;
    auto response = m_handler(request.substr(firstSpace + 1, secondSpace - firstSpace - 1));
    if (response.before)
        response.before();
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " Status\r\nConnection: close\r\n";
    // A streamed or unannounced body gets no Content-Length; `declaredLength` can state a length
    // that differs from the body actually sent.
    if (response.stream.empty() && !response.unannounced)
        head += "Content-Length: " + std::to_string(response.declaredLength.value_or(response.body.size()))
            + "\r\n";
    for (const auto& [name, value] : response.headers)
        head += name + ": " + value + "\r\n";
    head += "\r\n";
    // A stalling response sends its head only and holds back the body.
    bool sent = sendAll(fd, head.data(), head.size())
        && (response.stall || sendAll(fd, response.body.data(), response.body.size()));
    if (sent && response.after)
        response.after();
    // Holds the connection open until the client leaves or the server stops.
    if (sent && response.stall)
        clientStaysFor(fd, std::chrono::hours(24), m_stopping);
    // Sends the stream data again after each `every` interval for as long as the client stays.
    while (sent && !response.stream.empty() && clientStaysFor(fd, response.every, m_stopping))
        sent = sendAll(fd, response.stream.data(), response.stream.size());
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

// The CRC-32 that PNG chunks carry, computed bit by bit. `0u - (crc & 1u)` is all ones when the
// low bit is set and zero otherwise, so the polynomial is XORed in only then, without a branch.
static std::uint32_t crc32(const unsigned char* data, std::size_t size)
{
    std::uint32_t crc = 0xffffffffu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Writes one chunk: the data length as four big-endian bytes, the type and the data, then the CRC
// over the type and the data but not the length.
static void appendChunk(std::string& png, const char* type, const std::string& data)
{
    auto put32 = [&](std::uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8)
            png.push_back(static_cast<char>((value >> shift) & 0xff));
    };
    put32(static_cast<std::uint32_t>(data.size()));
    std::string typed = std::string(type, 4) + data;
    png += typed;
    put32(crc32(reinterpret_cast<const unsigned char*>(typed.data()), typed.size()));
}

// Builds a valid PNG whose header declares `width` x `height` RGBA pixels but whose image data is
// only a few compressed bytes. A decoder that trusts the header would need width x height x 4
// bytes, so 100000 x 100000 means forty billion.
std::string pngBomb(std::uint32_t width, std::uint32_t height)
{
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    // Width and height are written big-endian, as PNG requires.
    for (auto value : { width, height })
        for (int shift = 24; shift >= 0; shift -= 8)
            header.push_back(static_cast<char>((value >> shift) & 0xff));
    header += std::string("\x08\x06\x00\x00\x00", 5); // 8-bit RGBA, no interlace
    appendChunk(png, "IHDR", header);
    // zlib stream of a few zero bytes: what a bomb's huge run of zeros starts with.
    appendChunk(png, "IDAT", std::string("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9));
    appendChunk(png, "IEND", {});
    return png;
}

} // namespace ImageDownloaderTests
