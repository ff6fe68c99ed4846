#include "ImageDownloader/ImageDownloaderError.h"
#include "ImageDownloader/ImageLoadingOptions.h"
#include "ImageDownloader/ImageResourceDownloader.h"
#include "ImageDownloader/ImageResourceLoader.h"
#include "ImageDownloader/detail/PrivateTemporaryDirectory.h"
#include "ImageDownloader/ModuleMainQueue.h"
#include "ImageDownloader/SharedImageCache.h"

#include "IconServerTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace fs = std::filesystem;

using namespace ImageDownloader;
using namespace ImageDownloaderTests;
using platform::foundation::URL;
using Request = ImageDownloaderError::RequestErrorReason;
using Response = ImageDownloaderError::ResponseErrorReason;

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
    ASSERT_TRUE(status.response());
    EXPECT_EQ(status.response()->statusCode, 404);
    EXPECT_EQ(ImageDownloaderError::fromPackageError(RetrieveError::request(R::invalidURL, "ftp://x")).request()->url, "ftp://x");
}

namespace {

class ImageResourceDownloaderTest : public IconServerTest {
protected:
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

TEST_F(ImageResourceDownloaderTest, ARequestWithoutSourceFailsBeforeTheCallReturns)
{
    std::optional<DownloadResult> result;
    ImageResourceDownloader::downloadImage(request(std::nullopt), [&](DownloadResult r) { result.emplace(std::move(r)); });
    ASSERT_TRUE(result);
    EXPECT_EQ(std::get<ImageDownloaderError>(*result).errorCode(), 1001);

    ImageResourceDownloader::downloadImage(request("/missing.png"), [&](DownloadResult r) { result.emplace(std::move(r)); });
    ASSERT_TRUE(runUntil([&] { return std::holds_alternative<ImageDownloaderError>(*result)
                                   && std::get<ImageDownloaderError>(*result).errorCode() == 2002; }));
}

TEST_F(ImageResourceDownloaderTest, ListLoadsKeepOnlyTheSuccessesOnTheMainQueue)
{
    const QRgb red = QColor(Qt::red).rgba();
    const QRgb blue = QColor(Qt::blue).rgba();
    struct Case {
        const char* name;
        std::vector<std::optional<std::string>> paths;
        std::vector<QRgb> expected;
    };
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
        EXPECT_FALSE(delivered) << "the list arrives on the main queue, never inside the call";
        ASSERT_TRUE(runUntil([&] { return delivered.has_value(); }));
        EXPECT_EQ(colours(*delivered), c.expected);
        runUntil([] { return false; }, std::chrono::milliseconds(50));
        EXPECT_EQ(calls, 1);
    }
}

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
    ASSERT_TRUE(runUntil([&] { return imageSettled && listSettled && server.requestCount() == 3; }));
    settle(std::chrono::milliseconds(100));

    // Subscribed after the loads have finished.
    std::vector<Image> values;
    int finished = 0;
    auto a = success.sink([&](const auto&) { ++finished; }, [&](const Image& image) { values.push_back(image); });
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].qImage().pixelColor(0, 0), QColor(Qt::blue));
    EXPECT_EQ(finished, 1);

    bool silentValue = false;
    bool silentEnd = false;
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

