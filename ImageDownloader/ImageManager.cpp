#include "ImageDownloader/ImageManager.h"

#include "ImageDownloader/ModuleMainQueue.h"
#include "ImageDownloader/detail/LocalFile.h"
#include "ImageDownloader/detail/NetworkSession.h"
#include "ImageDownloader/detail/RetrieveOperation.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <cstdlib>
#include <mutex>

namespace ImageDownloader {

using detail::RetrieveOperation;

struct ImageManager::Impl {
    explicit Impl(const Configuration& configuration)
        : network({ configuration.limits.maxBodyBytes, configuration.downloadTimeout, configuration.maximumRedirects })
    {
        pool.setMaxThreadCount(std::max(1, configuration.processingThreads));
        pool.setObjectName("ImageDownloader.processing");
    }
    // Downloads end first, so that no processing starts after the pool has
    // drained.
    ~Impl()
    {
        network.stop();
        pool.waitForDone();
    }

    void lookUpDiskOrDownload(const std::shared_ptr<RetrieveOperation>& operation);
    void download(const std::shared_ptr<RetrieveOperation>& operation);
    // `data` is a download's, or the unprocessed entry of the disk cache
    // (`from` disk), which is kept as it is.
    void process(const std::shared_ptr<RetrieveOperation>& operation, const QByteArray& data, CacheType from);
    void succeed(const std::shared_ptr<RetrieveOperation>& operation, CachedImage image, CacheType type);

    ImageLimits limits;
    QThreadPool pool;
    detail::NetworkSession network;
};

ImageManager::ImageManager(Configuration configuration)
    : m_configuration(configuration)
    , m_impl(std::make_unique<Impl>(configuration))
{
    m_impl->limits = configuration.limits;
}

ImageManager::ImageManager()
    : ImageManager(Configuration {})
{
}

ImageManager::~ImageManager() = default;

ImageManager& ImageManager::shared()
{
    // Never destroyed, so that callers during exit still find it; but its
    // network and processing threads use Qt's global state, so they stop
    // while that state is alive: in the application object's destructor,
    // which runs post routines first, or at exit for a process that never
    // destroys its application. At exit alone is too late when Qt's network
    // statics were made after this registration (they go first then).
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
    std::unique_ptr<Impl> impl;
    {
        std::lock_guard lock(shared().m_stopMutex);
        impl = std::move(shared().m_impl);
    }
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
    std::lock_guard lock(m_stopMutex);
    auto* impl = m_impl.get();
    if (!impl) {
        operation->finish(RetrieveError::request(RetrieveError::Reason::taskCancelled, url.absoluteString(),
            "the image manager has stopped"));
        return nullptr;
    }
    impl->pool.start([impl, operation] { impl->lookUpDiskOrDownload(operation); });
    return std::make_shared<DownloadTask>(operation);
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
    network.start(operation, [this, operation](std::variant<QByteArray, RetrieveError> outcome) {
        if (auto* error = std::get_if<RetrieveError>(&outcome)) {
            operation->finish(std::move(*error));
            return;
        }
        pool.start([this, operation, data = std::move(std::get<QByteArray>(outcome))] {
            process(operation, data, CacheType::none);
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
