/*
 * Tests the image downloader's public entry points and helpers: the codes of its errors and how
 * library failures convert to them, when download callbacks and list loads run relative to the
 * call that started them, how publishers replay results to late subscribers, how bounds and hints
 * decide the delivered pixel size or a failure, how cached files are named, and how temporary
 * files are written. Results arrive as queued callbacks, so each test starts a load and then waits
 * with `runUntil` for a condition on captured state, never inside the starting call.
 * ImageResourceLoaderTest serves its own generated pictures through a second LoopbackHTTPServer,
 * so file bytes can be compared with what was delivered.
 */
#include "ImageDownloader/ImageDownloaderError.h"
#include "ImageDownloader/ImageLoadingOptions.h"
#include "ImageDownloader/ImageResourceDownloader.h"
#include "ImageDownloader/ImageResourceLoader.h"
#include "ImageDownloader/detail/TemporaryFile.h"
#include "ImageDownloader/ModuleMainQueue.h"
#include "ImageDownloader/SharedImageCache.h"

#include "IconServerTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <set>

#include <sys/stat.h>

namespace fs = std::filesystem;

using namespace ImageDownloader;
using namespace ImageDownloaderTests;
using platform::foundation::URL;
using Request = ImageDownloaderError::RequestErrorReason;
using Response = ImageDownloaderError::ResponseErrorReason;

// Every factory gives an error with a fixed code, the same domain, no user info and a generic
// description built from domain and code; for example, taskCancelled gives 1003 and a text ending
// "error 1003.)". The thousands digit names the group: 1 for request, 2 for response, 3 for cache,
// 4 for processor and 5 for image setting.
TEST(ImageDownloaderError, EveryCaseHasItsCodeTheDomainAndNoUserInfo)
{
    struct Case {
        ImageDownloaderError error;
        std::int64_t code;
    };
    const Case cases[] = {
        { ImageDownloaderError::requestError(Request::emptyRequest), 1001 },
        { ImageDownloaderError::requestError(Request::invalidURL, ImageDownloaderError::URLRequest { "x:" }), 1002 },
        { ImageDownloaderError::requestError(Request::taskCancelled), 1003 },
        { ImageDownloaderError::responseError(Response::invalidURLResponse), 2001 },
        { ImageDownloaderError::responseError(Response::invalidHTTPStatusCode, ImageDownloaderError::URLResponse { "u", 404 }), 2002 },
        { ImageDownloaderError::responseError(Response::urlSessionError, std::nullopt, "reset"), 2003 },
        { ImageDownloaderError::responseError(Response::dataModifyingFailed), 2004 },
        { ImageDownloaderError::responseError(Response::noURLResponse), 2005 },
        { ImageDownloaderError::cacheError(), 3001 },
        { ImageDownloaderError::processorError(), 4001 },
        { ImageDownloaderError::imageSettingError(), 5001 },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.errorCode(), c.code);
        EXPECT_EQ(c.error.domain(), "com.brivel.imageDownloader");
        EXPECT_TRUE(c.error.userInfo().empty());
        EXPECT_EQ(c.error.localizedDescription(),
            "The operation couldn’t be completed. (com.brivel.imageDownloader error " + std::to_string(c.code) + ".)");
    }
}

