// The C interface, used the way another runtime uses it: looked up with
// dlsym in the shared library; this program links Qt but not the module.
#include "ImageDownloader/runtime/QVXImageResourceLoader.h"

#include "LoopbackHTTPServer.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QUrl>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;
using ImageDownloaderTests::HTTPResponse;
using ImageDownloaderTests::LoopbackHTTPServer;

namespace {

// This process's icon cache and temporary files go to a folder of its own.
class PrivateFolders final : public ::testing::Environment {
public:
    void SetUp() override
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base == '/' ? base : "/tmp") + "/QVXImageResourceLoaderTests.XXXXXX";
        m_folder = ::mkdtemp(pattern.data());
        ::setenv("XDG_CACHE_HOME", (m_folder / "cache").c_str(), 1);
        ::setenv("TMPDIR", (m_folder / "tmp").c_str(), 1);
        fs::create_directory(m_folder / "tmp");
    }
    void TearDown() override
    {
        std::error_code error;
        fs::remove_all(m_folder, error);
    }

private:
    fs::path m_folder;
};

const auto* g_privateFolders = ::testing::AddGlobalTestEnvironment(new PrivateFolders);

struct Library {
    Library()
        : handle(dlopen(IMAGEDOWNLOADER_RUNTIME_PATH, RTLD_NOW | RTLD_LOCAL))
    {
    }
    template<typename Function>
    Function* get(const char* name) const
    {
        auto* symbol = reinterpret_cast<Function*>(dlsym(handle, name));
        EXPECT_NE(symbol, nullptr) << name;
        return symbol;
    }
    void* handle;
};

#define FN(name) library().get<decltype(name)>(#name)

const Library& library()
{
    static Library instance;
    return instance;
}

QGuiApplication& application()
{
    static int argc = 1;
    static char name[] = "QVXImageResourceLoaderTests";
    static char* argv[] = { name, nullptr };
    static auto* app = new QGuiApplication(argc, argv);
    return *app;
}

std::string encoded(const char* format, QColor colour)
{
    QImage image(6, 3, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes.toStdString();
}

// A 1 x 1 GIF; Qt reads GIF but does not write it.
const std::string kGIF("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00"
                       ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;",
    43);

// What one load's callbacks saw.
struct Outcome {
    std::optional<std::string> fileURL;
    std::optional<std::pair<int64_t, int64_t>> imageSize;
    std::optional<std::string> errorDomain;
    int64_t errorCode = 0;
    int calls = 0;
    int releases = 0;
    bool finished() const { return releases > 0; }
};

void onFile(void* context, const char* url)
{
    auto* outcome = static_cast<Outcome*>(context);
    outcome->fileURL = url;
    ++outcome->calls;
}
void onImage(void* context, QVXImage* image)
{
    auto* outcome = static_cast<Outcome*>(context);
    outcome->imageSize = { library().get<decltype(QVXImagePixelWidth)>("QVXImagePixelWidth")(image),
        library().get<decltype(QVXImagePixelHeight)>("QVXImagePixelHeight")(image) };
    ++outcome->calls;
}
void onError(void* context, const QVXError* error)
{
    auto* outcome = static_cast<Outcome*>(context);
    outcome->errorDomain = library().get<decltype(QVXErrorDomain)>("QVXErrorDomain")(error);
    outcome->errorCode = library().get<decltype(QVXErrorCode)>("QVXErrorCode")(error);
    ++outcome->calls;
}
void onRelease(void* context)
{
    ++static_cast<Outcome*>(context)->releases;
}

bool runUntil(const Outcome& outcome)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!outcome.finished() && std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return outcome.finished();
}

// The sources: a format's bytes and the extension its file gets.
struct Source {
    std::string path;
    std::string bytes;
    std::string extension;
};

const std::vector<Source>& sources()
{
    static const std::vector<Source> all { { "/icon.png", encoded("png", Qt::red), ".png" },
        { "/icon.jpg", encoded("jpeg", Qt::blue), ".jpeg" }, { "/icon.gif", kGIF, ".gif" },
        // Decoded, but of none of the formats that name an extension.
        { "/icon.bmp", encoded("bmp", Qt::green), "" } };
    return all;
}

