#pragma once

// The library's downloads: libcurl's multi interface on a thread of the
// session's own, started by the first download. Nothing in it needs a Qt
// application or event loop, so downloads work in any host.
//
// `start` may be called from any thread; `done` runs on the network thread,
// once per started download, unless the download is cancelled (its
// operation has then finished already) or the session stops first (the
// operation then finishes with `taskCancelled`). Only http and https are
// fetched, also after a redirect, and never http once a redirect has gone
// to https. `stop`, and the destructor, wait a few seconds at most for the
// thread; a later `start` finishes its operation with `taskCancelled`.

#include "ImageDownloader/RetrieveError.h"
#include "ImageDownloader/detail/RetrieveOperation.h"

#include <QByteArray>

#include <chrono>
#include <functional>
#include <memory>
#include <variant>

namespace ImageDownloader::detail {

class NetworkSession {
public:
    struct Limits {
        std::int64_t maxBodyBytes;
        // A connection that takes longer, or a transfer that stalls longer, fails.
        std::chrono::milliseconds timeout;
        int maximumRedirects;
    };
    using Done = std::function<void(std::variant<QByteArray, RetrieveError>)>;

    explicit NetworkSession(Limits limits);
    ~NetworkSession();
    NetworkSession(const NetworkSession&) = delete;
    NetworkSession& operator=(const NetworkSession&) = delete;

    void start(std::shared_ptr<RetrieveOperation> operation, Done done);
    void stop();

    // libcurl's process-wide set-up, once, before any download; safe from
    // any thread. Libcurl is never cleaned up: other libraries of the host
    // may use it until exit. Its TLS library frees a thread's state when the
    // thread ends, unless its own clean-up at exit has run before: whoever
    // stops threads at exit calls this first, so that their stop runs
    // earlier.
    static void initializeGlobalState();

private:
    struct Core;
    std::shared_ptr<Core> m_core;
};

} // namespace ImageDownloader::detail