// Each library failure lands in the group of its RetrieveError group, and some reasons share a
// code: cancelledByDelegate gives 2001 like invalidURLResponse, and imageTooLarge gives 4001 like
// processingFailed. The checks at the end show that the status code and the URL carry over into
// `response()` and `request()`.
TEST(ImageDownloaderError, ConvertsEveryLibraryFailureGroupByGroup)
{
    using R = RetrieveError::Reason;
    struct Case {
        RetrieveError from;
        std::int64_t code;
    };
    const Case cases[] = {
        { RetrieveError::request(R::emptyRequest, ""), 1001 },
        { RetrieveError::request(R::invalidURL, "ftp://x"), 1002 },
        { RetrieveError::request(R::taskCancelled, "u"), 1003 },
        { RetrieveError::response(R::invalidURLResponse, "u"), 2001 },
        { RetrieveError::response(R::cancelledByDelegate, "u"), 2001 },
        { RetrieveError::response(R::invalidHTTPStatusCode, "u", 404), 2002 },
        { RetrieveError::response(R::urlSessionError, "u", 0, "too many redirects"), 2003 },
        { RetrieveError::response(R::dataModifyingFailed, "u"), 2004 },
        { RetrieveError::response(R::noURLResponse, "u"), 2005 },
        { RetrieveError::cache("disk full"), 3001 },
        { RetrieveError::processing(R::processingFailed, "u"), 4001 },
        { RetrieveError::processing(R::imageTooLarge, "u"), 4001 },
        { RetrieveError { RetrieveError::Group::imageSetting, R::notCurrentSource }, 5001 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ImageDownloaderError::fromPackageError(c.from).errorCode(), c.code) << c.from.message;
    auto status = ImageDownloaderError::fromPackageError(RetrieveError::response(R::invalidHTTPStatusCode, "u", 404));
    // Asserted, not expected, because the next line dereferences it.
    ASSERT_TRUE(status.response());
    EXPECT_EQ(status.response()->statusCode, 404);
    EXPECT_EQ(ImageDownloaderError::fromPackageError(RetrieveError::request(R::invalidURL, "ftp://x")).request()->url, "ftp://x");
}

namespace {

class ImageResourceDownloaderTest : public IconServerTest {
protected:
    // Takes the first pixel of each image and sorts them, so the expected lists can ignore the
    // order in which parallel loads finished.
    static std::vector<QRgb> colours(const std::vector<Image>& images)
    {
        std::vector<QRgb> result;
        for (const auto& image : images)
            result.push_back(image.qImage().pixel(0, 0));
        std::sort(result.begin(), result.end());
        return result;
    }
};

} // namespace

// Two ways to fail: a request with no source fails with 1001 before `downloadImage` returns, while
// a source that the server answers with 404 fails later on the queue with 2002.
TEST_F(ImageResourceDownloaderTest, ARequestWithoutSourceFailsBeforeTheCallReturns)
{
    std::optional<DownloadResult> result;
    ImageResourceDownloader::downloadImage(request(std::nullopt), [&](DownloadResult r) { result.emplace(std::move(r)); });
    ASSERT_TRUE(result);
    EXPECT_EQ(std::get<ImageDownloaderError>(*result).errorCode(), 1001);

    ImageResourceDownloader::downloadImage(request("/missing.png"), [&](DownloadResult r) { result.emplace(std::move(r)); });
    // `result` still holds the earlier 1001 error, so the wait must check the code, not only that
    // an error is present.
    ASSERT_TRUE(runUntil([&] { return std::holds_alternative<ImageDownloaderError>(*result)
                                   && std::get<ImageDownloaderError>(*result).errorCode() == 2002; }));
}

// `loadImages` calls back exactly once, never inside the call, with only the images that loaded.
// Failed paths and missing URLs are dropped, the empty list still gets its callback, and a
// duplicate source gives two images.
TEST_F(ImageResourceDownloaderTest, ListLoadsKeepOnlyTheSuccessesOnTheMainQueue)
{
    const QRgb red = QColor(Qt::red).rgba();
    const QRgb blue = QColor(Qt::blue).rgba();
    struct Case {
        const char* name;
        std::vector<std::optional<std::string>> paths;
        std::vector<QRgb> expected;
    };
    // Sorted the way `colours` sorts, so the case matches whichever of red and blue finished
    // first.
    std::vector<QRgb> both { red, blue };
    std::sort(both.begin(), both.end());
    const Case cases[] = {
        { "empty", {}, {} },
        { "fail, ok, no URL, ok", { "/missing.png", "/red.png", std::nullopt, "/blue.png" }, both },
        { "the same twice", { "/red.png", "/red.png" }, { red, red } },
        { "all fail", { "/a.png", std::nullopt }, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ImageLoadableRequest> requests;
        for (const auto& path : c.paths)
            requests.push_back(request(path));
        std::optional<std::vector<Image>> delivered;
        int calls = 0;
        ImageResourceDownloader::loadImages(requests, [&](std::vector<Image> images) {
            ++calls;
            delivered = std::move(images);
        });
        // Checked straight after the call, including the empty case where nothing has to load.
        EXPECT_FALSE(delivered) << "the list arrives on the main queue, never inside the call";
        ASSERT_TRUE(runUntil([&] { return delivered.has_value(); }));
        EXPECT_EQ(colours(*delivered), c.expected);
        // A condition that never holds makes this a plain 50 ms wait, which gives a second
        // delivery time to show up before `calls` is checked.
        runUntil([] { return false; }, std::chrono::milliseconds(50));
        EXPECT_EQ(calls, 1);
    }
}

// `sink` takes the completion handler first and the value handler second. A successful publisher
// replays its value and its completion to a subscriber that arrives after the load; a failed one
// sends neither; a list publisher whose every load failed sends an empty list and completes.
TEST_F(ImageResourceDownloaderTest, PublishersDeliverToLateSubscribersAndStaySilentOnFailure)
{
    auto success = ImageResourceDownloader::publisher(request("/blue.png"));
    auto failure = ImageResourceDownloader::publisher(request("/missing.png"));
    auto emptyList = ImageResourceDownloader::publisher(std::vector { request("/missing.png") });
    // Early subscribers tell when the loads have settled.
    bool imageSettled = false;
    bool listSettled = false;
    auto earlyImage = success.sink([](const auto&) {}, [&](const Image&) { imageSettled = true; });
    auto earlyList = emptyList.sink([](const auto&) {}, [&](const std::vector<Image>&) { listSettled = true; });
    // Three requests means the failing publisher, which has no subscriber yet, has made its
    // request too, so its load started when the publisher was created.
    ASSERT_TRUE(runUntil([&] { return imageSettled && listSettled && server.requestCount() == 3; }));
    // Gives the finished loads time to reach their publishers before the late subscriptions.
    settle(std::chrono::milliseconds(100));

    // Subscribed after the loads have finished.
    std::vector<Image> values;
    int finished = 0;
    auto a = success.sink([&](const auto&) { ++finished; }, [&](const Image& image) { values.push_back(image); });
    // Asserted right after `sink`, so the replay happens inside the subscribe call.
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].qImage().pixelColor(0, 0), QColor(Qt::blue));
    EXPECT_EQ(finished, 1);

    bool silentValue = false;
    bool silentEnd = false;
    // Nothing is expected to arrive, so the following wait simply runs to its limit.
    auto b = failure.sink([&](const auto&) { silentEnd = true; }, [&](const Image&) { silentValue = true; });
    runUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_FALSE(silentValue);
    EXPECT_FALSE(silentEnd);

    std::optional<std::vector<Image>> list;
    bool listEnded = false;
    auto c = emptyList.sink([&](const auto&) { listEnded = true; }, [&](const std::vector<Image>& images) { list = images; });
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->empty());
    EXPECT_TRUE(listEnded);
}