class QVXImageResourceLoaderTest : public ::testing::Test {
protected:
    QVXImageResourceLoaderTest()
        : server([](const std::string& path) {
            for (const auto& source : sources()) {
                if (source.path == path)
                    return HTTPResponse { 200, {}, source.bytes };
            }
            return HTTPResponse { 404 };
        })
    {
        application();
        EXPECT_NE(library().handle, nullptr) << dlerror();
    }

    Outcome retrieveURL(const std::string& path, int64_t width = 0, int64_t height = 0)
    {
        auto* hint = FN(QVXImageLoadableHintGetNone)();
        auto* request = FN(QVXImageLoadingRequestCreate)(server.url(path).c_str(), nullptr, width, height, hint);
        Outcome outcome;
        FN(QVXImageResourceLoaderRetrieveImageURL)(request, onFile, onError, &outcome, onRelease);
        FN(QVXImageLoadingRequestRelease)(request);
        FN(QVXImageLoadableHintRelease)(hint);
        EXPECT_TRUE(runUntil(outcome));
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.releases, 1);
        return outcome;
    }

    LoopbackHTTPServer server;
};

fs::path localPath(const std::string& fileURL)
{
    return QUrl(QString::fromStdString(fileURL)).toLocalFile().toStdString();
}

} // namespace

TEST_F(QVXImageResourceLoaderTest, HintsAreIdentifiedByHandleAndRequestsKeepTheirValues)
{
    auto* rounded = FN(QVXImageLoadableHintGetRoundedIcon)();
    auto* again = FN(QVXImageLoadableHintGetRoundedIcon)();
    auto* made = FN(QVXImageLoadableHintCreate)(1);
    EXPECT_EQ(rounded, again);
    EXPECT_NE(made, rounded);
    EXPECT_EQ(FN(QVXImageLoadableHintRawValue)(made), 1);
    EXPECT_EQ(FN(QVXImageLoadableHintRawValue)(FN(QVXImageLoadableHintGetNoRAMCache)()), 2);

    auto png = encoded("png", Qt::green);
    auto* placeholder = FN(QVXImageCreateWithData)(png.data(), png.size());
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(FN(QVXImageCreateWithData)("nope", 4), nullptr);
    auto* request = FN(QVXImageLoadingRequestCreate)("http://127.0.0.1/icons/a.png", placeholder, 60, 30, rounded);
    FN(QVXImageRelease)(placeholder);
    EXPECT_STREQ(FN(QVXImageLoadingRequestSourceURL)(request), "http://127.0.0.1/icons/a.png");
    EXPECT_EQ(FN(QVXImageLoadingRequestBoundsWidth)(request), 60);
    EXPECT_EQ(FN(QVXImageLoadingRequestBoundsHeight)(request), 30);
    auto* hint = FN(QVXImageLoadingRequestCopyHint)(request);
    EXPECT_EQ(hint, rounded);
    auto* copied = FN(QVXImageLoadingRequestCopyPlaceholder)(request);
    ASSERT_NE(copied, nullptr);
    std::string pixels(FN(QVXImageCopyRGBA)(copied, nullptr, 0), '\0');
    ASSERT_EQ(pixels.size(), 6u * 3 * 4);
    FN(QVXImageCopyRGBA)(copied, pixels.data(), pixels.size());
    EXPECT_EQ(pixels.substr(0, 4), std::string("\x00\xff\x00\xff", 4));
    for (auto* h : { rounded, again, made, hint })
        FN(QVXImageLoadableHintRelease)(h);
    FN(QVXImageRelease)(copied);
    FN(QVXImageLoadingRequestRelease)(request);
}

TEST_F(QVXImageResourceLoaderTest, ARequestWithoutSourceFailsBeforeTheCallReturns)
{
    auto* request = FN(QVXImageLoadingRequestCreate)(nullptr, nullptr, 0, 0, nullptr);
    EXPECT_EQ(FN(QVXImageLoadingRequestSourceURL)(request), nullptr);
    for (bool file : { false, true }) {
        Outcome outcome;
        if (file)
            FN(QVXImageResourceLoaderRetrieveImageURL)(request, onFile, onError, &outcome, onRelease);
        else
            FN(QVXImageResourceLoaderDownloadImage)(request, onImage, onError, &outcome, onRelease);
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.releases, 1);
        EXPECT_EQ(outcome.errorDomain, "com.brivel.imageDownloader");
        EXPECT_EQ(outcome.errorCode, 1001);
    }
    FN(QVXImageLoadingRequestRelease)(request);
}

