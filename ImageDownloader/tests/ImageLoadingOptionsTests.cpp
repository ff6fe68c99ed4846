/*
 * Tests how an image request becomes its list of load options, how the rounded-icon processor
 * picks its id, how the scale factor is chosen, and how a view binding handles racing loads,
 * placeholders, cache hits and cancellation. The table tests call imageLoadingOptions,
 * iconProcessor and imageScaleFactor directly. The binding tests run a TestLoadableView beside an
 * ImageView against the IconServerTest server. They turn the event loop with runUntil or settle
 * until a condition holds.
 */
#include "ImageDownloader/ImageLoadableView.h"
#include "ImageDownloader/ImageLoadingOptions.h"
#include "ImageDownloader/ImageView.h"
#include "ImageDownloader/ModuleMainQueue.h"
#include "ImageDownloader/RoundedIconImageProcessor.h"
#include "ImageDownloader/SharedImageCache.h"

#include "IconServerTest.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

using namespace ImageDownloader;
using namespace ImageDownloaderTests;
using platform::foundation::URL;

namespace {

// Returns the first option holding alternative T, or nullptr when none does, so a test can check
// an option whose index varies.
template<class T>
const T* find(const LoadOptions& options)
{
    for (const auto& option : options)
        if (auto* item = std::get_if<T>(&option))
            return item;
    return nullptr;
}

} // namespace

TEST(ImageLoadingOptions, BuildsTheOptionListFromBoundsAndHintIdentity)
{
    auto url = URL::fromString("http://127.0.0.1/icons/app.png");
    // Per the table, only the shared roundedIcon and noRAMCache hints change the list; a union of
    // them, emptySet and hints from make all act like none. For example, noRAMCache at 60x60 gives
    // 5 common options, plus expiration, plus downsampling, which makes 7.
    struct Case {
        const char* name;
        Size bounds;
        HintRef hint;
        std::size_t count;
        bool expires;
        std::string processorPrefix; // empty: no processor
    };
    // The identifier goes on with parameters after the parenthesis, so only this prefix is
    // compared.
    const std::string downsampling = "com.brivel.ImageDownloader.DownsamplingImageProcessor(";
    const Case cases[] = {
        { "zero bounds, none", { 0, 0 }, ImageLoadableHint::none(), 5, false, "" },
        { "zero bounds, rounded", { 0, 0 }, ImageLoadableHint::roundedIcon(), 5, false, "" },
        { "zero bounds, noRAMCache", { 0, 0 }, ImageLoadableHint::noRAMCache(), 6, true, "" },
        { "width only", { 60, 0 }, ImageLoadableHint::none(), 6, false, downsampling },
        { "height only", { 0, 60 }, ImageLoadableHint::none(), 6, false, downsampling },
        { "rounded", { 60, 60 }, ImageLoadableHint::roundedIcon(), 6, false,
            "com.brivel.IosOnlyIconProcessor.width:60.0.height:60.0.id:app.png" },
        { "noRAMCache", { 60, 60 }, ImageLoadableHint::noRAMCache(), 7, true, downsampling },
        { "made raw 1", { 60, 60 }, ImageLoadableHint::make(1), 6, false, downsampling },
        { "made raw 2", { 60, 60 }, ImageLoadableHint::make(2), 6, false, downsampling },
        { "union of shared", { 60, 60 }, ImageLoadableHint::roundedIcon()->unionWith(*ImageLoadableHint::noRAMCache()), 6,
            false, downsampling },
        { "empty set", { 60, 60 }, ImageLoadableHint::emptySet(), 6, false, downsampling },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The arguments are the source URL, no placeholder, the target bounds and the hint.
        auto options = imageLoadingOptions(ImageLoadableRequest(url, std::nullopt, c.bounds, c.hint));
        ASSERT_EQ(options.size(), c.count);
        // The five common options, in order.
        EXPECT_GE(std::get<Option::ScaleFactor>(options[0]).value, 2.0);
        EXPECT_EQ(std::get<Option::TargetCache>(options[1]).cache, sharedImageCache());
        EXPECT_TRUE(std::holds_alternative<Option::CacheOriginalImage>(options[2]));
        EXPECT_EQ(std::get<Option::CallbackQueue>(options[3]).kind, CallbackQueueKind::mainCurrentOrAsync);
        EXPECT_EQ(std::get<Option::CacheSerializer>(options[4]).serializer, PNGCacheSerializer::shared());
        auto* expiry = find<Option::MemoryCacheExpiration>(options);
        EXPECT_EQ(expiry != nullptr, c.expires);
        if (expiry) {
            EXPECT_EQ(expiry->expiration, StorageExpiration::expired());
            // When expiration is present it sits at index 5, right after the common five; a
            // processor, when present, comes last.
            EXPECT_TRUE(std::holds_alternative<Option::MemoryCacheExpiration>(options[5]));
        }
        auto* processor = find<Option::Processor>(options);
        ASSERT_EQ(processor != nullptr, !c.processorPrefix.empty());
        if (processor) {
            EXPECT_TRUE(std::holds_alternative<Option::Processor>(options.back()));
            // rfind with position 0 looks only at the start, so equality with 0 means the
            // identifier starts with the prefix.
            EXPECT_EQ(processor->processor->identifier().rfind(c.processorPrefix, 0), 0u)
                << processor->processor->identifier();
        }
    }
}

