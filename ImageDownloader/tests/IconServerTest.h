/*
 * For each test, builds an ImageCache from a memory storage on the module's main queue and a disk
 * storage in a temporary folder, and installs it as the shared cache. It then starts a loopback
 * server whose handler serves the icons. The held response blocks in its `before` hook on a shared
 * future until releaseHeld sets the promise or ten seconds pass. The destructor releases that wait
 * before restoring the default cache, so a held response does not sit out its ten seconds.
 */
#pragma once

// A fixture for loads through the shared manager: a private shared cache
// (restored afterwards) and a loopback server of icons:
// "/red.png" and "/blue.png" (40 x 20, solid), "/held.png" (red, held back
// until `releaseHeld()`), anything else 404.

#include "ImageDownloader/ImageLoadableRequest.h"
#include "ImageDownloader/ModuleMainQueue.h"
#include "ImageDownloader/SharedImageCache.h"

#include "LoopbackHTTPServer.h"
#include "QtTestEnvironment.h"

#include <gtest/gtest.h>

#include <future>

namespace ImageDownloaderTests {

class IconServerTest : public ::testing::Test {
protected:
    // `cache` reads folder.path(), which works because `folder` is declared before `cache`.
    IconServerTest()
        : cache(std::make_shared<ImageDownloader::ImageCache>(
              std::make_unique<ImageDownloader::MemoryStorage>(ImageDownloader::MemoryStorageConfig {}, ImageDownloader::mainQueue()),
              ImageDownloader::DiskStorage::create({ .name = "icons", .directory = folder.path() })))
        , server([this](const std::string& path) {
            if (path == "/red.png" || path == "/held.png") {
                HTTPResponse response { 200, {}, encode(solidImage(40, 20, Qt::red), "png").toStdString() };
                // Runs on the server's side before the response is sent and waits at most ten
                // seconds.
                if (path == "/held.png")
                    response.before = [this] { m_released.wait_for(std::chrono::seconds(10)); };
                return response;
            }
            if (path == "/blue.png")
                return HTTPResponse { 200, {}, encode(solidImage(40, 20, Qt::blue), "png").toStdString() };
            return HTTPResponse { 404 };
        })
    {
        ImageDownloader::detail::setSharedImageCache(cache);
    }
    ~IconServerTest() override
    {
        releaseHeld();
        ImageDownloader::detail::setSharedImageCache(ImageDownloader::ImageCache::defaultCache());
    }

    void releaseHeld()
    {
        // The flag guards the promise, since setting a std::promise a second time throws.
        if (!m_isReleased) {
            m_isReleased = true;
            m_release.set_value();
        }
    }
    ImageDownloader::ImageLoadableRequest request(std::optional<std::string> path, ImageDownloader::Size bounds = { 0, 0 })
    {
        // A missing path gives a request with no source URL; bounds default to 0 x 0, the image as
        // delivered.
        return ImageDownloader::ImageLoadableRequest(path ? platform::foundation::URL::fromString(server.url(*path)) : std::nullopt,
            std::nullopt, bounds, ImageDownloader::ImageLoadableHint::none());
    }
    static void settle(std::chrono::milliseconds time = std::chrono::milliseconds(200))
    {
        // The predicate is never true, so this only runs events for `time`.
        runUntil([] { return false; }, time);
    }

    TemporaryFolder folder;
    std::shared_ptr<ImageDownloader::ImageCache> cache;

private:
    std::promise<void> m_release;
    std::shared_future<void> m_released { m_release.get_future().share() };
    bool m_isReleased = false;

protected:
    // Declared after `folder` and `m_released`, so both exist before the server's handler can run
    // and are destroyed after the server.
    LoopbackHTTPServer server;
};

} // namespace ImageDownloaderTests
