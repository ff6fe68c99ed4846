#pragma once

// The library's downloads: a thread of its own (started by the first
// download) running a Qt event loop with one QNetworkAccessManager. `start`
// may be called from any thread; `done`
// runs on the network thread, once per started download, unless the
// session is destroyed first. Without a Qt application (whose absence stops
// every event to the thread) a download fails at once, on the caller's
// thread. Destruction waits a few seconds at most for the thread to stop.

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
        std::chrono::milliseconds timeout;
        int maximumRedirects;
    };
    using Done = std::function<void(std::variant<QByteArray, RetrieveError>)>;

    explicit NetworkSession(Limits limits);
    ~NetworkSession();
    NetworkSession(const NetworkSession&) = delete;
    NetworkSession& operator=(const NetworkSession&) = delete;

    void start(std::shared_ptr<RetrieveOperation> operation, Done done);

private:
    struct Core;
    std::shared_ptr<Core> m_core;
};

} // namespace ImageDownloader::detail
