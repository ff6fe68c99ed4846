#pragma once

// IconServer: serves the catalogue's icons over HTTP on the loopback
// interface, so that icon URLs are real http URLs.
//
// It listens on 127.0.0.1 only, on the given port or an ephemeral one (0),
// and answers GET and HEAD of "/icons/<appID>.png" with the PNG file that
// `lookup` names for that application: "Cache-Control: public,
// max-age=86400" and a strong "ETag" derived from the bytes; a request whose
// "If-None-Match" names that tag gets 304 without a body. Unknown paths get
// 404, other methods 405, a request with more than one Host header 400, and
// a Host header that does not name the loopback interface 403 (so that a web
// page cannot reach it through a rebound DNS name). Files are read on first
// request and kept.
//
// An icon file is served only when it is a regular file of at most
// `Limits::maxIconBytes` (symbolic links are followed: icon themes and the
// system's catalogue folders are made of them); anything else there (a FIFO,
// a device, a directory, a larger file) gets 500, and is looked at again on
// the next request. Files are opened without blocking and read on a thread
// of their own, so that a file that is slow to read holds up only the
// requests for that icon, and never the server's stop. A read that has not
// ended after `Limits::iconReadTimeout` (a file on a hung network mount, say)
// answers its requests with 500, and so does every request for that icon
// until the read ends; it is never started twice at once. Failed reads are
// logged as warnings, at most one line a second, with their count.
//
// It stays bounded under a flood of connections from other local users: at
// most `Limits::maxConnections` at once (a new one closes the connection
// that has waited longest for a request, or is closed itself when every
// connection is busy answering), each closed once it has waited
// `Limits::idleTimeout` for its next request, or as long for the answer to
// one (its icon's read included) to be made and taken; an accept that fails
// (out of file descriptors, say) is retried after `Limits::acceptRetryPause`.
//
// It runs on a thread of its own, started by `start` and stopped and joined
// by the destructor, which waits for no file being read. `lookup` is called
// on that thread.
//
//     auto server = IconServer::start(0, [&](std::int64_t id) { return pathFor(id); }, logger);
//     server->iconURL(42); // "http://127.0.0.1:40123/icons/42.png"

#include "logging/Logger.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace StoreService {

struct IconServerLimits {
    std::size_t maxConnections = 256;
    std::chrono::milliseconds acceptRetryPause { 100 };
    // Far above any icon (a 512x512 PNG is a few hundred KB).
    std::size_t maxIconBytes = 4 * 1024 * 1024;
    // Far above a healthy disk's answer, and below the program's own
    // download time-out, so that it hears why.
    std::chrono::milliseconds iconReadTimeout { 5000 };
    std::chrono::milliseconds idleTimeout { 30000 };
};

class IconServer {
public:
    using Lookup = std::function<std::optional<std::filesystem::path>(std::int64_t appID)>;
    using Limits = IconServerLimits;
    // Reads one icon file whole, on a thread of its own: its bytes, or a
    // throw (platform::foundation::RegularFileError; one that could not open
    // the file answers 404, anything else 500). Tests give files whose read
    // never ends this way; the default is platform::foundation::readRegularFile.
    using ReadFile = std::function<std::string(const std::filesystem::path& path, std::size_t maxBytes)>;

    // Binds and starts serving; throws `boost::system::system_error` when
    // the port cannot be bound.
    static std::unique_ptr<IconServer> start(std::uint16_t port, Lookup lookup,
        std::shared_ptr<Tracewell::Logger> logger, Limits limits = {}, ReadFile readFile = {});

    ~IconServer();
    IconServer(const IconServer&) = delete;
    IconServer& operator=(const IconServer&) = delete;

    std::uint16_t port() const;
    std::string iconURL(std::int64_t appID) const;

private:
    struct State;

    explicit IconServer(std::unique_ptr<State> state);

    std::unique_ptr<State> m_state;
};

} // namespace StoreService