// Regression: an image from the memory cache completed within the call
// that started its load when that call came from the main thread, so
// callbacks that chained loads nested until the stack overflowed, and a
// caller that held a lock around the call met it again in the callback.
TEST_F(ImageResourceDownloaderTest, NoCallbackRunsBeforeItsLoadHasStartedSoCallbacksCanChainLoads)
{
    using Then = std::function<void(bool loaded)>;
    const auto source = URL::fromString(server.url("/red.png"));
    // One request object serves both ImageResourceLoader entry points.
    const ImageLoadingRequest object(source, std::nullopt, {}, ImageLoadableHint::none());
    const struct {
        const char* name;
        std::function<void(Then)> start;
    } facades[] = {
        { "ImageResourceDownloader::downloadImage",
            [&](Then then) {
                ImageResourceDownloader::downloadImage(request("/red.png"),
                    [then](DownloadResult result) { then(std::holds_alternative<Image>(result)); });
            } },
        { "ImageResourceLoader::downloadImage",
            [&](Then then) {
                ImageResourceLoader::downloadImage(
                    object, [then](const Image&) { then(true); },
                    [then](const platform::foundation::Error&) { then(false); });
            } },
        { "ImageResourceLoader::retrieveImageURL",
            [&](Then then) {
                ImageResourceLoader::retrieveImageURL(
                    object, [then](const fs::path&) { then(true); },
                    [then](const platform::foundation::Error&) { then(false); });
            } },
    };
    // Deep enough that nested completions would show as deep recursion, yet short enough to finish
    // within the wait below.
    constexpr int kChain = 200;
    for (const auto& facade : facades) {
        SCOPED_TRACE(facade.name);
        bool starting = false;
        int completed = 0;
        int withinTheirStart = 0;
        int failed = 0;
        // `starting` is true only while `facade.start` runs, so a callback that runs inside its
        // own start counts in `withinTheirStart`. Each callback starts the next load, which is
        // what made nested completions pile up on the stack.
        std::function<void()> next = [&] {
            starting = true;
            facade.start([&](bool loaded) {
                withinTheirStart += starting ? 1 : 0;
                failed += loaded ? 0 : 1;
                if (++completed < kChain)
                    next();
            });
            starting = false;
        };
        next();
        // Sixty seconds covers 200 loads that run one after another, each waiting for the queue.
        ASSERT_TRUE(runUntil([&] { return completed == kChain; }, std::chrono::seconds(60)));
        EXPECT_EQ(withinTheirStart, 0);
        EXPECT_EQ(failed, 0);
        // The count is not reset between entry points, so after the first chain every later load
        // of all three comes from the memory cache.
        EXPECT_EQ(server.requestCount(), 1) << "the chain's later loads come from the memory cache";
    }
}