TEST_F(QVXImageResourceLoaderTest, DownloadsAnImageAndReportsFailuresWithTheirCodes)
{
    auto* request = FN(QVXImageLoadingRequestCreate)(server.url("/icon.png").c_str(), nullptr, 0, 0, nullptr);
    Outcome outcome;
    FN(QVXImageResourceLoaderDownloadImage)(request, onImage, onError, &outcome, onRelease);
    FN(QVXImageLoadingRequestRelease)(request);
    ASSERT_TRUE(runUntil(outcome));
    EXPECT_EQ(outcome.imageSize, (std::pair<int64_t, int64_t>(6, 3)));

    auto missing = retrieveURL("/missing.png");
    EXPECT_EQ(missing.errorCode, 2002);
    EXPECT_FALSE(missing.fileURL);
}

std::string contents(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Loads of every format started from two threads of the caller's, twice:
// the second round comes from the caches, with the same files. A plain load
// writes the bytes as delivered, with their format's extension.
TEST_F(QVXImageResourceLoaderTest, WritesTheDeliveredBytesOfEveryFormatNamedByTheHashInTMPDIR)
{
    const fs::path temporaryDirectory = std::getenv("TMPDIR");
    std::map<std::string, std::string> fileURLs; // by source path
    for (const char* round : { "downloaded", "cached" }) {
        SCOPED_TRACE(round);
        const int requests = server.requestCount();
        std::vector<std::pair<const Source*, Outcome>> loads(2 * sources().size());
        for (std::size_t i = 0; i < loads.size(); ++i)
            loads[i].first = &sources()[i % sources().size()];
        auto startHalf = [&](std::size_t first) {
            for (std::size_t i = first; i < loads.size(); i += 2) {
                auto* request = FN(QVXImageLoadingRequestCreate)(server.url(loads[i].first->path).c_str(), nullptr, 0, 0,
                    nullptr);
                FN(QVXImageResourceLoaderRetrieveImageURL)(request, onFile, onError, &loads[i].second, onRelease);
                FN(QVXImageLoadingRequestRelease)(request);
            }
        };
        std::thread one(startHalf, 0);
        std::thread other(startHalf, 1);
        one.join();
        other.join();
        for (auto& [source, outcome] : loads) {
            SCOPED_TRACE(source->path);
            ASSERT_TRUE(runUntil(outcome));
            EXPECT_EQ(outcome.calls, 1);
            ASSERT_TRUE(outcome.fileURL) << outcome.errorCode;
            auto path = localPath(*outcome.fileURL);
            EXPECT_EQ(path.parent_path(), temporaryDirectory);
            EXPECT_EQ(path.extension(), source->extension);
            auto stem = path.stem().string();
            EXPECT_EQ(std::to_string(std::stoll(stem)), stem);
            EXPECT_EQ(contents(path), source->bytes);
            auto [known, isNew] = fileURLs.emplace(source->path, *outcome.fileURL);
            EXPECT_EQ(known->second, *outcome.fileURL) << "one file a source";
        }
        if (std::string(round) == "cached") {
            EXPECT_EQ(server.requestCount(), requests);
        }
    }

    // A temporary directory that has gone is made again before the write.
    fs::remove_all(temporaryDirectory);
    auto recreated = retrieveURL("/icon.png");
    ASSERT_TRUE(recreated.fileURL);
    EXPECT_EQ(recreated.fileURL, fileURLs["/icon.png"]);
    EXPECT_EQ(contents(localPath(*recreated.fileURL)), sources()[0].bytes);
}

// Regression: bounds of 100,000 x 100,000 points with the rounded-icon hint
// made the processor write into an image it could not allocate (SIGSEGV);
// with any other hint, NaN, infinite or negative bounds gave a 1 x 1 image;
// and a zero side shrank the icon into a 1-pixel box. Then, bounds past the
// pixel cap failed every hint, although only the rounded icon is drawn that
// large.
TEST_F(QVXImageResourceLoaderTest, FitsToOneSideAndFailsBoundsThatCannotBeDrawnWithTheProcessorError)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    auto* rounded = FN(QVXImageLoadableHintGetRoundedIcon)();
    std::vector<QVXImageLoadableHint*> hints { FN(QVXImageLoadableHintGetNone)(), rounded,
        FN(QVXImageLoadableHintGetNoRAMCache)(), FN(QVXImageLoadableHintCreate)(1), nullptr };
    auto load = [&](double width, double height, QVXImageLoadableHint* hint) {
        auto* request = FN(QVXImageLoadingRequestCreate)(server.url("/icon.png").c_str(), nullptr, width, height, hint);
        Outcome outcome;
        FN(QVXImageResourceLoaderDownloadImage)(request, onImage, onError, &outcome, onRelease);
        FN(QVXImageLoadingRequestRelease)(request);
        EXPECT_TRUE(runUntil(outcome));
        EXPECT_EQ(outcome.calls, 1);
        return outcome;
    };
    const std::pair<double, double> invalid[] = { { nan, nan }, { infinity, 60 }, { -1, -1 }, { -1, 0 } };
    const std::pair<double, double> pastTheCap[]
        = { { 2147483648.0, 2147483648.0 }, { 100000, 100000 }, { 0, 1e7 }, { 2100, 2100 } };
    for (auto* hint : hints) {
        for (auto [width, height] : invalid) {
            SCOPED_TRACE(testing::Message() << width << " x " << height << ", hint " << FN(QVXImageLoadableHintRawValue)(hint));
            auto outcome = load(width, height, hint);
            EXPECT_FALSE(outcome.imageSize);
            EXPECT_EQ(outcome.errorDomain, "com.brivel.imageDownloader");
            EXPECT_EQ(outcome.errorCode, 4001);
        }
        for (auto [width, height] : pastTheCap) {
            SCOPED_TRACE(testing::Message()
                << width << " x " << height << ", hint " << FN(QVXImageLoadableHintRawValue)(hint));
            auto outcome = load(width, height, hint);
            if (hint == rounded) {
                EXPECT_FALSE(outcome.imageSize);
                EXPECT_EQ(outcome.errorCode, 4001);
            } else {
                EXPECT_EQ(outcome.imageSize, (std::pair<int64_t, int64_t>(6, 3)))
                    << "error " << outcome.errorCode;
            }
        }
    }
    // The 6 x 3 source at scale 2: never enlarged by the downsampler; the
    // rounded icon as large as the bounds, in the source's shape.
    EXPECT_EQ(load(60, 0, hints[0]).imageSize, (std::pair<int64_t, int64_t>(6, 3)));
    EXPECT_EQ(load(0, 1, hints[0]).imageSize, (std::pair<int64_t, int64_t>(4, 2)));
    EXPECT_EQ(load(30, 0, rounded).imageSize, (std::pair<int64_t, int64_t>(60, 30)));
    EXPECT_EQ(load(0, 30, rounded).imageSize, (std::pair<int64_t, int64_t>(120, 60)));
    for (auto* hint : hints)
        FN(QVXImageLoadableHintRelease)(hint);
}

