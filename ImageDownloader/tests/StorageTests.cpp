/*
 * Tests for the image storage layers and the module setup. `MemoryStorage` keeps images under a
 * cost limit in least-recently-used order and expires them on a `ManualMainQueue` used as a
 * virtual clock. `DiskStorage` keeps byte payloads in files with a 12-byte header, survives being
 * recreated on the same folder, and trims by file modification time. `ImageCache` joins the two,
 * `ImageDownloaderConfig::setup` swaps the shared cache, and `ResourceBundle::find` looks through
 * candidate folders for the module's bundle.
 */
#include "ImageDownloader/ImageCache.h"
#include "ImageDownloader/ImageDownloaderConfig.h"
#include "ImageDownloader/ResourceBundle.h"
#include "ImageDownloader/SharedImageCache.h"

#include "QtTestEnvironment.h"

#include "platform/dispatch/manual/ManualMainQueue.h"
#include "platform/testing/FifoHangGuard.h"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

using namespace ImageDownloader;
using namespace ImageDownloaderTests;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// All callers pass multiples of 4, so `sizeInBytes()` equals `bytes` exactly: 400 gives a 100 × 1
// image.
QImage imageOfBytes(int bytes)
{
    // ARGB32: 4 bytes a pixel, one row.
    return solidImage(bytes / 4, 1, Qt::red);
}

} // namespace

TEST(MemoryStorage, EvictsLeastRecentlyUsedWhenOverCostLimit)
{
    platform::dispatch::ManualMainQueue clock;
    // Cost is counted in image bytes; the queue serves only as the storage's clock.
    MemoryStorage storage({ .totalCostLimit = 1000 }, clock);
    storage.store("a", imageOfBytes(400));
    storage.store("b", imageOfBytes(400));
    ASSERT_TRUE(storage.value("a")); // "a" is now the most recently used
    // 1,200 bytes would exceed 1,000, so "b", now the least recently used, goes and leaves 800.
    storage.store("c", imageOfBytes(400));
    EXPECT_TRUE(storage.value("a"));
    EXPECT_FALSE(storage.value("b"));
    EXPECT_TRUE(storage.value("c"));
    EXPECT_EQ(storage.totalCost(), 800);

    // 2,000 exceeds the whole limit, so the store keeps nothing and evicts nothing needlessly.
    storage.store("huge", imageOfBytes(2000)); // larger than the whole limit: not kept
    EXPECT_FALSE(storage.value("huge"));
    EXPECT_LE(storage.totalCost(), 1000);
}

TEST(MemoryStorage, KeepsTheBytesBesideTheImageAndCountsThemInItsCost)
{
    platform::dispatch::ManualMainQueue clock;
    MemoryStorage storage({ .totalCostLimit = 1000 }, clock);
    storage.store("plain", imageOfBytes(400));
    storage.store("delivered", imageOfBytes(400), std::nullopt, QByteArray(100, 'x'));
    // 400 + 400 + 100 bytes kept with "delivered" = 900.
    EXPECT_EQ(storage.totalCost(), 900);
    EXPECT_TRUE(storage.item("plain")->data.isEmpty());
    auto item = storage.item("delivered");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->data, QByteArray(100, 'x'));
    EXPECT_EQ(item->image.sizeInBytes(), 400);
    // Over the limit with its bytes: the least recently used goes.
    storage.store("more", imageOfBytes(40), std::nullopt, QByteArray(80, 'y'));
    EXPECT_FALSE(storage.item("plain"));
    EXPECT_TRUE(storage.item("delivered"));
}

TEST(MemoryStorage, ExpiresOnVirtualTimeAndCleansOnItsInterval)
{
    platform::dispatch::ManualMainQueue clock;
    // Entries expire 300 s after their store by default, and the storage is swept every 60 s.
    MemoryStorage storage({ .expiration = StorageExpiration::seconds(300), .cleanInterval = 60s }, clock);
    storage.store("default", imageOfBytes(40));
    storage.store("short", imageOfBytes(40), StorageExpiration::seconds(10));
    storage.store("never", imageOfBytes(40), StorageExpiration::never());
    storage.store("expired", imageOfBytes(40), StorageExpiration::expired());
    // An entry stored already expired is never counted, so three remain.
    EXPECT_FALSE(storage.value("expired"));
    EXPECT_EQ(storage.count(), 3u);

    clock.advance(59s);
    // "short" expired at 10 s; `isCached` already reports the miss before any sweep removes it.
    EXPECT_FALSE(storage.isCached("short"));
    EXPECT_TRUE(storage.isCached("default"));

    clock.advance(240s); // 299 s after the store
    EXPECT_TRUE(storage.isCached("default"));
    clock.advance(61s); // the clean at 360 s finds it expired without a look-up
    EXPECT_EQ(storage.count(), 1u);
    EXPECT_TRUE(storage.isCached("never"));
}

