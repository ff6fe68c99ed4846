#pragma once

// ImageManager: the image library's entry point. `retrieveImage` finds an
// image for a URL in the target cache (memory, then disk) or downloads it,
// runs the processor of the option list, stores the result, and completes
// once with the image or the reason it failed.
//
//     auto task = ImageManager::shared().retrieveImage(url, options, [](RetrieveResult result) {
//         if (auto* done = std::get_if<RetrieveImageResult>(&result)) show(done->image);
//     });
//     if (task) task->cancel(); // a cancelled retrieval completes with taskCancelled
//
// Outside input is bounded: only http, https and file URLs are loaded, a
// file URL only when it names a regular file (never a FIFO or a device,
// which could block a read for good); redirects are followed at most
// `maximumRedirects` times and never from https to http; a download that
// stalls longer than `downloadTimeout`, or takes longer than
// `downloadTimeLimit` once connected, fails (the error's text says which),
// while one waiting for a connection (six a host) waits for those; a body
// over `limits.maxBodyBytes` is cut off, and the manager's downloads hold at
// most `limits.maxBytesInFlight` together (past it, downloads wait); bytes
// that are not PNG, JPEG, GIF or BMP (by their first bytes), or an image of
// more than `limits.maxPixels`, fail in processing before they are decoded.
// Proxies come from the environment (http_proxy, https_proxy, all_proxy,
// no_proxy), as libcurl reads them, except for the hosts of this machine
// (localhost, 127.0.0.0/8, ::1, ::, ::ffff:127.0.0.0/104, 0.0.0.0 and
// ::ffff:0.0.0.0), which are always reached directly, also after a
// redirect.
//
// Threads: downloads run on the manager's network thread (libcurl, no Qt
// event loop: they work with or without a Qt application); disk and local
// file reads, decoding and processors on its processing threads; the
// completion runs on the option list's callback queue (the main queue by
// default; with `mainCurrentOrAsync`, a memory hit on the main thread
// completes within `retrieveImage`). A thread the manager cannot start fails
// the load with a session error that says that the download could not
// start; in a host without a Qt application, the main queue's thread (see
// ModuleMainQueue.h) makes `retrieveImage` throw that error as an
// `ImageDownloaderError` instead, and nothing completes. Destroying the
// manager ends the retrievals in flight with `taskCancelled` and waits a few
// seconds at most for its threads; it may be destroyed on any thread, also
// from one of its completions, and a thread held up in a completion
// finishes on its own. `shared()` lives for the process.

#include "ImageDownloader/DownloadTask.h"
#include "ImageDownloader/ImageFormat.h"
#include "ImageDownloader/LoadOptions.h"
#include "ImageDownloader/RetrieveImageResult.h"

#include "platform/foundation/URL.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace ImageDownloader {

class ImageManager {
public:
    struct Configuration {
        ImageLimits limits;
        // With no progress for this long (or no connection), a download fails.
        std::chrono::milliseconds downloadTimeout { 15000 };
        // A download that takes longer once connected fails, however it
        // progresses.
        std::chrono::milliseconds downloadTimeLimit { 60000 };
        int maximumRedirects = 5;
        int processingThreads = 2;
    };
    using Completion = std::function<void(RetrieveResult)>;

    explicit ImageManager(Configuration configuration);
    ImageManager();
    ~ImageManager();
    ImageManager(const ImageManager&) = delete;
    ImageManager& operator=(const ImageManager&) = delete;

    static ImageManager& shared();

    const Configuration& configuration() const { return m_configuration; }

    // Completes exactly once, unless it throws (see above). Returns the
    // task of a retrieval that has to go to disk or network, or null when
    // it completed (or was queued to complete) from the memory cache or
    // failed at once (a URL of a refused scheme fails with the request
    // error `invalidURL`).
    std::shared_ptr<DownloadTask> retrieveImage(const platform::foundation::URL& url, const LoadOptions& options,
        Completion completion);

    // The most bytes the manager's downloads have held at once, bodies in
    // flight and bodies awaiting processing; at most
    // `limits.maxBytesInFlight`. 0 once stopped.
    std::int64_t peakBytesInFlight() const;

private:
    struct Impl;
    // Ends the manager's work; later retrievals fail with `taskCancelled`.
    void stop();
    static void stopShared();

    Configuration m_configuration;
    mutable std::mutex m_stopMutex;
    std::shared_ptr<Impl> m_impl; // null once stopped; guarded by m_stopMutex
};

} // namespace ImageDownloader