namespace {

// A chain of loads through the C interface: each callback starts the next
// while holding `lock`, an error-checking mutex that the callback takes too.
struct Chain {
    std::string url;
    pthread_mutex_t lock;
    bool starting = false;
    int left = 0;
    int withinTheirStart = 0;
    int deadlocks = 0;
    int failures = 0;
    bool finished = false;

    void start()
    {
        if (pthread_mutex_lock(&lock) != 0) {
            ++deadlocks;
            finished = true;
            return;
        }
        starting = true;
        auto* request = FN(QVXImageLoadingRequestCreate)(url.c_str(), nullptr, 0, 0, nullptr);
        FN(QVXImageResourceLoaderDownloadImage)(request, onImage, onError, this, nullptr);
        FN(QVXImageLoadingRequestRelease)(request);
        starting = false;
        pthread_mutex_unlock(&lock);
    }
    void completed(bool loaded)
    {
        withinTheirStart += starting ? 1 : 0;
        failures += loaded ? 0 : 1;
        if (int locked = pthread_mutex_lock(&lock); locked == EDEADLK)
            ++deadlocks;
        else if (locked == 0)
            pthread_mutex_unlock(&lock);
        if (--left > 0 && loaded)
            start();
        else
            finished = true;
    }
    static void onImage(void* context, QVXImage*) { static_cast<Chain*>(context)->completed(true); }
    static void onError(void* context, const QVXError*) { static_cast<Chain*>(context)->completed(false); }
};

} // namespace