TEST(ImageResourceLoader, FileNamesAreTheSignedDecimalHashWithTheDetectedExtension)
{
    const std::string key = "http://127.0.0.1/icons/a.png";
    auto hash = std::to_string(ImageResourceLoader::hashValue(key));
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

// `retrieveImageURL` over a private cache; sources in PNG and JPEG with
// colour and alpha that vary over the picture.
class ImageResourceLoaderTest : public IconServerTest {
protected:
    ImageResourceLoaderTest()
        : sources([](const std::string& path) {
            QImage picture(64, 48, QImage::Format_ARGB32);
            for (int y = 0; y < picture.height(); ++y)
                for (int x = 0; x < picture.width(); ++x)
                    picture.setPixelColor(x, y, QColor(x * 4, y * 5, 255 - x * 2, path == "/photo.jpg" ? 255 : 40 + y * 4));
            if (path == "/photo.jpg")
                return HTTPResponse { 200, {}, encode(picture.convertToFormat(QImage::Format_RGB32), "jpeg").toStdString() };
            if (path == "/icon.png")
                return HTTPResponse { 200, {}, encode(picture, "png").toStdString() };
            return HTTPResponse { 404 };
        })
    {
    }

    struct File {
        std::string name;
        QByteArray bytes;
        bool operator==(const File&) const = default;
    };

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
        std::ifstream file(*written, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        return { written->filename().string(), QByteArray::fromStdString(bytes) };
    }

    LoopbackHTTPServer sources;
};

} // namespace

// Regression: a JPEG retrieved twice came back as N.jpeg, then N.png; a PNG
// with the rounded-icon hint first as the unprocessed download, then as the
// processed icon, under one name.
TEST_F(ImageResourceLoaderTest, TheSameRequestGivesTheSameFileWhetherDownloadedOrCached)
{
    const auto scale = imageScaleFactor();
    const struct {
        const char* name;
        const char* path;
        Size bounds;
        HintRef hint;
        QSize pixels;
    } cases[] = {
        { "PNG as it is", "/icon.png", { 0, 0 }, ImageLoadableHint::none(), { 64, 48 } },
        { "JPEG as it is", "/photo.jpg", { 0, 0 }, ImageLoadableHint::none(), { 64, 48 } },
        { "PNG rounded", "/icon.png", { 30, 30 }, ImageLoadableHint::roundedIcon(), QSize(30, 30) * scale },
        { "JPEG rounded", "/photo.jpg", { 30, 30 }, ImageLoadableHint::roundedIcon(), QSize(30, 30) * scale },
        { "PNG downsampled", "/icon.png", { 8, 8 }, ImageLoadableHint::none(), QSize(8, 6) * scale },
        { "JPEG downsampled", "/photo.jpg", { 8, 8 }, ImageLoadableHint::none(), QSize(8, 6) * scale },
    };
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

        EXPECT_TRUE(downloaded.name.ends_with(".png")) << downloaded.name;
        EXPECT_EQ(QImage::fromData(downloaded.bytes, "png").size(), c.pixels);
        names.insert(downloaded.name);

        // Processed from the original that an unprocessed load left on
        // disk, without a download: the same bytes again.
        if (c.bounds.width > 0) {
            cache->memoryStorage().removeAll();
            if (auto* disk = cache->diskStorage())
                disk->removeAll();
            retrieve(c.path, { 0, 0 }, ImageLoadableHint::none());
            const int before = sources.requestCount();
            EXPECT_EQ(retrieve(c.path, c.bounds, c.hint), downloaded) << "from the cached original";
            EXPECT_EQ(sources.requestCount(), before);
        }
    }
    EXPECT_EQ(names.size(), std::size(cases)) << "another size or hint, another file";
}

TEST(PrivateTemporaryDirectory, IsPrivateWritesExclusivelyAndIsRemovedWithItsOwner)
{
    fs::path directory;
    {
        detail::PrivateTemporaryDirectory temporary;
        directory = temporary.path();
        EXPECT_EQ(fs::status(directory).permissions() & fs::perms::all, fs::perms::owner_all);
        // A link planted under the final name is replaced, never followed.
        TemporaryFolder elsewhere;
        auto victim = elsewhere.path() / "victim";
        std::ofstream(victim) << "keep";
        fs::create_symlink(victim, directory / "42.png");
        auto written = temporary.write("42.png", QByteArray("new"));
        EXPECT_FALSE(fs::is_symlink(written));
        std::ifstream in(victim);
        std::string contents;
        in >> contents;
        EXPECT_EQ(contents, "keep");
    }
    EXPECT_FALSE(fs::exists(directory));
}
