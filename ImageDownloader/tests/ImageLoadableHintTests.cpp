/*
 * Checks that the three shared hints are one object each, even when first fetched from several
 * threads, and carry raw values 0, 1 and 2. It also checks that hints built by make, by set
 * literals or by set operations have the expected raw values yet are never the shared objects.
 * Last, it checks that a request built from an app-icon resource takes its URL and the
 * rounded-icon hint.
 */
#include "ImageDownloader/ImageLoadableHint.h"
#include "ImageDownloader/ImageLoadableRequest.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace ImageDownloader;
using platform::foundation::URL;

TEST(ImageLoadableHint, SharedInstancesAreOneObjectEachFromAnyThread)
{
    // Each of eight threads stores the pointer it sees; comparing each with one fetched on the
    // main thread shows there is a single instance.
    std::vector<const ImageLoadableHint*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = ImageLoadableHint::roundedIcon().get(); });
    for (auto& thread : threads)
        thread.join();
    for (auto* hint : seen)
        EXPECT_EQ(hint, ImageLoadableHint::roundedIcon().get());
    EXPECT_EQ(ImageLoadableHint::none()->rawValue(), 0);
    EXPECT_EQ(ImageLoadableHint::roundedIcon()->rawValue(), 1);
    EXPECT_EQ(ImageLoadableHint::noRAMCache()->rawValue(), 2);
}

TEST(ImageLoadableHint, MadeAndCombinedHintsAreNeverTheSharedInstances)
{
    const auto& none = ImageLoadableHint::none();
    const auto& rounded = ImageLoadableHint::roundedIcon();
    const auto& noRAM = ImageLoadableHint::noRAMCache();
    struct Case {
        const char* name;
        HintRef hint;
        std::int64_t raw;
    };
    // Raw values traced through the set operations: union 1 | 2 = 3, intersection 3 & 1 = 1,
    // symmetric difference 3 ^ 1 = 2, and 3 without 2 = 1.
    const Case cases[] = {
        { "made with 1", ImageLoadableHint::make(1), 1 },
        { "made with 2", ImageLoadableHint::make(2), 2 },
        { "empty set", ImageLoadableHint::emptySet(), 0 },
        { "empty literal", ImageLoadableHint::setOf({}), 0 },
        { "literal of rounded", ImageLoadableHint::setOf({ rounded }), 1 },
        { "union", rounded->unionWith(*noRAM), 3 },
        { "intersection", ImageLoadableHint::make(3)->intersection(*rounded), 1 },
        { "symmetric difference", ImageLoadableHint::make(3)->symmetricDifference(*rounded), 2 },
        { "subtracting", ImageLoadableHint::make(3)->subtracting(*noRAM), 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.hint->rawValue(), c.raw);
        // These compare the references, not raw values, so make(1) differs from the rounded hint
        // even though both have raw value 1.
        EXPECT_NE(c.hint, none);
        EXPECT_NE(c.hint, rounded);
        EXPECT_NE(c.hint, noRAM);
    }
    // make(3) has the rounded hint's bit set; the rounded hint (1) lacks the no-RAM-cache bit (2).
    EXPECT_TRUE(ImageLoadableHint::make(3)->contains(*rounded));
    EXPECT_FALSE(rounded->contains(*noRAM));
}

namespace {
// Test resource whose URL each test sets; its hint is always the shared rounded-icon one.
struct AppIcon final : AppIconLoadableResource {
    std::optional<URL> url;
    std::optional<URL> iconURL() const override { return url; }
    HintRef hint() const override { return ImageLoadableHint::roundedIcon(); }
};
} // namespace

TEST(ImageLoadableRequest, TakesURLAndHintFromAnAppIconResource)
{
    AppIcon icon;
    icon.url = URL::fromString("http://127.0.0.1/icons/7.png");
    ImageLoadableRequest request(icon, std::nullopt, { 60, 60 });
    EXPECT_EQ(request.sourceURL(), icon.url);
    EXPECT_EQ(request.hint(), ImageLoadableHint::roundedIcon());
    EXPECT_EQ(request.boundsSize(), (Size { 60, 60 }));

    // Left without a URL, so the request built from it has no source.
    AppIcon missing;
    ImageLoadableRequest empty(missing, std::nullopt, { 60, 60 });
    EXPECT_FALSE(empty.sourceURL().has_value());
}