// Regression: an image from the memory cache completed within the call that
// started its load, on the application's thread, so that a callback met the
// lock its own thread held around the start (EDEADLK) and chained loads
// nested until the stack overflowed.
TEST_F(QVXImageResourceLoaderTest, CallbacksCanChainLoadsWhileTheCallerHoldsItsLock)
{
    auto warm = retrieveURL("/icon.png");
    ASSERT_TRUE(warm.fileURL) << warm.errorCode;
    const int requests = server.requestCount();
    Chain chain;
    chain.url = server.url("/icon.png");
    chain.left = 300;
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ERRORCHECK);
    pthread_mutex_init(&chain.lock, &attributes);
    pthread_mutexattr_destroy(&attributes);
    chain.start();
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!chain.finished && std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(chain.finished) << chain.left << " loads left";
    EXPECT_EQ(chain.withinTheirStart, 0);
    EXPECT_EQ(chain.deadlocks, 0);
    EXPECT_EQ(chain.failures, 0);
    EXPECT_EQ(server.requestCount(), requests);
    pthread_mutex_destroy(&chain.lock);
}

namespace {
// A suite of its own, so that CTest runs it in a process of its own.
class QVXImageResourceLoaderFirstCallTest : public QVXImageResourceLoaderTest { };
}

// The first call comes on another thread while the application's thread
// runs its loop. Regression: the module's main queue aborted the process.
TEST_F(QVXImageResourceLoaderFirstCallTest, AFirstLoadFromAnotherThreadCompletesOnTheApplicationThread)
{
    const auto mainThread = std::this_thread::get_id();
    struct Seen {
        Outcome outcome;
        std::thread::id thread;
    };
    Seen seen;
    std::thread([&] {
        auto* request = FN(QVXImageLoadingRequestCreate)(server.url("/icon.png").c_str(), nullptr, 0, 0, nullptr);
        FN(QVXImageResourceLoaderDownloadImage)(
            request,
            [](void* context, QVXImage* image) {
                auto* seen = static_cast<Seen*>(context);
                seen->thread = std::this_thread::get_id();
                onImage(&seen->outcome, image);
            },
            onError, &seen,
            [](void* context) { onRelease(&static_cast<Seen*>(context)->outcome); });
        FN(QVXImageLoadingRequestRelease)(request);
    }).join();
    ASSERT_TRUE(runUntil(seen.outcome));
    EXPECT_EQ(seen.outcome.imageSize, (std::pair<int64_t, int64_t>(6, 3)));
    EXPECT_EQ(seen.thread, mainThread);
}

namespace {

// Runs `arguments` with `environment` added, and gives its standard output
// and exit status; a child still running after `limit` is killed (status -1).
std::pair<std::string, int> runToEnd(std::vector<std::string> arguments, std::vector<std::string> environment,
    std::chrono::seconds limit)
{
    for (char** entry = environ; *entry; ++entry)
        environment.emplace_back(*entry);
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0)
        return { "", -1 };
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    pid_t pid = -1;
    int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (spawned == 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd readable { output[0], POLLIN, 0 };
        if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) == 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        char buffer[512];
        auto got = ::read(output[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(output[0]);
    if (spawned != 0)
        return { text, -1 };
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    return { text, WIFEXITED(status) ? WEXITSTATUS(status) : -1 };
}

// A folder for runs of the host: their icon cache and temporary files.
fs::path hostFolder()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern
        = std::string(base && *base == '/' ? base : "/tmp") + "/QVXImageResourceLoaderHost.XXXXXX";
    return ::mkdtemp(pattern.data());
}

struct HostOutput {
    std::string text;
    std::vector<std::string> lines;
};

// Runs the host on `urls` with its cache and temporary files in `folder`
// and `environment` added (the first entry of a name counts); checks that
// it exited 0.
HostOutput runHost(
    const fs::path& folder, const std::vector<std::string>& urls, std::vector<std::string> environment = {})
{
    environment.push_back("XDG_CACHE_HOME=" + (folder / "cache").string());
    environment.push_back("TMPDIR=" + (folder / "tmp").string());
    std::vector<std::string> arguments { QVX_IMAGE_RESOURCE_LOADER_HOST_PATH, IMAGEDOWNLOADER_RUNTIME_PATH };
    arguments.insert(arguments.end(), urls.begin(), urls.end());
    auto [text, status] = runToEnd(arguments, environment, std::chrono::seconds(90));
    EXPECT_EQ(status, 0) << text;
    HostOutput output { text, {} };
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        output.lines.push_back(line);
    return output;
}

} // namespace

