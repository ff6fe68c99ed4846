#include "ImageDownloader/ImageManager.h"

#include "ImageDownloader/ModuleMainQueue.h"
#include "ImageDownloader/detail/LocalFile.h"
#include "ImageDownloader/detail/NetworkSession.h"
#include "ImageDownloader/detail/RetrieveOperation.h"
#include "ImageDownloader/detail/ThreadStart.h"
#include "ImageDownloader/detail/WorkerPool.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdlib>
#include <mutex>

namespace ImageDownloader {

using detail::CannotStart;
using detail::RetrieveOperation;

namespace {
constexpr std::chrono::seconds kStopTimeout { 5 };
}

// What the manager's threads use. Its jobs hold it, and its downloads'
// completions hold it weakly, so that it lives as long as a thread still
// uses it: the manager may be released from one of them, or while one is
// held up.
struct ImageManager::Impl : std::enable_shared_from_this<Impl> {
    explicit Impl(const Configuration& configuration)
        : limits(configuration.limits)
        , network({ configuration.limits.maxBodyBytes, configuration.downloadTimeout,
              configuration.downloadTimeLimit, configuration.maximumRedirects,
              configuration.limits.maxBytesInFlight })
        , pool(configuration.processingThreads, "image-process", detail::startSystemThread)
    {
    }

    // Downloads end first, so that no processing starts after the pool has
    // stopped. One deadline for both: the wait is bounded.
    void stop()
    {
        const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
        network.stop(deadline);
        pool.stop(deadline);
    }

    // Runs `work` on a processing thread; false when it cannot, and
    // `operation` has failed with the reason.
    bool post(const std::shared_ptr<RetrieveOperation>& operation, std::function<void()> work);
    void lookUpDiskOrDownload(const std::shared_ptr<RetrieveOperation>& operation);
    void download(const std::shared_ptr<RetrieveOperation>& operation);
    // `data` is a download's, or the unprocessed entry of the disk cache
    // (`from` disk), which is kept as it is.
    void process(const std::shared_ptr<RetrieveOperation>& operation, const QByteArray& data, CacheType from);
    void succeed(const std::shared_ptr<RetrieveOperation>& operation, CachedImage image, CacheType type);