// Regression: bounds (10, 0) shrank a 40 x 20 icon into a 1-pixel-high box
// (2 x 1 at scale 2); NaN, infinite, negative or huge bounds gave a 1 x 1
// image, or an image as large as the source, instead of an error. Then,
// bounds past the pixel cap failed every hint, although only the rounded
// icon is drawn that large: downsampling never enlarges.
TEST_F(ImageResourceDownloaderTest, AZeroSideOfTheBoundsIsFreeAndOnlyBoundsThatCannotBeDrawnFail)
{
    // Expected sizes are points times this factor; below 4, 10 x 5 points is still fewer pixels
    // than the 40 x 20 source, so each shrinking case really shrinks.
    const double scale = imageScaleFactor();
    ASSERT_LT(scale, 4.0) << "the cases shrink 40 x 20 pixels at this scale";
    const HintRef none = ImageLoadableHint::none();
    const HintRef rounded = ImageLoadableHint::roundedIcon();
    const HintRef noRAMCache = ImageLoadableHint::noRAMCache();
    // A custom hint value, checked alongside the named ones.
    const HintRef made = ImageLoadableHint::make(1);
    // Runs one download and waits for it; on a timeout it returns a taskCancelled error, so the
    // caller's checks fail instead of reading an empty result.
    auto load = [&](Size bounds, const HintRef& hint) {
        std::optional<DownloadResult> result;
        ImageResourceDownloader::downloadImage(
            ImageLoadableRequest(URL::fromString(server.url("/red.png")), std::nullopt, bounds, hint),
            [&](DownloadResult r) { result.emplace(std::move(r)); });
        EXPECT_TRUE(runUntil([&] { return result.has_value(); }));
        return result.value_or(ImageDownloaderError::requestError(Request::taskCancelled));
    };
    struct Case {
        Size bounds;
        HintRef hint;
        QSize pixels;
    };
    // /red.png is 40 x 20 pixels.
    const QSize own(40, 20);
    // A zero side takes the source's 2:1 ratio from the other side, so width 10 gives 10 x 5 and
    // height 5 gives the same. Downsampling hints never enlarge, so 60 wide keeps 40 x 20 pixels.
    // The rounded icon is drawn to fill the bounds: 60 wide gives 60 x 30, and 60 high gives 120 x
    // 60, both times the scale.
    const Case fitted[] = {
        { { 60, 0 }, none, own }, // never enlarged
        { { 0, 60 }, none, own },
        { { 10, 0 }, none, QSize(10, 5) * scale },
        { { 0, 5 }, none, QSize(10, 5) * scale },
        { { 10, 0 }, noRAMCache, QSize(10, 5) * scale },
        { { 0, 5 }, made, QSize(10, 5) * scale },
        { { 60, 0 }, rounded, QSize(60, 30) * scale },
        { { 0, 60 }, rounded, QSize(120, 60) * scale },
    };
    for (const auto& c : fitted) {
        SCOPED_TRACE(testing::Message() << c.bounds.width << " x " << c.bounds.height << ", hint " << c.hint->rawValue());
        auto result = load(c.bounds, c.hint);
        auto* image = std::get_if<Image>(&result);
        ASSERT_NE(image, nullptr) << std::get<ImageDownloaderError>(result).errorCode();
        EXPECT_EQ(QSize(image->pixelWidth(), image->pixelHeight()), c.pixels);
    }

    // Past the pixel cap (4096 x 4096): the downsampling hints keep the
    // image's own size; the rounded icon, which would be that large, fails.
    const Size huge[]
        = { { 2100, 2100 }, { 100000, 100000 }, { 2147483648.0, 2147483648.0 }, { 1e7, 0 }, { 0, 1e300 } };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // NaN, an infinity or a negative on either side is no size at all, so these fail with the
    // processor code for every hint, the plain one included.
    const Size invalid[] = { { nan, nan }, { infinity, infinity }, { -1, -1 }, { -1, 0 }, { 0, nan },
        { infinity, 0 }, { 60, -infinity } };
    for (const auto& hint : { none, rounded, noRAMCache, made }) {
        for (const auto& bounds : huge) {
            SCOPED_TRACE(testing::Message()
                << bounds.width << " x " << bounds.height << ", hint " << hint->rawValue());
            auto result = load(bounds, hint);
            // Only the rounded icon would be drawn at the bounds, so only it meets the cap.
            if (hint == rounded) {
                auto* error = std::get_if<ImageDownloaderError>(&result);
                ASSERT_NE(error, nullptr) << "a rounded icon past the pixel cap";
                EXPECT_EQ(error->errorCode(), 4001);
            } else {
                auto* image = std::get_if<Image>(&result);
                ASSERT_NE(image, nullptr) << std::get<ImageDownloaderError>(result).errorCode();
                EXPECT_EQ(QSize(image->pixelWidth(), image->pixelHeight()), own);
            }
        }
        for (const auto& bounds : invalid) {
            SCOPED_TRACE(testing::Message() << bounds.width << " x " << bounds.height << ", hint " << hint->rawValue());
            auto result = load(bounds, hint);
            auto* error = std::get_if<ImageDownloaderError>(&result);
            ASSERT_NE(error, nullptr) << "an image for bounds that are no size";
            EXPECT_EQ(error->errorCode(), 4001);
        }
    }
}