// A host of another runtime with no Qt application that calls from threads
// of its own. Regression: the first call aborted the process; then, every
// download failed with a URL-session error. The library completes on a
// thread of its own, loads files and downloads alike, and lets the host
// exit.
TEST(QVXImageResourceLoaderWithoutApplication, CompletesOnAThreadOfItsOwnAndLetsTheHostExit)
{
    const fs::path folder = hostFolder();
    const auto icon = folder / "icon.png";
    QImage(6, 3, QImage::Format_ARGB32).save(QString::fromStdString(icon.string()), "png");
    // Read by a plug-in of Qt's, which Qt moves to its main thread and frees
    // at exit: that thread must not be a caller's that has ended by then.
    const auto photo = folder / "photo.jpg";
    QImage(5, 4, QImage::Format_RGB32).save(QString::fromStdString(photo.string()), "jpeg");
    LoopbackHTTPServer server([](const std::string&) { return HTTPResponse { 200, {}, encoded("jpeg", Qt::red) }; });

    auto [output, lines] = runHost(folder,
        { "file://" + icon.string(), "file://" + photo.string(), server.url("/icon.jpg"),
            "file:///nonexistent/icon.png" });
    fs::remove_all(folder);
    ASSERT_EQ(lines.size(), 8u) << output;
    const std::string directory = "file://" + (folder / "tmp").string() + "/";
    EXPECT_EQ(lines[0], "image 6x3 other");
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("file " + directory + "-?[0-9]+\\.png other"))) << lines[1];
    EXPECT_EQ(lines[2], "image 5x4 other");
    EXPECT_TRUE(std::regex_match(lines[3], std::regex("file " + directory + "-?[0-9]+\\.jpeg other"))) << lines[3];
    EXPECT_EQ(lines[4], "image 6x3 other");
    EXPECT_TRUE(std::regex_match(lines[5], std::regex("file " + directory + "-?[0-9]+\\.jpeg other"))) << lines[5];
    for (std::size_t i = 6; i < 8; ++i)
        EXPECT_EQ(lines[i], "error com.brivel.imageDownloader 2003 other") << i;
}

