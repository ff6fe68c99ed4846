#include "ImageDownloader/ImageView.h"
#include "ImageDownloader/ModuleMainQueue.h"
#include "ImageDownloader/SUIImage.h"
#include "ImageDownloader/SharedImageCache.h"

#include "LoopbackHTTPServer.h"
#include "QtTestEnvironment.h"

#include <gtest/gtest.h>

#include <future>

using namespace ImageDownloader;
using namespace ImageDownloaderTests;
using platform::foundation::URL;

namespace {

// "/icon.png" (a 40 x 20 red image) at once, "/held.png" held back until
// released, anything else 404; a private shared cache.
class DeclarativeViewTest : public ::testing::Test {
protected:
    DeclarativeViewTest()
        : cache(std::make_shared<ImageCache>(std::make_unique<MemoryStorage>(MemoryStorageConfig {}, mainQueue()),
              DiskStorage::create({ .name = "declarative", .directory = folder.path() })))
        , server([this](const std::string& path) {
            HTTPResponse response { 200, {}, encode(solidImage(40, 20, Qt::red), "png").toStdString() };
            if (path == "/held.png")
                response.before = [this] { released.wait_for(std::chrono::seconds(10)); };
            else if (path != "/icon.png")
                response = HTTPResponse { 404 };
            return response;
        })
    {
        detail::setSharedImageCache(cache);
    }
    ~DeclarativeViewTest() override
    {
        release.set_value();
        detail::setSharedImageCache(ImageCache::defaultCache());
    }

    ImageLoadableRequest request(const std::string& path, Size bounds = { 0, 0 })
    {
        return ImageLoadableRequest(URL::fromString(server.url(path)), std::nullopt, bounds, ImageLoadableHint::none());
    }
    Binding<bool> loadedBinding()
    {
        return Binding<bool>([this] { return loaded; }, [this](bool value) {
            loaded = value;
            ++writes;
        });
    }
    static void settle() { runUntil([] { return false; }, std::chrono::milliseconds(200)); }

    TemporaryFolder folder;
    std::shared_ptr<ImageCache> cache;
    std::promise<void> release;
    std::shared_future<void> released { release.get_future().share() };
    LoopbackHTTPServer server;
    bool loaded = false;
    int writes = 0;
};

} // namespace

TEST_F(DeclarativeViewTest, PlaceholderColourUntilTheFirstSuccessThenClearForGood)
{
    SUIImage view(request("/icon.png"), loadedBinding(), Qt::red);
    EXPECT_EQ(view.imageView()->backgroundColor(), QColor(Qt::red));
    EXPECT_TRUE(view.imageView()->animates());
    ASSERT_TRUE(runUntil([&] { return loaded; }));
    EXPECT_EQ(view.imageView()->backgroundColor().alpha(), 0);
    ASSERT_TRUE(view.imageView()->image());
    EXPECT_EQ(view.imageView()->image()->pixelWidth(), 40); // zero bounds: as delivered

    // A later failure restores nothing and writes nothing.
    view.setRequest(request("/missing.png"));
    settle();
    EXPECT_EQ(view.imageView()->backgroundColor().alpha(), 0);
    EXPECT_EQ(writes, 1);
}

TEST_F(DeclarativeViewTest, AFailedLoadKeepsThePlaceholderColourAndWritesNothing)
{
    SUIImage view(request("/missing.png"), loadedBinding(), Qt::red);
    settle();
    EXPECT_EQ(view.imageView()->backgroundColor(), QColor(Qt::red));
    EXPECT_EQ(writes, 0);
}

TEST_F(DeclarativeViewTest, AConstantBindingDropsTheWriteAndTheBackgroundStaysClear)
{
    auto binding = Binding<bool>::constant(false);
    SUIImage view(request("/icon.png"), binding, Qt::transparent);
    ASSERT_TRUE(runUntil([&] { return view.imageView()->image().has_value(); }));
    settle();
    EXPECT_FALSE(binding.get());
    EXPECT_EQ(view.imageView()->backgroundColor().alpha(), 0);
}

TEST_F(DeclarativeViewTest, DisappearingWhileLoadingCancelsAndChangesNothing)
{
    SUIImage view(request("/held.png"), loadedBinding(), Qt::red);
    view.show();
    ASSERT_TRUE(runUntil([&] { return server.requestCount() == 1; }));
    view.hide();
    release.set_value();
    release = std::promise<void>();
    settle();
    EXPECT_FALSE(view.imageView()->image());
    EXPECT_EQ(view.imageView()->backgroundColor(), QColor(Qt::red));
    EXPECT_EQ(writes, 0);
}