// A file name is the decimal text of `hashValue(key)`, with its minus sign when negative, followed
// by an extension picked from the data's leading bytes. Data that is none of the three known
// formats, such as the bitmap case, gets no extension.
TEST(ImageResourceLoader, FileNamesAreTheSignedDecimalHashWithTheDetectedExtension)
{
    const std::string key = "http://127.0.0.1/icons/a.png";
    auto hash = std::to_string(ImageResourceLoader::hashValue(key));
    // The hash depends on the string's contents, not on which string object holds it.
    EXPECT_EQ(ImageResourceLoader::hashValue(key), ImageResourceLoader::hashValue(std::string(key)));
    struct Case {
        QByteArray data;
        std::string expected;
    };
    const Case cases[] = {
        { QByteArray("\x89PNG\r\n\x1a\n....", 12), hash + ".png" },
        { QByteArray("\xff\xd8\xff\xe0", 4), hash + ".jpeg" },
        { QByteArray("GIF87a..."), hash + ".gif" },
        { QByteArray("BM......"), hash },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ImageResourceLoader::fileName(key, c.data), c.expected);
    // Over many keys both signs occur, and a negative one is written with its "-".
    bool negative = false;
    // Tries up to 64 keys until one hashes negative; the test fails if none does.
    for (int i = 0; i < 64 && !negative; ++i) {
        auto value = ImageResourceLoader::hashValue("key" + std::to_string(i));
        if (value < 0) {
            negative = true;
            EXPECT_EQ(ImageResourceLoader::fileName("key" + std::to_string(i), {}).front(), '-');
        }
    }
    EXPECT_TRUE(negative);
}