// Guards the icons of a development store on this machine against a proxy
// from the environment: every spelling of this machine (127.0.0.1, 0.0.0.0,
// [::], [::ffff:127.0.0.1], [::ffff:0.0.0.0] ...) is reached directly,
// whatever the proxy variables say, also after a redirect; other hosts still
// follow them, and the user's no_proxy still counts. A host without an application, as the variables
// are read by libcurl from the process's environment.
TEST(QVXImageResourceLoaderWithoutApplication, ReachesLoopbackHostsDirectlyAndOthersThroughTheProxy)
{
    const auto jpeg = encoded("jpeg", Qt::red);
    auto serve = [&](const std::string&) { return HTTPResponse { 200, {}, jpeg }; };
    LoopbackHTTPServer local(serve);
    LoopbackHTTPServer elsewhereInTheBlock(serve, "127.7.8.9");
    const std::string port = std::to_string(local.port());
    const std::string mappedLoopback = "http://[::ffff:127.0.0.1]:" + port + "/icon.jpg";
    std::unique_ptr<LoopbackHTTPServer> v6;
    try {
        v6 = std::make_unique<LoopbackHTTPServer>(serve, "::1");
    } catch (const std::runtime_error& error) {
        std::cerr << "no IPv6 loopback here, so no case for ::1, :: or ::ffff:127.0.0.0/104: " << error.what()
                  << "\n";
    }
    // The unspecified address, which Linux connects to as it does to ::1.
    const std::string unspecifiedV6 = v6 ? "http://[::]:" + std::to_string(v6->port()) + "/icon.jpg" : "";
    // Redirects to `local` (or `v6`) by another spelling of this machine:
    // each hop goes by its own host.
    LoopbackHTTPServer redirecting([&](const std::string& path) {
        const std::string location = path == "/to-mapped" ? mappedLoopback
            : path == "/to-unspecified-v6"                 ? unspecifiedV6
                                                           : "http://0.0.0.0:" + port + "/icon.jpg";
        return HTTPResponse { 302, { { "Location", location } } };
    });
    std::mutex mutex;
    std::vector<std::string> proxied; // guarded by mutex
    LoopbackHTTPServer proxy([&](const std::string& target) {
        std::lock_guard lock(mutex);
        proxied.push_back(target);
        if (target == "http://icons.example/to-mapped")
            return HTTPResponse { 302, { { "Location", mappedLoopback } } };
        return target == "http://icons.example/icon.jpg" || target == "http://[::ffff:198.51.100.7]/icon.jpg"
            ? HTTPResponse { 200, {}, jpeg }
            : HTTPResponse { 502 };
    });
    const std::string viaProxy = proxy.url("");
    std::vector<std::string> loopback { local.url("/icon.jpg"), "http://localhost:" + port + "/icon.jpg",
        elsewhereInTheBlock.url("/icon.jpg"), "http://0.0.0.0:" + port + "/icon.jpg",
        redirecting.url("/to-unspecified") };
    // Loaded through the proxy; where it redirects to loopback, the next hop is direct.
    std::vector<std::string> throughProxy { "http://icons.example/icon.jpg" };
    if (v6) {
        loopback.insert(loopback.end(),
            { v6->url("/icon.jpg"), mappedLoopback,
                // As libcurl keeps it: shorter than its dotted form.
                "http://[::ffff:7f00:1]:" + port + "/icon.jpg",
                "http://[::ffff:127.7.8.9]:" + std::to_string(elsewhereInTheBlock.port()) + "/icon.jpg",
                redirecting.url("/to-mapped"), unspecifiedV6, "http://[::ffff:0.0.0.0]:" + port + "/icon.jpg",
                redirecting.url("/to-unspecified-v6") });
        throughProxy.insert(throughProxy.end(),
            { "http://icons.example/to-mapped",
                // IPv4-mapped, but not loopback.
                "http://[::ffff:198.51.100.7]/icon.jpg" });
    }

    const struct {
        const char* name;
        std::vector<std::string> environment;
        std::vector<std::string> loaded; // directly; then `throughProxy`
        std::vector<std::string> failed;
    } cases[] = {
        { "http_proxy and HTTPS_PROXY", { "http_proxy=" + viaProxy, "HTTPS_PROXY=" + viaProxy }, loopback,
            // A TLS handshake with a plain server, directly: no CONNECT to the proxy.
            { "https://127.0.0.1:" + port + "/icon.jpg" } },
        { "ALL_PROXY", { "ALL_PROXY=" + viaProxy }, loopback, {} },
        // The limited broadcast address refuses a connection at once: only
        // the proxy could answer for it.
        { "http_proxy and the user's no_proxy", { "http_proxy=" + viaProxy, "no_proxy=255.255.255.255" },
            { elsewhereInTheBlock.url("/icon.jpg") }, { "http://255.255.255.255:" + port + "/icon.jpg" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(mutex);
            proxied.clear();
        }
        // A cache of its own: every case downloads.
        const fs::path folder = hostFolder();
        // The case's variables first; every other proxy variable empty,
        // whatever this process has.
        auto environment = c.environment;
        for (const char* name :
            { "http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY" })
            environment.push_back(std::string(name) + "=");
        auto urls = c.loaded;
        urls.insert(urls.end(), throughProxy.begin(), throughProxy.end());
        urls.insert(urls.end(), c.failed.begin(), c.failed.end());
        auto [output, lines] = runHost(folder, urls, environment);
        fs::remove_all(folder);
        const std::size_t loads = c.loaded.size() + throughProxy.size();
        ASSERT_EQ(lines.size(), 2 * (loads + c.failed.size())) << output;
        for (std::size_t i = 0; i < loads; ++i) {
            SCOPED_TRACE(urls[i]);
            EXPECT_EQ(lines[2 * i], "image 6x3 other");
            EXPECT_EQ(lines[2 * i + 1].rfind("file file://", 0), 0u) << lines[2 * i + 1];
        }
        for (std::size_t i = 2 * loads; i < lines.size(); ++i)
            EXPECT_EQ(lines[i], "error com.brivel.imageDownloader 2003 other");
        std::lock_guard lock(mutex);
        EXPECT_EQ(proxied, throughProxy) << "only the hosts that are not loopback go to the proxy";
    }
}