    const ImageLimits limits;
    detail::NetworkSession network;
    detail::WorkerPool pool;
};

ImageManager::ImageManager(Configuration configuration)
    : m_configuration(configuration)
    , m_impl(std::make_shared<Impl>(configuration))
{
}

ImageManager::ImageManager()
    : ImageManager(Configuration {})
{
}

ImageManager::~ImageManager()
{
    stop();
}

void ImageManager::stop()
{
    std::shared_ptr<Impl> impl;
    {
        std::lock_guard lock(m_stopMutex);
        impl = std::move(m_impl);
    }
    if (impl)
        impl->stop();
}

std::int64_t ImageManager::peakBytesInFlight() const
{
    std::lock_guard lock(m_stopMutex);
    return m_impl ? m_impl->network.peakBytesHeld() : 0;
}

ImageManager& ImageManager::shared()
{
    // Never destroyed, so that callers during exit still find it; but its
    // processing threads use Qt's global state (its image plug-ins, for
    // one), so they stop while that state is alive: in the application
    // object's destructor, which runs post routines first, or at exit for a
    // process that never destroys its application. At exit alone is too
    // late when Qt's statics were made after this registration (by the first
    // decoding, say): they go first then.
    static auto* instance = [] {
        // The module's queue first: without an application, making it
        // settles which thread Qt takes for its main thread, before this
        // one makes the manager's Qt objects.
        mainQueue();
        // Before the stop is registered: at exit, the threads stop first.
        detail::NetworkSession::initializeGlobalState();
        auto* manager = new ImageManager();
        qAddPostRoutine(stopShared);
        std::atexit(stopShared);
        return manager;
    }();
    return *instance;
}

void ImageManager::stopShared()
{
    shared().stop();
}

// The unprocessed entry keeps the delivered bytes as they are (the PNG
// serializer reads every format the library accepts), as the original that
// a processed load caches does: each later processing of the source starts
// from the bytes a download gives, and the result hands them on as its data.
static bool keepsDeliveredBytes(const ParsedLoadOptions& options)
{
    return options.processor->identifier().empty() && options.cacheSerializer == PNGCacheSerializer::shared();
}

static RetrieveImageResult makeResult(const RetrieveOperation& operation, CachedImage image, CacheType type)
{
    const auto& options = operation.options;
    return RetrieveImageResult { Image(std::move(image.image)), type, operation.key, operation.key,
        options.processor->identifier(), options.cacheSerializer,
        keepsDeliveredBytes(options) ? std::move(image.data) : QByteArray() };
}

static bool isLoadableScheme(const QUrl& url)
{
    auto scheme = url.scheme().toLower();
    if (scheme == "http" || scheme == "https")
        return !url.host().isEmpty();
    return scheme == "file";
}

std::shared_ptr<DownloadTask> ImageManager::retrieveImage(const platform::foundation::URL& url, const LoadOptions& options,
    Completion completion)
{
    QUrl qurl(QString::fromStdString(url.absoluteString()), QUrl::StrictMode);
    auto operation = std::make_shared<RetrieveOperation>(qurl, url.absoluteString(), ParsedLoadOptions(options),
        std::move(completion));
    // Made before anything can complete: when it cannot be, this throws
    // and the completion never runs.
    if (operation->options.callbackQueue != CallbackQueueKind::untouched)
        mainQueue();
    if (!qurl.isValid() || !isLoadableScheme(qurl)) {
        operation->finish(RetrieveError::request(RetrieveError::Reason::invalidURL, url.absoluteString(),
            "only http, https and file URLs are loaded"));
        return nullptr;
    }
    const auto& parsed = operation->options;
    if (auto item = parsed.targetCache->memoryStorage().item(cacheKey(operation->key, parsed.processor->identifier()))) {
        operation->finish(makeResult(*operation, std::move(*item), CacheType::memory));
        return nullptr;
    }
    std::shared_ptr<Impl> impl;
    {
        std::lock_guard lock(m_stopMutex);
        impl = m_impl;
    }
    if (!impl) {
        operation->refuse(CannotStart::stopped());
        return nullptr;
    }
    if (!impl->post(operation, [impl, operation] { impl->lookUpDiskOrDownload(operation); }))
        return nullptr;
    return std::make_shared<DownloadTask>(operation);
}

bool ImageManager::Impl::post(const std::shared_ptr<RetrieveOperation>& operation, std::function<void()> work)
{
    auto refusal
        = pool.start({ std::move(work), [operation] { operation->refuse(CannotStart::stopped()); } });
    if (refusal)
        operation->refuse(*refusal);
    return !refusal;
}

void ImageManager::Impl::succeed(const std::shared_ptr<RetrieveOperation>& operation, CachedImage image, CacheType type)
{
    operation->finish(makeResult(*operation, std::move(image), type));
}

void ImageManager::Impl::lookUpDiskOrDownload(const std::shared_ptr<RetrieveOperation>& operation)
{
    if (operation->isFinished())
        return;
    const auto& options = operation->options;
    auto& cache = *options.targetCache;
    auto identifier = options.processor->identifier();
    if (auto item = cache.retrieveItemInDiskCache(operation->key, identifier, *options.cacheSerializer,
            options.scaleFactor, limits)) {
        if (!keepsDeliveredBytes(options))
            item->data.clear();
        cache.memoryStorage().store(cacheKey(operation->key, identifier), item->image, options.memoryCacheExpiration,
            item->data);
        succeed(operation, std::move(*item), CacheType::disk);
        return;
    }
    // The unprocessed entry of the same source spares a download. Its bytes
    // go through the processor as a download's would, so that the image is
    // the same either way.
    if (auto* disk = cache.diskStorage(); disk && !identifier.empty()) {
        if (auto original = disk->value(cacheKey(operation->key, {}))) {
            process(operation, *original, CacheType::disk);
            return;
        }
    }
    download(operation);
}

void ImageManager::Impl::download(const std::shared_ptr<RetrieveOperation>& operation)
{
    // A local file is read here, on a processing thread, never on the
    // network thread that every download shares.
    if (operation->url.isLocalFile()) {
        auto outcome = detail::readLocalFile(operation->url, limits.maxBodyBytes);
        if (auto* error = std::get_if<RetrieveError>(&outcome))
            operation->finish(std::move(*error));
        else
            process(operation, std::get<QByteArray>(outcome), CacheType::none);
        return;
    }
    network.start(operation,
        [weak = weak_from_this(), operation](
            std::variant<detail::NetworkSession::Body, RetrieveError> outcome) {
            if (auto* error = std::get_if<RetrieveError>(&outcome)) {
                operation->finish(std::move(*error));
                return;
            }
            auto impl = weak.lock();
            if (!impl) {
                operation->refuse(CannotStart::stopped());
                return;
            }
            // The body stays counted against the downloads' ceiling until it has been processed.
            impl->post(operation,
                [impl, operation, body = std::move(std::get<detail::NetworkSession::Body>(outcome))] {
                    impl->process(operation, body.data, CacheType::none);
                });
        });
}

void ImageManager::Impl::process(const std::shared_ptr<RetrieveOperation>& operation, const QByteArray& data, CacheType from)
{
    if (operation->isFinished())
        return;
    if (auto failure = checkImageData(data, limits)) {
        if (from == CacheType::disk) {
            // A cached original that no longer passes is dropped and fetched again.
            operation->options.targetCache->removeImage(operation->key, {});
            download(operation);
            return;
        }
        auto reason = failure->kind == DecodeFailure::Kind::tooLarge ? RetrieveError::Reason::imageTooLarge
                                                                     : RetrieveError::Reason::processingFailed;
        operation->finish(RetrieveError::processing(reason, operation->key, failure->message));
        return;
    }
    const auto& options = operation->options;
    ProcessingContext context { options.scaleFactor, limits };
    auto image = options.processor->process(ProcessItem(data), context);
    if (!image) {
        operation->finish(RetrieveError::processing(RetrieveError::Reason::processingFailed, operation->key,
            "the image could not be decoded or processed"));
        return;
    }
    auto& cache = *options.targetCache;
    auto identifier = options.processor->identifier();
    bool isUnprocessed = identifier.empty();
    if (keepsDeliveredBytes(options)) {
        cache.memoryStorage().store(cacheKey(operation->key, identifier), *image, options.memoryCacheExpiration, data);
        cache.storeToDisk(data, operation->key, identifier);
    } else {
        cache.store(*image, operation->key, identifier, *options.cacheSerializer, true, options.memoryCacheExpiration);
    }
    if (options.cacheOriginalImage && !isUnprocessed && from == CacheType::none)
        cache.storeToDisk(data, operation->key, {});
    succeed(operation, CachedImage { std::move(*image), data }, from);
}

} // namespace ImageDownloader
