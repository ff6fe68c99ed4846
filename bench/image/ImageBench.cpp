// Image loading beside its baselines, in one run:
// - DiskCacheHit (the cache's disk look-up: read, check, decode) and
//   DiskCacheHitRetrieval (the same through the manager, completed on the
//   main queue) beside QImageReaderReadFile (the same PNG bytes from a file);
// - RoundedIconProcessor (a 256 px icon to 60 pt at scale 2) beside
//   SmoothScaled (QImage::scaled to 120 px, smooth);
// - FetchThroughLoader (50 distinct icons through the list facade, caches
//   emptied between runs) beside FetchWithQNAM (the same 50 with
//   QNetworkAccessManager on the main thread).
#include "ImageDownloader/ImageManager.h"
#include "ImageDownloader/ImageResourceDownloader.h"
#include "ImageDownloader/ModuleMainQueue.h"
#include "ImageDownloader/RoundedIconImageProcessor.h"
#include "ImageDownloader/SharedImageCache.h"

#include "LoopbackHTTPServer.h"
#include "bench/support/RatioReporter.h"

#include "platform/dispatch/qt/QtMainQueue.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QLinearGradient>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>

#include <filesystem>
#include <memory>

using namespace ImageDownloader;
using ImageDownloaderTests::HTTPResponse;
using ImageDownloaderTests::LoopbackHTTPServer;
namespace fs = std::filesystem;

namespace {

// An icon-like image: a gradient, a circle and some text, so PNG has work to do.
QImage makeIcon(int size, int seed)
{
    // Premultiplied ARGB filled with transparent, so the corners outside the rounded rectangle
    // keep zero alpha in the PNG.
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, size, size);
    // The hue steps 37 degrees per seed, e.g. seed 3 gives 111 at the start and 231 at the end, so
    // each of the 50 icons encodes to different bytes.
    gradient.setColorAt(0, QColor::fromHsv((seed * 37) % 360, 200, 230));
    gradient.setColorAt(1, QColor::fromHsv((seed * 37 + 120) % 360, 180, 120));
    painter.setBrush(gradient);
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(0, 0, size, size), size * 0.2, size * 0.2);
    painter.setBrush(QColor(255, 255, 255, 180));
    painter.drawEllipse(QPointF(size * 0.5, size * 0.45), size * 0.25, size * 0.25);
    painter.setPen(Qt::black);
    painter.drawText(QRectF(0, size * 0.7, size, size * 0.3), Qt::AlignCenter, QString::number(seed));
    painter.end();
    return image;
}

QByteArray png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "png");
    return bytes;
}

// Built once in main and reached through `g_environment`: a scratch folder under the benchmark
// root, one 128 px icon with its PNG bytes, and 50 distinct PNGs served over loopback HTTP.
struct Environment {
    Environment()
    {
        folder = BenchmarkFolders::root() / "images";
        fs::create_directory(folder);
        icon = makeIcon(128, 1);
        iconBytes = png(icon);
        for (int i = 0; i < 50; ++i)
            icons.push_back(png(makeIcon(128, i)).toStdString());
        server = std::make_unique<LoopbackHTTPServer>([this](const std::string& path) {
            // "/icons/<n>.png"
            auto number = std::stoi(path.substr(7));
            // `substr(7)` skips "/icons/" and `stoi` stops at ".png", so "/icons/12.png" serves
            // icon 12; the modulo keeps any number within the 50.
            return HTTPResponse { 200, { { "Content-Type", "image/png" } }, icons.at(static_cast<std::size_t>(number) % icons.size()) };
        });
    }
    ~Environment()
    {
        // The server is stopped before the folder is removed; the error_code overload keeps a
        // failed removal from throwing out of the destructor.
        server.reset();
        std::error_code error;
        fs::remove_all(folder, error);
    }

    fs::path folder;
    QImage icon;
    QByteArray iconBytes;
    std::vector<std::string> icons;
    std::unique_ptr<LoopbackHTTPServer> server;
};

// Null until main points it at the live Environment, which happens before any benchmark runs.
Environment* g_environment = nullptr;