TEST(DiskStorage, SurvivesARestartAndTreatsDamagedFilesAsMisses)
{
    TemporaryFolder folder;
    DiskStorageConfig config { .name = "test", .sizeLimit = 1 << 20, .directory = folder.path() };
    QByteArray payload = encode(solidImage(8, 8, Qt::blue), "png");
    {
        // The inner scope destroys this storage before a new one opens the same folder.
        auto storage = DiskStorage::create(config);
        storage->store("whole", payload);
        storage->store("cut", payload);
        storage->store("grown", payload);
    }
    auto storage = DiskStorage::create(config);
    EXPECT_EQ(storage->value("whole"), payload);
    // Each file holds its payload plus a 12-byte header, so three files total 3 × (payload + 12).
    EXPECT_EQ(storage->totalSize(), 3 * (payload.size() + 12u));

    // A file cut short and one with extra bytes no longer match their header, and both read as
    // misses.
    fs::resize_file(storage->cacheFileURL("cut"), fs::file_size(storage->cacheFileURL("cut")) - 5);
    std::ofstream(storage->cacheFileURL("grown"), std::ios::app) << "tail";
    EXPECT_FALSE(storage->value("cut"));
    EXPECT_FALSE(storage->value("grown"));
    EXPECT_FALSE(storage->value("absent"));
    // The cache directory gets owner read, write and execute only.
    EXPECT_EQ(fs::status(storage->directoryURL()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(DiskStorage, TrimsLeastRecentlyUsedFilesOverTheSizeLimit)
{
    TemporaryFolder folder;
    // Four files of 1,012 bytes make 4,048, which fits under 4,100; a fifth does not.
    auto storage = DiskStorage::create({ .name = "small", .sizeLimit = 4100, .directory = folder.path() });
    QByteArray kilobyte(1000, 'x'); // 1012 bytes a file with its header
    for (const char* key : { "first", "second", "third", "fourth" })
        storage->store(key, kilobyte);
    auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    // These times make the age order, oldest first: "second", "third", "fourth", "first"; "fifth"
    // is written later and is the newest.
    fs::last_write_time(storage->cacheFileURL("second"), old);
    fs::last_write_time(storage->cacheFileURL("third"), old + std::chrono::minutes(1));
    fs::last_write_time(storage->cacheFileURL("fourth"), old + std::chrono::minutes(2));
    fs::last_write_time(storage->cacheFileURL("first"), old + std::chrono::minutes(3));
    // Half the limit is 2,050. Removing the three oldest files drops 5,060 to 2,024, which is
    // within it.
    storage->store("fifth", kilobyte); // 5060 bytes: trimmed to half the limit
    EXPECT_FALSE(storage->isCached("second"));
    EXPECT_FALSE(storage->isCached("third"));
    EXPECT_FALSE(storage->isCached("fourth"));
    EXPECT_TRUE(storage->isCached("first"));
    EXPECT_TRUE(storage->isCached("fifth"));
    EXPECT_EQ(storage->totalSize(), 2024u);
}

TEST(ImageCache, ACorruptDiskEntryIsAMissAndIsRemoved)
{
    TemporaryFolder folder;
    platform::dispatch::ManualMainQueue clock;
    ImageCache cache(std::make_unique<MemoryStorage>(MemoryStorageConfig {}, clock),
        DiskStorage::create({ .name = "c", .directory = folder.path() }));
    // Bytes that begin like a PNG but hold no image.
    cache.storeToDisk(QByteArray("\x89PNG\r\n\x1a\n but nothing after", 26), "key", "");
    EXPECT_FALSE(cache.retrieveImageInDiskCache("key", "", *PNGCacheSerializer::shared(), 1, {}));
    // Besides being a miss, the damaged entry is gone from the disk, so no cache type is reported.
    EXPECT_EQ(cache.imageCachedType("key", ""), CacheType::none);

    // With a serializer the image goes to memory and, encoded, to disk; clearing memory then
    // leaves only the disk copy.
    ASSERT_TRUE(cache.store(solidImage(4, 4, Qt::green), "key", "proc", *PNGCacheSerializer::shared()));
    EXPECT_EQ(cache.imageCachedType("key", "proc"), CacheType::memory);
    cache.memoryStorage().removeAll();
    EXPECT_EQ(cache.imageCachedType("key", "proc"), CacheType::disk);
    auto image = cache.retrieveImageInDiskCache("key", "proc", *PNGCacheSerializer::shared(), 2, {});
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelColor(1, 1), QColor(Qt::green));
    // The scale passed to the disk read becomes the device pixel ratio of the decoded image.
    EXPECT_EQ(image->devicePixelRatio(), 2);
}

TEST(ImageDownloaderConfig, SetupReplacesTheSharedCacheEachTimeOrKeepsItWhenTheDiskFails)
{
    auto before = sharedImageCache();
    // Before any setup, the shared cache is the default one.
    EXPECT_EQ(before, ImageCache::defaultCache());

    ImageDownloaderConfig::setup();
    auto first = sharedImageCache();
    ASSERT_NE(first, before);
    // 52,428,800 bytes is 50 MiB; the disk limit 157,286,400 is 150 MiB.
    EXPECT_EQ(first->memoryStorage().config().totalCostLimit, 52'428'800);
    EXPECT_EQ(first->memoryStorage().config().cleanInterval, 60s);
    ASSERT_NE(first->diskStorage(), nullptr);
    EXPECT_EQ(first->diskStorage()->config().sizeLimit, 157'286'400u);
    // The disk folder sits under the `XDG_DATA_HOME` that the test environment points at its
    // temporary home.
    EXPECT_EQ(first->diskStorage()->directoryURL().parent_path(),
        fs::path(std::getenv("XDG_DATA_HOME")) / "Brivel" / "Default" / "BrivelIcons");

    ImageDownloaderConfig::setup();
    auto second = sharedImageCache();
    // Each setup builds a new cache even when nothing has changed.
    EXPECT_NE(second, first);

    // A data directory that is a file: the disk storage cannot be made.
    TemporaryFolder folder;
    std::ofstream(folder.path() / "file") << "x";
    std::string saved = std::getenv("XDG_DATA_HOME");
    ::setenv("XDG_DATA_HOME", (folder.path() / "file").c_str(), 1);
    // The data home is now a regular file, so no disk storage can be made and setup keeps the
    // previous cache.
    ImageDownloaderConfig::setup();
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    // The environment is restored before the check so that a failed expectation cannot leave the
    // variable pointing at the file.
    EXPECT_EQ(sharedImageCache(), second);

    // Put back the default shared cache so that later tests start from it.
    detail::setSharedImageCache(ImageCache::defaultCache());
}

// Named after its module: CTest names each test after its suite, and the
// program has a ResourceBundle suite of its own.
TEST(ImageDownloaderResourceBundle, FindsTheFirstCandidateThatHoldsTheBundle)
{
    TemporaryFolder empty;
    TemporaryFolder holder;
    fs::create_directory(holder.path() / kResourceBundleName);
    // The leading pair in the colour text is alpha: 0x80 is 128.
    std::ofstream(holder.path() / kResourceBundleName / "colors.json") << R"({"dynamicInversed10AlphaColor": "#80FF0000"})";

    // A folder without the bundle gives nothing; among several candidates, the first that holds
    // one is used.
    EXPECT_FALSE(ResourceBundle::find({ empty.path() }));
    auto bundle = ResourceBundle::find({ empty.path(), holder.path() });
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->color("dynamicInversed10AlphaColor"), QColor(255, 0, 0, 128));
    EXPECT_FALSE(bundle->color("missing"));

    // Colours that are not a plain file are none, and nothing waits for a
    // writer of a FIFO.
    TemporaryFolder odd;
    fs::create_directory(odd.path() / kResourceBundleName);
    const auto fifo = odd.path() / kResourceBundleName / "colors.json";
    // Opening a FIFO to read would wait for a writer, so the guard turns a hang into a test
    // failure.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto withFifo = platform::testing::runWithFifoHangGuard(
        "finding a bundle whose colours are a FIFO", { fifo }, [&] { return ResourceBundle::find({ odd.path() }); });
    ASSERT_TRUE(withFifo);
    // The bundle is still found, but colours from something that is not a plain file count as
    // absent.
    EXPECT_FALSE(withFifo->color("dynamicInversed10AlphaColor"));

    // The module's own bundle is copied beside the test program.
    ASSERT_TRUE(resourceBundle());
    EXPECT_TRUE(resourceBundle()->color("dynamicInversed10AlphaColor"));
}