TEST(ImageLoadingOptions, RoundedIconIDIsTheLastPathComponentOrANewUUID)
{
    auto idOf = [](std::optional<URL> url) {
        auto processor = iconProcessor(ImageLoadableRequest(url, std::nullopt, { 60, 60 }, ImageLoadableHint::roundedIcon()));
        auto identifier = processor->identifier();
        return identifier.substr(identifier.find(".id:") + 4);
    };
    EXPECT_EQ(idOf(URL::fromString("http://h/icons/app.png")), "app.png");
    EXPECT_EQ(idOf(URL::fromString("http://h/icons/")), "icons");
    // With the root path the last component is "/" itself.
    EXPECT_EQ(idOf(URL::fromString("http://h/")), "/");
    const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    // With no URL, or a URL without a path, each call makes a fresh uppercase UUID, so two calls
    // differ.
    auto first = idOf(std::nullopt);
    auto second = idOf(std::nullopt);
    auto noPath = idOf(URL::fromString("http://h"));
    EXPECT_TRUE(std::regex_match(first, uuid)) << first;
    EXPECT_TRUE(std::regex_match(noPath, uuid)) << noPath;
    EXPECT_NE(first, second);
}

TEST(ImageLoadingOptions, ScaleFactorIsTheLargestHighScaleOrTwo)
{
    struct Case {
        std::vector<double> screens;
        double expected;
    };
    // The result is the largest scale, but never below 2: {1.0, 3.0} gives 3.0, {1.5} gives 2.0,
    // and an empty list gives 2.0.
    const Case cases[] = { { {}, 2.0 }, { { 1.0 }, 2.0 }, { { 1.0, 3.0 }, 3.0 }, { { 2.5, 2.0 }, 2.5 }, { { 1.5 }, 2.0 } };
    for (const auto& c : cases)
        EXPECT_EQ(imageScaleFactor(c.screens), c.expected);
    // Off the GUI thread the screens are not read; the GUI thread's last factor is used.
    double onGUIThread = imageScaleFactor();
    EXPECT_GE(onGUIThread, 2.0);
    double elsewhere = 0;
    // Joined before the comparison, so the write to elsewhere is complete by then.
    std::thread([&] { elsewhere = imageScaleFactor(); }).join();
    EXPECT_EQ(elsewhere, onGUIThread);
}

namespace {

// Stores the image and counts setImage calls, so a test can see how often the binding wrote to the
// view.
class TestLoadableView final : public ImageLoadableView {
public:
    std::optional<Image> image() const override { return m_image; }
    void setImage(std::optional<Image> image) override
    {
        m_image = std::move(image);
        ++sets;
    }
    std::optional<Image> m_image;
    int sets = 0;
};

class ViewBindingTest : public IconServerTest {
protected:
    // Reads the top-left pixel; with no image it gives an invalid QColor, which equals no named
    // colour.
    static QColor colour(const std::optional<Image>& image) { return image ? image->qImage().pixelColor(0, 0) : QColor(); }
};

} // namespace

