#include "ImageDownloader/ImageManager.h"

#include "LoopbackHTTPServer.h"
#include "QtTestEnvironment.h"

#include "platform/dispatch/manual/ManualMainQueue.h"

#include <QThread>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include <sys/stat.h>

using namespace ImageDownloader;
using namespace ImageDownloaderTests;
using platform::foundation::URL;
using Reason = RetrieveError::Reason;

namespace {

// A manager with small limits, a private cache and a server whose paths
// each misbehave in their own way.
class ImageManagerTest : public ::testing::Test {
protected:
    ImageManagerTest()
        : manager(ImageManager::Configuration { .limits = { .maxBodyBytes = 256 * 1024, .maxPixels = 1024 * 1024 },
              .downloadTimeout = std::chrono::seconds(10), .maximumRedirects = 3, .processingThreads = 2 })
        , cache(std::make_shared<ImageCache>(std::make_unique<MemoryStorage>(MemoryStorageConfig {}, clock),
              DiskStorage::create({ .name = "manager", .directory = folder.path() })))
        , server([this](const std::string& path) { return respond(path); })
    {
    }
    ~ImageManagerTest() override { m_answer.set_value(); }

    HTTPResponse respond(const std::string& path)
    {
        if (path == "/icon.png")
            return { 200, {}, encode(solidImage(32, 32, Qt::red), "png").toStdString() };
        if (path == "/icon.jpg")
            return { 200, { { "Content-Type", "image/png" } }, encode(solidImage(32, 32, Qt::blue), "jpeg").toStdString() };
        if (path == "/loop")
            return { 302, { { "Location", "/loop" } }, {} };
        if (path == "/redirect")
            return { 301, { { "Location", "/icon.png" } }, {} };
        if (path == "/to-file")
            return { 302, { { "Location", "file:///etc/hostname" } }, {} };
        if (path == "/to-ftp")
            return { 302, { { "Location", "ftp://127.0.0.1/icon.png" } }, {} };
        if (path == "/silent") {
            // Not a byte, not even the status line, until the test ends.
            HTTPResponse response { 200, {}, encode(solidImage(32, 32, Qt::red), "png").toStdString() };
            response.before = [answer = m_answered] { answer.wait(); };
            return response;
        }
        if (path == "/huge.png")
            return { 200, {}, std::string(300 * 1024, 'x') };
        if (path == "/huge-announced.png")
            return { 200, {}, std::string(1024, 'x'), 100 * 1024 * 1024 };
        if (path == "/bomb.png")
            return { 200, {}, pngBomb(50000, 50000) };
        if (path == "/text.png")
            return { 200, { { "Content-Type", "image/png" } }, "this is not an image" };
        if (path == "/slow.png")
            return { 200, {}, std::string(1000, 'x'), std::nullopt, true };
        return { 404, {}, "not found" };
    }

    RetrieveResult retrieve(const std::string& url, LoadOptions extra = {}, std::shared_ptr<DownloadTask>* task = nullptr)
    {
        LoadOptions options { Option::TargetCache { cache }, Option::ScaleFactor { 1 } };
        options.insert(options.end(), extra.begin(), extra.end());
        std::optional<RetrieveResult> result;
        auto started = manager.retrieveImage(*URL::fromString(url), options, [&](RetrieveResult r) {
            EXPECT_FALSE(result.has_value()) << "completed twice";
            EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
            result = std::move(r);
        });
        if (task)
            *task = started;
        EXPECT_TRUE(runUntil([&] { return result.has_value(); }));
        return result.value_or(RetrieveError::request(Reason::emptyRequest, url, "timed out"));
    }

    std::promise<void> m_answer;
    std::shared_future<void> m_answered { m_answer.get_future().share() };
    platform::dispatch::ManualMainQueue clock;
    TemporaryFolder folder;
    ImageManager manager;
    std::shared_ptr<ImageCache> cache;
    LoopbackHTTPServer server;
};

} // namespace

