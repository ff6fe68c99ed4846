#pragma once

// The library's downloads: libcurl's multi interface on a thread of the
// session's own, started by the first download. Nothing in it needs a Qt
// application or event loop, so downloads work in any host.
//
// `start` may be called from any thread; `done` runs on the network thread,
// once per started download, unless the download is cancelled (its
// operation has then finished already), the session stops first (the
// operation then finishes with `taskCancelled`), or the download cannot
// start (the operation then finishes with a session error that says so).
//
// Outside input is bounded: only http and https are fetched, also after a
// redirect, and never http once a redirect has gone to https; a connection
// that takes longer than `stallTimeout`, or a transfer with no progress for
// that long, fails, and so does a download that takes longer than
// `timeLimit` once connected (one queued for one of a host's few
// connections waits for downloads that are bounded so); a body over
// `maxBodyBytes` fails; the bodies in flight and those awaiting processing
// hold at most `maxBytesInFlight` together (see DownloadBudget.h): past
// it, downloads pause. Proxies come from the
// environment as libcurl reads them (http_proxy, https_proxy, all_proxy,
// no_proxy), except that the hosts of this machine (localhost,
// 127.0.0.0/8, ::1, ::, ::ffff:127.0.0.0/104, 0.0.0.0 and ::ffff:0.0.0.0)
// are never reached through one, also after a redirect.
//
// `stop`, and the destructor, wait for the thread until a deadline at most
// (never when called on the network thread, from a `done`); a later `start`
// finishes its operation with `taskCancelled`.

#include "ImageDownloader/RetrieveError.h"
#include "ImageDownloader/detail/DownloadBudget.h"
#include "ImageDownloader/detail/RetrieveOperation.h"
#include "ImageDownloader/detail/ThreadStart.h"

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
        std::chrono::milliseconds stallTimeout;
        std::chrono::milliseconds timeLimit;
        int maximumRedirects;
        std::int64_t maxBytesInFlight;
    };
    // A finished download: its body, counted under the ceiling until both
    // `data` and `held` are gone.
    struct Body {
        QByteArray data;
        std::shared_ptr<HeldBytes> held;
    };
    using Done = std::function<void(std::variant<Body, RetrieveError>)>;

    explicit NetworkSession(Limits limits, StartThread startThread = startSystemThread);
    ~NetworkSession();
    NetworkSession(const NetworkSession&) = delete;
    NetworkSession& operator=(const NetworkSession&) = delete;

    void start(std::shared_ptr<RetrieveOperation> operation, Done done);
    void stop(std::chrono::steady_clock::time_point deadline);

    // The most bytes the downloads have held at once (see DownloadBudget).
    std::int64_t peakBytesHeld() const;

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
