#include "ImageDownloader/ImageDownloaderError.h"
#include "ImageDownloader/ImageManager.h"

#include "LoopbackHTTPServer.h"
#include "QtTestEnvironment.h"

#include "platform/dispatch/manual/ManualMainQueue.h"

#include <QThread>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ImageDownloader;
using namespace ImageDownloaderTests;
using platform::foundation::URL;
using Reason = RetrieveError::Reason;

namespace {

// A loopback port that refuses connections: bound, never listening.
class RefusingPort {
public:
    RefusingPort()
        : m_socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_socket, reinterpret_cast<sockaddr*>(&address), length) == 0
            && ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~RefusingPort() { ::close(m_socket); }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    std::uint16_t port() const { return m_port; }

private:
    int m_socket;
    std::uint16_t m_port = 0;
};

// Pixels that do not compress: the PNG spans many of the pieces in which a
// body arrives.
QByteArray noisyPNG(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    std::uint32_t state = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, state = state * 1664525u + 1013904223u);
    return encode(image, "png");
}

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
        if (path == "/unannounced.png") {
            HTTPResponse response { 200, {}, noisyPNG(32, 600).toStdString() };
            response.unannounced = true;
            return response;
        }
        if (path == "/loop")
            return { 302, { { "Location", "/loop" } }, {} };
        if (path == "/redirect")
            return { 301, { { "Location", "/icon.png" } }, {} };
        if (path == "/to-file")
            return { 302, { { "Location", "file:///etc/hostname" } }, {} };
        if (path == "/to-ftp")
            return { 302, { { "Location", "ftp://127.0.0.1/icon.png" } }, {} };
        if (path == "/to-refused")
            return { 302,
                { { "Location", "http://127.0.0.1:" + std::to_string(refusing.port()) + "/icon.png" } }, {} };
        if (path == "/to-https")
            return { 302,
                { { "Location", "https://127.0.0.1:" + std::to_string(server.port()) + "/icon.png" } }, {} };
        if (path == "/to-silent")
            return { 302, { { "Location", "/silent" } }, {} };
        if (path == "/drip.png") {
            // Ten bytes a second, for good: never stalled.
            HTTPResponse response { 200 };
            response.stream = "xx";
            response.every = std::chrono::milliseconds(200);
            return response;
        }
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
    RefusingPort refusing;
    TemporaryFolder folder;
    ImageManager manager;
    std::shared_ptr<ImageCache> cache;
    LoopbackHTTPServer server;
};

} // namespace