TEST_F(ImageManagerTest, DownloadsDecodesByContentAndCaches)
{
    for (const char* path : { "/icon.png", "/icon.jpg", "/redirect" }) {
        SCOPED_TRACE(path);
        auto result = retrieve(server.url(path));
        auto* success = std::get_if<RetrieveImageResult>(&result);
        ASSERT_NE(success, nullptr) << std::get<RetrieveError>(result).message;
        EXPECT_EQ(success->image.pixelWidth(), 32);
        EXPECT_EQ(success->cacheType, CacheType::none);
        EXPECT_TRUE(success->data().has_value());
    }

    // A second retrieval is a memory hit: no task, no request, completed at
    // once since this is the main thread.
    int requests = server.requestCount();
    std::optional<RetrieveResult> again;
    auto task = manager.retrieveImage(*URL::fromString(server.url("/icon.png")), { Option::TargetCache { cache } },
        [&](RetrieveResult r) { again = std::move(r); });
    EXPECT_EQ(task, nullptr);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(std::get<RetrieveImageResult>(*again).cacheType, CacheType::memory);

    // After the memory is gone, the disk has it.
    cache->memoryStorage().removeAll();
    auto fromDisk = retrieve(server.url("/icon.png"));
    ASSERT_TRUE(std::holds_alternative<RetrieveImageResult>(fromDisk));
    EXPECT_EQ(std::get<RetrieveImageResult>(fromDisk).cacheType, CacheType::disk);
    EXPECT_EQ(server.requestCount(), requests);
}

TEST_F(ImageManagerTest, RefusesBadInputWithTheRightGroupAndReason)
{
    struct Case {
        std::string url;
        RetrieveError::Group group;
        Reason reason;
        int status;
    };
    const Case cases[] = {
        { server.url("/missing.png"), RetrieveError::Group::response, Reason::invalidHTTPStatusCode, 404 },
        { server.url("/loop"), RetrieveError::Group::response, Reason::urlSessionError, 0 },
        { server.url("/to-file"), RetrieveError::Group::response, Reason::urlSessionError, 0 },
        { server.url("/to-ftp"), RetrieveError::Group::response, Reason::urlSessionError, 0 },
        { server.url("/huge.png"), RetrieveError::Group::response, Reason::urlSessionError, 0 },
        { server.url("/huge-announced.png"), RetrieveError::Group::response, Reason::urlSessionError, 0 },
        { server.url("/bomb.png"), RetrieveError::Group::processing, Reason::imageTooLarge, 0 },
        { server.url("/text.png"), RetrieveError::Group::processing, Reason::processingFailed, 0 },
        { "ftp://127.0.0.1/icon.png", RetrieveError::Group::request, Reason::invalidURL, 0 },
        { "data:image/png;base64,AAAA", RetrieveError::Group::request, Reason::invalidURL, 0 },
        { "file:///nonexistent/icon.png", RetrieveError::Group::response, Reason::urlSessionError, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto result = retrieve(c.url);
        auto* error = std::get_if<RetrieveError>(&result);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->group, c.group) << error->message;
        EXPECT_EQ(error->reason, c.reason) << error->message;
        EXPECT_EQ(error->httpStatusCode, c.status);
    }
    EXPECT_EQ(cache->memoryStorage().count(), 0u);
}

TEST_F(ImageManagerTest, LoadsFileURLs)
{
    auto path = folder.path() / "local.png";
    QImage image = solidImage(10, 20, Qt::yellow);
    ASSERT_TRUE(image.save(QString::fromStdString(path.string()), "png"));
    for (const char* prefix : { "file://", "file://localhost" }) {
        auto result = retrieve(std::string(prefix) + path.string());
        ASSERT_TRUE(std::holds_alternative<RetrieveImageResult>(result)) << prefix;
        EXPECT_EQ(std::get<RetrieveImageResult>(result).image.pixelHeight(), 20);
    }
}