// Microseconds per iteration, as a counter the ratio reporter reads.
void reportMicroseconds(benchmark::State& state)
{
    // With the iteration-invariant and invert flags the counter becomes elapsed seconds /
    // (iterations × 1e-6), i.e. microseconds per iteration: 1000 iterations in 0.5 s give 500.
    state.counters["us"] = benchmark::Counter(1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

std::shared_ptr<ImageCache> makeCache(const std::string& name)
{
    // Memory storage completes on the main queue, disk storage lives in the shared folder; the
    // distinct names keep each benchmark's disk entries apart.
    return std::make_shared<ImageCache>(std::make_unique<MemoryStorage>(MemoryStorageConfig {}, mainQueue()),
        DiskStorage::create({ .name = name, .directory = g_environment->folder }));
}

void pumpUntil(const bool& done)
{
    // Waits up to 5 ms per pass for events, so completions delivered on this thread can set `done`
    // without a busy spin.
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

void QImageReaderReadFile(benchmark::State& state)
{
    reportMicroseconds(state);
    // The baseline reads the very bytes the cache stores, from a plain file.
    auto path = g_environment->folder / "icon.png";
    QFile file(QString::fromStdString(path.string()));
    file.open(QIODevice::WriteOnly);
    file.write(g_environment->iconBytes);
    file.close();
    for (auto _ : state) {
        QImageReader reader(QString::fromStdString(path.string()));
        QImage image = reader.read();
        benchmark::DoNotOptimize(image);
    }
}

void DiskCacheHit(benchmark::State& state)
{
    reportMicroseconds(state);
    auto cache = makeCache("bench-disk");
    // Stored once; each iteration then reads, checks and decodes from disk at scale 1.
    cache->storeToDisk(g_environment->iconBytes, "http://127.0.0.1/icon.png", "");
    for (auto _ : state) {
        auto image = cache->retrieveImageInDiskCache("http://127.0.0.1/icon.png", "", *PNGCacheSerializer::shared(), 1, {});
        if (!image)
            state.SkipWithError("no disk hit");
        benchmark::DoNotOptimize(image);
    }
}

void DiskCacheHitRetrieval(benchmark::State& state)
{
    reportMicroseconds(state);
    auto cache = makeCache("bench-retrieval");
    auto url = *platform::foundation::URL::fromString("http://127.0.0.1:9/icon.png"); // never fetched: the disk has it
    cache->storeToDisk(g_environment->iconBytes, url.absoluteString(), "");
    LoadOptions options { Option::TargetCache { cache }, Option::ScaleFactor { 1 } };
    for (auto _ : state) {
        // Emptying the memory storage each time forces the manager to go to disk instead of
        // returning a memory hit.
        cache->memoryStorage().removeAll();
        bool done = false;
        bool hit = false;
        ImageManager::shared().retrieveImage(url, options, [&](RetrieveResult result) {
            hit = std::holds_alternative<RetrieveImageResult>(result);
            done = true;
        });
        // The result arrives through the main queue, so Qt events must be processed before `done`
        // can turn true.
        pumpUntil(done);
        if (!hit)
            state.SkipWithError("no disk hit");
    }
}

void SmoothScaled(benchmark::State& state)
{
    reportMicroseconds(state);
    // Both image benchmarks start from the same 256 px icon; 120 px is the 60 pt target at scale
    // 2.
    QImage icon = makeIcon(256, 3);
    for (auto _ : state) {
        QImage scaled = icon.scaled(120, 120, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        benchmark::DoNotOptimize(scaled);
    }
}

void RoundedIconProcessor(benchmark::State& state)
{
    reportMicroseconds(state);
    QImage icon = makeIcon(256, 3);
    RoundedIconImageProcessor processor("icon.png", { 60, 60 });
    for (auto _ : state) {
        auto processed = processor.process(ProcessItem(icon), { 2.0, {} });
        benchmark::DoNotOptimize(processed);
    }
}

std::string iconURL(int i)
{
    return g_environment->server->url("/icons/" + std::to_string(i) + ".png");
}

void FetchWithQNAM(benchmark::State& state)
{
    reportMicroseconds(state);
    QNetworkAccessManager manager;
    for (auto _ : state) {
        int finished = 0;
        bool done = false;
        // All 50 requests are started before pumping, so they run concurrently like the loader's
        // batch.
        for (int i = 0; i < 50; ++i) {
            auto* reply = manager.get(QNetworkRequest(QUrl(QString::fromStdString(iconURL(i)))));
            QObject::connect(reply, &QNetworkReply::finished, reply, [reply, &finished, &done] {
                benchmark::DoNotOptimize(reply->readAll());
                reply->deleteLater();
                // `done` turns true only when the 50th reply finishes.
                done = ++finished == 50;
            });
        }
        pumpUntil(done);
    }
}

void FetchThroughLoader(benchmark::State& state)
{
    reportMicroseconds(state);
    auto cache = makeCache("bench-fetch");
    // The loader uses the shared cache, so this one is installed for the run and the default
    // restored at the end.
    detail::setSharedImageCache(cache);
    std::vector<ImageLoadableRequest> requests;
    for (int i = 0; i < 50; ++i)
        requests.emplace_back(platform::foundation::URL::fromString(iconURL(i)), std::nullopt, Size {}, ImageLoadableHint::none());
    for (auto _ : state) {
        // Clearing both storages is kept out of the timing so each iteration fetches all 50 icons
        // over HTTP.
        state.PauseTiming();
        cache->memoryStorage().removeAll();
        cache->diskStorage()->removeAll();
        state.ResumeTiming();
        bool done = false;
        std::size_t loaded = 0;
        ImageResourceDownloader::loadImages(requests, [&](std::vector<Image> images) {
            loaded = images.size();
            done = true;
        });
        pumpUntil(done);
        // Fewer than 50 images means some fetch failed, which would make the timing meaningless.
        if (loaded != 50)
            state.SkipWithError("an icon did not load");
    }
    detail::setSharedImageCache(ImageCache::defaultCache());
}

} // namespace

// Real time, because much of the work runs on other threads or in the event loop.
BENCHMARK(QImageReaderReadFile)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(DiskCacheHit)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(DiskCacheHitRetrieval)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(SmoothScaled)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(RoundedIconProcessor)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(FetchWithQNAM)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FetchThroughLoader)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    BenchmarkFolders::enter();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    platform::dispatch::QtMainQueue queue;
    // The main queue must be set before Environment and before any cache is made, as `makeCache`
    // hands `mainQueue()` to memory storage.
    setMainQueue(&queue);
    Environment environment;
    g_environment = &environment;
    return runBenchmarksWithRatios(argc, argv, [](const RatioReporter& reporter, std::ostream& out) {
        reporter.printRatio(out, "DiskCacheHit", "QImageReaderReadFile", "us", "us", "<= 1.3x");
        // Printed without a target, beside the disk-hit ratio above.
        reporter.printRatio(out, "DiskCacheHitRetrieval", "QImageReaderReadFile", "us", "us", "");
        reporter.printRatio(out, "RoundedIconProcessor", "SmoothScaled", "us", "us", "<= 3x");
        reporter.printRatio(out, "FetchThroughLoader", "FetchWithQNAM", "us", "us", "<= 1.3x");
    });
}