namespace {

// A 1 x 1 GIF; Qt reads GIF but does not write it.
const QByteArray kGIF("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00"
                      ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;",
    43);

// `retrieveImageURL` over a private cache; sources in PNG and JPEG with
// colour and alpha that vary over the picture, and a GIF.
class ImageResourceLoaderTest : public IconServerTest {
protected:
    // `sources` answers each path from `served` with status 200 and 404 otherwise. The picture
    // varies colour and alpha over every pixel, so any re-encoding would change the bytes and fail
    // the comparisons with what was delivered.
    ImageResourceLoaderTest()
        : sources([this](const std::string& path) {
            if (auto found = served.find(path); found != served.end())
                return HTTPResponse { 200, {}, found->second.toStdString() };
            return HTTPResponse { 404 };
        })
    {
        QImage picture(64, 48, QImage::Format_ARGB32);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                picture.setPixelColor(x, y, QColor(x * 4, y * 5, 255 - x * 2, 40 + y * 4));
        served["/icon.png"] = encode(picture, "png");
        // JPEG keeps no alpha, so the picture is made opaque before encoding.
        served["/photo.jpg"] = encode(picture.convertToFormat(QImage::Format_RGB32), "jpeg");
        served["/anim.gif"] = kGIF;
    }

    // Name and bytes compare together, so "the same file" means the same name and the same
    // content.
    struct File {
        std::string name;
        QByteArray bytes;
        bool operator==(const File&) const = default;
    };

    // Retrieves a file through `retrieveImageURL`, fails the test on the error callback, checks
    // that the file lies directly in TMPDIR and reads it back; it returns an empty File when
    // nothing arrived.
    File retrieve(const std::string& path, Size bounds, HintRef hint)
    {
        std::optional<fs::path> written;
        ImageResourceLoader::retrieveImageURL(
            ImageLoadingRequest(URL::fromString(sources.url(path)), std::nullopt, bounds, std::move(hint)),
            [&](const fs::path& file) { written = file; },
            [&](const platform::foundation::Error& error) { ADD_FAILURE() << error.localizedDescription(); });
        EXPECT_TRUE(runUntil([&] { return written.has_value(); }));
        if (!written)
            return {};
        EXPECT_EQ(written->parent_path(), fs::path(std::getenv("TMPDIR")));
        std::ifstream file(*written, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        return { written->filename().string(), QByteArray::fromStdString(bytes) };
    }

    // Declared before `sources`, so it is built first and destroyed only after the server has
    // joined the threads that read it.
    std::map<std::string, QByteArray> served; // filled before any request
    LoopbackHTTPServer sources;
};

} // namespace

// Regression: a JPEG retrieved twice came back as N.jpeg, then N.png; then,
// every plain load came back as PNG whatever was delivered. A PNG with the
// rounded-icon hint came back first as the unprocessed download, then as
// the processed icon, under one name.
TEST_F(ImageResourceLoaderTest, TheSameRequestGivesTheSameFileWhetherDownloadedOrCached)
{
    // For each case both caches are emptied, then one download, a second retrieve from memory and
    // a third from disk alone must give an identical file, with only one request sent. Plain loads
    // keep the delivered bytes and their format's extension; rounded or downsampled images are
    // written as PNG at their processed size, e.g. 64 x 48 downsampled into 8 x 8 gives 8 x 6
    // times the scale. A rounded hint with zero bounds counts as plain.
    const auto scale = imageScaleFactor();
    const struct {
        const char* name;
        const char* path;
        Size bounds;
        HintRef hint;
        const char* extension;
        // Empty for cases that must give the delivered bytes.
        QSize pixels; // of a processed image, as PNG
    } cases[] = {
        { "PNG as delivered", "/icon.png", { 0, 0 }, ImageLoadableHint::none(), ".png", {} },
        { "JPEG as delivered", "/photo.jpg", { 0, 0 }, ImageLoadableHint::none(), ".jpeg", {} },
        { "GIF as delivered", "/anim.gif", { 0, 0 }, ImageLoadableHint::roundedIcon(), ".gif", {} },
        { "PNG rounded", "/icon.png", { 30, 30 }, ImageLoadableHint::roundedIcon(), ".png", QSize(30, 30) * scale },
        { "JPEG rounded", "/photo.jpg", { 30, 30 }, ImageLoadableHint::roundedIcon(), ".png", QSize(30, 30) * scale },
        { "GIF rounded", "/anim.gif", { 30, 30 }, ImageLoadableHint::roundedIcon(), ".png", QSize(30, 30) * scale },
        { "PNG downsampled", "/icon.png", { 8, 8 }, ImageLoadableHint::none(), ".png", QSize(8, 6) * scale },
        { "JPEG downsampled", "/photo.jpg", { 8, 0 }, ImageLoadableHint::none(), ".png", QSize(8, 6) * scale },
    };
    // Collects the names so the end can check that no two cases shared a file.
    std::set<std::string> names;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cache->memoryStorage().removeAll();
        if (auto* disk = cache->diskStorage())
            disk->removeAll();
        const int requests = sources.requestCount();
        File downloaded = retrieve(c.path, c.bounds, c.hint);
        EXPECT_EQ(sources.requestCount(), requests + 1);
        EXPECT_EQ(retrieve(c.path, c.bounds, c.hint), downloaded) << "from memory";
        cache->memoryStorage().removeAll();
        EXPECT_EQ(retrieve(c.path, c.bounds, c.hint), downloaded) << "from disk";
        EXPECT_EQ(sources.requestCount(), requests + 1);

        EXPECT_EQ(fs::path(downloaded.name).extension(), c.extension);
        auto stem = fs::path(downloaded.name).stem().string();
        // The stem must read back as the same signed integer, with no leading zeros or plus sign.
        EXPECT_EQ(std::to_string(std::stoll(stem)), stem);
        if (c.pixels.isEmpty())
            EXPECT_EQ(downloaded.bytes, served.at(c.path)) << "the bytes as delivered";
        else
            EXPECT_EQ(QImage::fromData(downloaded.bytes, "png").size(), c.pixels);
        names.insert(downloaded.name);

        // Processed from the original that an unprocessed load left on
        // disk, without a download: the same bytes again.
        if (!c.pixels.isEmpty()) {
            cache->memoryStorage().removeAll();
            if (auto* disk = cache->diskStorage())
                disk->removeAll();
            retrieve(c.path, { 0, 0 }, ImageLoadableHint::none());
            const int before = sources.requestCount();
            EXPECT_EQ(retrieve(c.path, c.bounds, c.hint), downloaded) << "from the cached original";
            EXPECT_EQ(sources.requestCount(), before);
        }
    }
    EXPECT_EQ(names.size(), std::size(cases)) << "another source, size or hint, another file";
}