// A body without a length arrives whole too, however many pieces it comes in.
TEST_F(ImageManagerTest, DownloadsDecodesByContentAndCaches)
{
    const struct {
        const char* path;
        QByteArray delivered;
    } cases[] = {
        { "/icon.png", encode(solidImage(32, 32, Qt::red), "png") },
        { "/icon.jpg", encode(solidImage(32, 32, Qt::blue), "jpeg") },
        { "/redirect", encode(solidImage(32, 32, Qt::red), "png") },
        { "/unannounced.png", noisyPNG(32, 600) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto result = retrieve(server.url(c.path));
        auto* success = std::get_if<RetrieveImageResult>(&result);
        ASSERT_NE(success, nullptr) << std::get<RetrieveError>(result).message;
        EXPECT_EQ(success->image.pixelWidth(), 32);
        EXPECT_EQ(success->cacheType, CacheType::none);
        EXPECT_EQ(success->data(), c.delivered);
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

// Regression: a transfer that failed after a redirect (a refused
// connection, https on a plain port) was reported by the redirect's status,
// as invalidHTTPStatusCode 302.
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
        { server.url("/to-refused"), RetrieveError::Group::response, Reason::urlSessionError, 0 },
        { server.url("/to-https"), RetrieveError::Group::response, Reason::urlSessionError, 0 },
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

// A server that answers nothing, also after a redirect, or stops in the
// middle of the body: the download fails once it has stalled for the
// manager's time-out. A body that keeps coming fails at the time limit.
// The error says which limit it hit. Regression: a body sent at two bytes a
// second kept its download going for as long as it came; a stall after a
// redirect was reported as invalidHTTPStatusCode 302.
TEST_F(ImageManagerTest, ADownloadFailsWhenItStallsOrTakesLongerThanItsTimeLimit)
{
    using std::chrono::seconds;
    const struct {
        const char* path;
        seconds stall;
        seconds limit;
        const char* says;
    } cases[] = {
        { "/silent", seconds(1), seconds(60), "stall time-out" },
        { "/slow.png", seconds(1), seconds(60), "stall time-out" },
        { "/to-silent", seconds(1), seconds(60), "stall time-out" },
        { "/drip.png", seconds(60), seconds(1), "time limit" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ImageManager impatient(ImageManager::Configuration {
            .limits = {}, .downloadTimeout = c.stall, .downloadTimeLimit = c.limit });
        std::optional<RetrieveResult> result;
        impatient.retrieveImage(*URL::fromString(server.url(c.path)), { Option::TargetCache { cache } },
            [&](RetrieveResult r) { result = std::move(r); });
        ASSERT_TRUE(runUntil([&] { return result.has_value(); }, std::chrono::seconds(60)));
        auto* error = std::get_if<RetrieveError>(&*result);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->reason, Reason::urlSessionError) << error->message;
        EXPECT_NE(error->message.find(c.says), std::string::npos) << error->message;
        EXPECT_EQ(ImageDownloaderError::fromPackageError(*error).errorCode(), 2003);
    }
}

// Regression: each body was capped, but not all of them together: 20
// endless bodies at once held 20 caps' worth of memory, 100 held 100.
// Past the ceiling, downloads wait; a small one gets through meanwhile.
TEST_F(ImageManagerTest, EndlessBodiesAtOnceStayUnderTheCeilingWhileOtherLoadsWait)
{
    constexpr std::int64_t cap = 1 << 20;
    constexpr std::int64_t ceiling = 4 << 20;
    const auto icon = encode(solidImage(32, 32, Qt::red), "png").toStdString();
    auto respond = [&](const std::string& path) {
        if (path == "/icon.png")
            return HTTPResponse { 200, {}, icon };
        HTTPResponse endless { 200 };
        endless.stream = std::string(64 * 1024, 'x');
        return endless;
    };
    for (int loads : { 20, 100 }) {
        SCOPED_TRACE(testing::Message() << loads << " endless bodies");
        ImageManager bounded(ImageManager::Configuration {
            .limits = { .maxBodyBytes = cap, .maxPixels = 1024 * 1024, .maxBytesInFlight = ceiling } });
        // Five loads a server: a host takes six connections at once.
        std::vector<std::unique_ptr<LoopbackHTTPServer>> servers;
        for (int i = 0; i < loads / 5; ++i)
            servers.push_back(std::make_unique<LoopbackHTTPServer>(respond));
        std::vector<std::optional<RetrieveResult>> results(static_cast<std::size_t>(loads) + 1);
        for (int i = 0; i <= loads; ++i) {
            auto url = i < loads ? servers[static_cast<std::size_t>(i) % servers.size()]->url("/endless.png")
                                 : servers[0]->url("/icon.png");
            bounded.retrieveImage(*URL::fromString(url), { Option::TargetCache { cache } },
                [&results, i](RetrieveResult r) { results[static_cast<std::size_t>(i)] = std::move(r); });
        }
        ASSERT_TRUE(runUntil(
            [&] {
                return std::all_of(
                    results.begin(), results.end(), [](const auto& r) { return r.has_value(); });
            },
            std::chrono::seconds(90)));
        for (int i = 0; i < loads; ++i) {
            auto* error = std::get_if<RetrieveError>(&*results[static_cast<std::size_t>(i)]);
            ASSERT_NE(error, nullptr) << i;
            EXPECT_NE(error->message.find("larger than"), std::string::npos) << i << ": " << error->message;
        }
        EXPECT_TRUE(std::holds_alternative<RetrieveImageResult>(*results.back())) << "the icon among them";
        EXPECT_LE(bounded.peakBytesInFlight(), ceiling);
        EXPECT_GT(bounded.peakBytesInFlight(), cap) << "the bodies came side by side";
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

// Regression: a manager released from one of its completions on its network
// thread, or elsewhere while such a completion blocked for longer than the
// release waits for that thread, left the thread to hand a download that
// had finished in the same turn to the processing of the freed manager.
// Released from a completion on a processing thread, or while one blocked
// there, the release waited for that thread: for good, or as long as the
// completion blocked.
TEST_F(ImageManagerTest, ReleasingTheManagerFromOrDuringACompletionIsSafeAndBounded)
{
    enum class Thread { network, processing };
    enum class Release { insideTheCompletion, elsewhereWhileItBlocks };
    const struct {
        const char* name;
        Thread thread;
        Release release;
    } cases[] = {
        { "inside, network thread", Thread::network, Release::insideTheCompletion },
        { "elsewhere, network thread", Thread::network, Release::elsewhereWhileItBlocks },
        { "inside, processing thread", Thread::processing, Release::insideTheCompletion },
        { "elsewhere, processing thread", Thread::processing, Release::elsewhereWhileItBlocks },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // "/held/..." answers once the gate opens; "/now" at once. A 404
        // completes on the network thread, an image on a processing thread.
        std::promise<void> gate;
        std::shared_future<void> opened = gate.get_future().share();
        std::atomic<int> heldSent { 0 };
        LoopbackHTTPServer gated([&](const std::string& path) {
            HTTPResponse response { 404 };
            if (path.ends_with(".png"))
                response = { 200, {}, encode(solidImage(8, 8, Qt::red), "png").toStdString() };
            if (path.starts_with("/held/")) {
                response.before = [opened] { opened.wait(); };
                response.after = [&heldSent] { ++heldSent; };
            }
            return response;
        });
        auto manager = std::make_unique<ImageManager>(ImageManager::Configuration { .limits = {},
            .downloadTimeout = std::chrono::seconds(30),
            .maximumRedirects = 3,
            .processingThreads = 1 });

        std::mutex mutex;
        std::map<std::string, std::vector<RetrieveResult>> results; // guarded by mutex
        std::atomic<bool> blocking { false };
        std::atomic<bool> released { false };
        auto record = [&](const std::string& name, RetrieveResult result) {
            std::lock_guard lock(mutex);
            results[name].push_back(std::move(result));
        };
        auto start = [&](const std::string& name, const std::string& path, std::function<void()> then) {
            manager->retrieveImage(*URL::fromString(gated.url(path)),
                { Option::TargetCache { cache }, Option::CallbackQueue { CallbackQueueKind::untouched } },
                [&, name, then](RetrieveResult result) {
                    record(name, std::move(result));
                    if (then)
                        then();
                });
        };
        auto releaseOrBlock = [&] {
            if (c.release == Release::insideTheCompletion) {
                manager.reset();
                released = true;
            } else {
                blocking = true;
                runUntil([&] { return released.load(); }, std::chrono::seconds(60));
            }
        };

        if (c.thread == Thread::network) {
            // The network thread is held in the first completion while both
            // held answers arrive, so that they finish in one turn: the
            // second, an image, after the release.
            start("releasing", "/held/missing", releaseOrBlock);
            start("image", "/held/icon.png", {});
            ASSERT_TRUE(runUntil([&] { return gated.requestCount() == 2; }));
            start("holding", "/now", [&] {
                gate.set_value();
                runUntil([&] { return heldSent == 2; });
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            });
        } else {
            gate.set_value();
            start("releasing", "/icon.png", releaseOrBlock);
        }
        if (c.release == Release::elsewhereWhileItBlocks) {
            ASSERT_TRUE(runUntil([&] { return blocking.load(); }));
            manager.reset();
            released = true;
        }
        ASSERT_TRUE(runUntil([&] { return released.load(); }, std::chrono::seconds(30)))
            << "the release did not return";
        const std::size_t loads = c.thread == Thread::network ? 3 : 1;
        ASSERT_TRUE(runUntil([&] {
            std::lock_guard lock(mutex);
            return results.size() == loads;
        }));
        runUntil([] { return false; }, std::chrono::milliseconds(100));
        std::lock_guard lock(mutex);
        for (const auto& [name, outcomes] : results)
            EXPECT_EQ(outcomes.size(), 1u) << name;
        if (c.thread == Thread::network) {
            auto* refused = std::get_if<RetrieveError>(&results["releasing"].front());
            ASSERT_NE(refused, nullptr);
            EXPECT_EQ(refused->reason, Reason::invalidHTTPStatusCode);
            auto* stopped = std::get_if<RetrieveError>(&results["image"].front());
            ASSERT_NE(stopped, nullptr) << "an image processed after the release";
            EXPECT_EQ(stopped->reason, Reason::taskCancelled);
        } else {
            EXPECT_TRUE(std::holds_alternative<RetrieveImageResult>(results["releasing"].front()));
        }
    }
}

// Regression: the ceiling kept room for the oldest download also while it
// waited for a connection, which only younger downloads, paused for that
// room, held: a download redirected to a host whose six connections endless
// bodies had taken, and those six, all sat until the time limit.
TEST_F(ImageManagerTest, ADownloadWaitingForAConnectionKeepsNoRoomFromThoseHoldingTheConnections)
{
    constexpr std::int64_t cap = 1 << 20;
    const auto icon = encode(solidImage(32, 32, Qt::red), "png").toStdString();
    // Once the endless bodies hold the target's connections, they all begin,
    // side by side, and the redirect is sent.
    std::promise<void> taken;
    std::shared_future<void> connectionsTaken = taken.get_future().share();
    auto whenTaken = [connectionsTaken] { connectionsTaken.wait_for(std::chrono::seconds(30)); };
    LoopbackHTTPServer target([&](const std::string& path) {
        if (path == "/icon.png")
            return HTTPResponse { 200, {}, icon };
        HTTPResponse endless { 200 };
        endless.before = whenTaken;
        endless.stream = std::string(16 * 1024, 'x');
        endless.every = std::chrono::milliseconds(20);
        return endless;
    });
    LoopbackHTTPServer redirecting([&](const std::string&) {
        HTTPResponse redirect { 302, { { "Location", target.url("/icon.png") } }, {} };
        redirect.before = whenTaken;
        return redirect;
    });
    ImageManager bounded(ImageManager::Configuration {
        .limits = { .maxBodyBytes = cap, .maxPixels = 1024 * 1024, .maxBytesInFlight = 2 * cap },
        .downloadTimeLimit = std::chrono::seconds(30) });
    std::vector<std::optional<RetrieveResult>> results(7);
    auto start = [&](std::size_t index, const std::string& url) {
        bounded.retrieveImage(*URL::fromString(url), { Option::TargetCache { cache } },
            [&results, index](RetrieveResult r) { results[index] = std::move(r); });
    };

    // The redirected download starts first.
    start(0, redirecting.url("/to-target"));
    ASSERT_TRUE(runUntil([&] { return redirecting.requestCount() == 1; }));
    for (std::size_t i = 1; i < results.size(); ++i)
        start(i, target.url("/endless/" + std::to_string(i)));
    ASSERT_TRUE(runUntil([&] { return target.requestCount() == 6; }));
    taken.set_value();

    ASSERT_TRUE(runUntil(
        [&] { return std::all_of(results.begin(), results.end(), [](const auto& r) { return r.has_value(); }); },
        std::chrono::seconds(60)));
    auto* redirected = std::get_if<RetrieveImageResult>(&*results[0]);
    EXPECT_NE(redirected, nullptr) << std::get<RetrieveError>(*results[0]).message;
    for (std::size_t i = 1; i < results.size(); ++i) {
        auto* error = std::get_if<RetrieveError>(&*results[i]);
        ASSERT_NE(error, nullptr) << i;
        EXPECT_NE(error->message.find("larger than"), std::string::npos) << i << ": " << error->message;
    }
    EXPECT_LE(bounded.peakBytesInFlight(), 2 * cap);
}

// Regression: the time limit counted from the start, also while a download
// waited for one of its host's six connections: an icon queued behind six
// slow bodies failed the limit before it had been connected.
TEST_F(ImageManagerTest, TheTimeLimitCountsFromTheConnectionNotFromTheWaitForOne)
{
    const auto icon = encode(solidImage(32, 32, Qt::red), "png").toStdString();
    LoopbackHTTPServer host([&](const std::string& path) {
        if (path == "/icon.png") {
            // A moment to answer, well within the limit.
            HTTPResponse response { 200, {}, icon };
            response.before = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
            return response;
        }
        // Ten bytes a second, for good: never stalled.
        HTTPResponse drip { 200 };
        drip.stream = "xx";
        drip.every = std::chrono::milliseconds(200);
        return drip;
    });
    // One processing thread starts the downloads in the order asked for:
    // the slow ones take the host's connections, the icon waits for one,
    // longer than the stall time-out too.
    ImageManager limited(ImageManager::Configuration { .limits = {},
        .downloadTimeout = std::chrono::seconds(2),
        .downloadTimeLimit = std::chrono::seconds(3),
        .processingThreads = 1 });
    std::vector<std::optional<RetrieveResult>> results(7);
    for (std::size_t i = 0; i < results.size(); ++i) {
        auto path = i + 1 < results.size() ? "/slow/" + std::to_string(i) : std::string("/icon.png");
        limited.retrieveImage(*URL::fromString(host.url(path)), { Option::TargetCache { cache } },
            [&results, i](RetrieveResult r) { results[i] = std::move(r); });
    }

    ASSERT_TRUE(runUntil(
        [&] { return std::all_of(results.begin(), results.end(), [](const auto& r) { return r.has_value(); }); },
        std::chrono::seconds(60)));
    for (std::size_t i = 0; i + 1 < results.size(); ++i) {
        auto* error = std::get_if<RetrieveError>(&*results[i]);
        ASSERT_NE(error, nullptr) << i;
        EXPECT_NE(error->message.find("time limit"), std::string::npos) << i << ": " << error->message;
        EXPECT_EQ(ImageDownloaderError::fromPackageError(*error).errorCode(), 2003);
    }
    auto* iconResult = std::get_if<RetrieveImageResult>(&*results.back());
    EXPECT_NE(iconResult, nullptr) << std::get<RetrieveError>(*results.back()).message;
}