// Regression: a file URL naming a FIFO blocked the only network thread for
// good (opening it waits for a writer): later loads never finished, and the
// manager's destruction hung.
TEST_F(ImageManagerTest, RefusesFileURLsOfAnythingButARegularFileWithoutHoldingUpOtherLoads)
{
    namespace fs = std::filesystem;
    const auto fifo = folder.path() / "fifo.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto linkToFifo = folder.path() / "link.png";
    fs::create_symlink(fifo, linkToFifo);
    const auto directory = folder.path() / "directory.png";
    fs::create_directory(directory);
    const auto large = folder.path() / "large.png";
    std::ofstream(large) << std::string(300 * 1024, 'x');
    for (const std::string& path : { fifo.string(), linkToFifo.string(), directory.string(), std::string("/dev/zero"),
             large.string() }) {
        SCOPED_TRACE(path);
        auto result = retrieve("file://" + path);
        auto* error = std::get_if<RetrieveError>(&result);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->group, RetrieveError::Group::response);
        EXPECT_EQ(error->reason, Reason::urlSessionError) << error->message;
    }
    EXPECT_TRUE(std::holds_alternative<RetrieveImageResult>(retrieve(server.url("/icon.png"))));
    EXPECT_TRUE(std::holds_alternative<RetrieveError>(retrieve("file://elsewhere.example" + large.string())));
}

TEST_F(ImageManagerTest, CancellingAStalledDownloadCompletesOnceWithTaskCancelled)
{
    std::optional<RetrieveResult> result;
    int completions = 0;
    auto task = manager.retrieveImage(*URL::fromString(server.url("/slow.png")), { Option::TargetCache { cache } },
        [&](RetrieveResult r) {
            ++completions;
            result = std::move(r);
        });
    ASSERT_NE(task, nullptr);
    ASSERT_TRUE(runUntil([&] { return server.requestCount() == 1; }));
    task->cancel();
    EXPECT_FALSE(result.has_value()) << "a cancellation completes in a later turn";
    task->cancel();
    ASSERT_TRUE(runUntil([&] { return result.has_value(); }));
    runUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(completions, 1);
    auto* error = std::get_if<RetrieveError>(&*result);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->reason, Reason::taskCancelled);
    EXPECT_TRUE(task->isCancelled());
}

// A server that answers nothing, or stops in the middle of the body: the
// download fails once it has stalled for the manager's time-out.
TEST_F(ImageManagerTest, ADownloadThatStallsFailsAfterTheTimeOut)
{
    ImageManager impatient(ImageManager::Configuration { .limits = {}, .downloadTimeout = std::chrono::seconds(1) });
    for (const char* path : { "/silent", "/slow.png" }) {
        SCOPED_TRACE(path);
        std::optional<RetrieveResult> result;
        impatient.retrieveImage(*URL::fromString(server.url(path)), { Option::TargetCache { cache } },
            [&](RetrieveResult r) { result = std::move(r); });
        ASSERT_TRUE(runUntil([&] { return result.has_value(); }, std::chrono::seconds(60)));
        auto* error = std::get_if<RetrieveError>(&*result);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->reason, Reason::urlSessionError) << error->message;
    }
}

// Releasing a manager returns although a server never answers, and the
// retrieval in flight completes once, with the cancellation.
TEST_F(ImageManagerTest, ReleasingTheManagerEndsADownloadInFlightWithTaskCancelled)
{
    auto owned = std::make_unique<ImageManager>(ImageManager::Configuration { .limits = {}, .downloadTimeout = std::chrono::hours(1) });
    int completions = 0;
    std::optional<RetrieveResult> result;
    auto task = owned->retrieveImage(*URL::fromString(server.url("/silent")), { Option::TargetCache { cache } },
        [&](RetrieveResult r) {
            ++completions;
            result = std::move(r);
        });
    ASSERT_NE(task, nullptr);
    ASSERT_TRUE(runUntil([&] { return server.requestCount() == 1; }));
    owned.reset();
    ASSERT_TRUE(runUntil([&] { return result.has_value(); }));
    auto* error = std::get_if<RetrieveError>(&*result);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->reason, Reason::taskCancelled);
    task->cancel(); // outlives its manager: nothing more happens
    runUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(completions, 1);
}