// With the hint that keeps nothing in memory, every later load reads the
// disk cache: the delivered bytes still.
TEST_F(ImageResourceLoaderTest, APlainLoadKeptOnlyOnDiskGivesTheDeliveredBytes)
{
    // The same file on the second load, with no new request, shows that it came from the disk
    // cache.
    for (const char* path : { "/icon.png", "/photo.jpg", "/anim.gif" }) {
        SCOPED_TRACE(path);
        File first = retrieve(path, { 0, 0 }, ImageLoadableHint::noRAMCache());
        EXPECT_EQ(first.bytes, served.at(path));
        const int requests = sources.requestCount();
        EXPECT_EQ(retrieve(path, { 0, 0 }, ImageLoadableHint::noRAMCache()), first);
        EXPECT_EQ(sources.requestCount(), requests);
    }
}

// `temporaryDirectory` creates a missing TMPDIR with its parents, and `writeTemporaryFile`
// replaces a symbolic link that already has the target name, without writing through it. The
// result is readable and writable by its owner only and leaves no other file in the folder.
TEST(TemporaryFile, WritesIntoTMPDIRMadeWhenMissingAndNeverFollowsALink)
{
    TemporaryFolder folder;
    // Saved so the environment can be restored at the end of the test.
    const std::string saved = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    const auto directory = folder.path() / "missing" / "tmp";
    ::setenv("TMPDIR", directory.c_str(), 1);
    EXPECT_EQ(detail::temporaryDirectory(), directory);
    EXPECT_TRUE(fs::is_directory(directory));

    // A link planted under the final name is replaced, never followed.
    auto victim = folder.path() / "victim";
    std::ofstream(victim) << "keep";
    fs::create_symlink(victim, directory / "42.png");
    auto written = detail::writeTemporaryFile("42.png", QByteArray("new"));
    EXPECT_EQ(written, directory / "42.png");
    EXPECT_FALSE(fs::is_symlink(written));
    // Masked with `all` so that only the permission bits are compared.
    EXPECT_EQ(fs::status(written).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    std::ifstream in(victim);
    std::string contents;
    in >> contents;
    EXPECT_EQ(contents, "keep");
    // Exactly one entry, the written file, so no intermediate file was left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(directory), fs::directory_iterator()), 1) << "no file left over";

    ::setenv("TMPDIR", saved.c_str(), 1);
}