// Guards against a stale icon: the first load, finishing after the second,
// must not replace the second's image.
TEST_F(ViewBindingTest, TheLaterLoadWinsWhenTwoFinishInReverseOrder)
{
    TestLoadableView generic;
    ImageView widget;
    // Both views start a load the server holds back; waiting for two requests makes sure both are
    // in flight before they are replaced.
    generic.loadImage(request("/held.png"));
    widget.loadImage(request("/held.png"));
    ASSERT_TRUE(runUntil([&] { return server.requestCount() == 2; }));
    ASSERT_NE(generic.downloadTask(), nullptr);
    generic.loadImage(request("/blue.png"));
    widget.loadImage(request("/blue.png"));
    ASSERT_TRUE(runUntil([&] { return colour(generic.image()) == Qt::blue && colour(widget.image()) == Qt::blue; }));
    // The held answers now finish after the blue ones; settle gives them time to reach the views.
    releaseHeld();
    settle(std::chrono::milliseconds(300));
    EXPECT_EQ(colour(generic.image()), QColor(Qt::blue));
    EXPECT_EQ(colour(widget.image()), QColor(Qt::blue));
    // The generic view has no placeholder, so a single set means the stale load never wrote to it.
    EXPECT_EQ(generic.sets, 1);
}

TEST_F(ViewBindingTest, APlaceholderShowsUntilTheImageAndStaysOnFailure)
{
    Image placeholder(solidImage(4, 4, Qt::green));
    TestLoadableView view;
    // The placeholder is set before anything is fetched; the 404 clears the task but leaves the
    // placeholder.
    view.loadImage(ImageLoadableRequest(URL::fromString(server.url("/missing.png")), placeholder, { 0, 0 }, ImageLoadableHint::none()));
    EXPECT_EQ(colour(view.image()), QColor(Qt::green));
    ASSERT_TRUE(runUntil([&] { return view.downloadTask() == nullptr; }));
    EXPECT_EQ(colour(view.image()), QColor(Qt::green));

    // No source: the placeholder, nothing fetched, the current load untouched.
    int requests = server.requestCount();
    // With no source, the placeholder is shown and no request is made.
    view.loadImage(ImageLoadableRequest(std::nullopt, Image(solidImage(4, 4, Qt::yellow)), { 0, 0 }, ImageLoadableHint::none()));
    EXPECT_EQ(colour(view.image()), QColor(Qt::yellow));
    EXPECT_EQ(server.requestCount(), requests);
}

TEST_F(ViewBindingTest, ACachedImageIsSetAtOnceAndLeavesNothingToCancel)
{
    ImageView first;
    // Loading through an ImageView first puts blue.png into the shared cache.
    first.loadImage(request("/blue.png"));
    ASSERT_TRUE(runUntil([&] { return first.image().has_value(); }));

    TestLoadableView view;
    view.loadImage(request("/blue.png"));
    // A cache hit sets the image during the call and keeps no task.
    EXPECT_EQ(colour(view.image()), QColor(Qt::blue));
    EXPECT_EQ(view.downloadTask(), nullptr);
    // With nothing in flight, cancelling leaves the image as it is.
    view.cancelImageLoading();
    EXPECT_EQ(colour(view.image()), QColor(Qt::blue));
}

TEST_F(ViewBindingTest, ABindingWithoutSourceOrCancelledNeverSetsItsImage)
{
    ImageView view;
    std::vector<RetrieveResult> outcomes;
    auto record = [&](const RetrieveResult& result) { outcomes.push_back(result); };
    // The arguments are source, placeholder, options and completion; the held answer keeps this
    // load in flight.
    view.setImage(URL::fromString(server.url("/held.png")), std::nullopt, {}, record);
    ASSERT_TRUE(runUntil([&] { return server.requestCount() == 1; }));
    // Replacing the binding cancels the held load; the source-less call completes with
    // emptyRequest, which outcomes[0] shows is reported before the cancellation.
    view.setImage(std::nullopt, Image(solidImage(2, 2, Qt::green)), {}, record); // a reused row: no icon yet
    releaseHeld();
    ASSERT_TRUE(runUntil([&] { return outcomes.size() == 2; }));
    // Turns the loop a little longer, so a late third completion would show up in the count below.
    runUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(colour(view.image()), QColor(Qt::green));
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(std::get<RetrieveError>(outcomes[0]).reason, RetrieveError::Reason::emptyRequest);
    EXPECT_EQ(std::get<RetrieveError>(outcomes[1]).reason, RetrieveError::Reason::taskCancelled);
}
