/*
 * Holds the process-wide image cache that loads target: the default cache at first, then replaced
 * by setup with one built from this program's memory and disk settings. Also finds the module's
 * resource bundle once and reads its colours. The cache pointer and the bundle are allocated once
 * and never freed.
 */
#include "ImageDownloader/SharedImageCache.h"

#include "ImageDownloader/ImageDownloaderConfig.h"
#include "ImageDownloader/ModuleMainQueue.h"
#include "ImageDownloader/ResourceBundle.h"

#include "platform/foundation/Error.h"
#include "platform/foundation/RegularFile.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>
#include <mutex>

#include <dlfcn.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ImageDownloader {

namespace {

std::mutex g_cacheMutex;
std::shared_ptr<ImageCache>* g_cache = nullptr; // guarded by g_cacheMutex; lives for the process

} // namespace

std::shared_ptr<ImageCache> sharedImageCache()
{
    // The default cache is made outside the lock: it reads the main queue,
    // which may take its own lock.
    const auto& fallback = ImageCache::defaultCache();
    std::lock_guard lock(g_cacheMutex);
    // Only the first call copies the default cache in.
    if (!g_cache)
        g_cache = new std::shared_ptr<ImageCache>(fallback);
    return *g_cache;
}

void detail::setSharedImageCache(std::shared_ptr<ImageCache> cache)
{
    // Makes sure g_cache exists before it is written through.
    sharedImageCache(); // the default cache is made first, as on a first load
    std::lock_guard lock(g_cacheMutex);
    *g_cache = std::move(cache);
}

MemoryStorageConfig ImageDownloaderConfig::memoryStorageConfig()
{
    MemoryStorageConfig config;
    config.totalCostLimit = 52'428'800;
    config.countLimit = INT64_MAX;
    config.expiration = StorageExpiration::seconds(300);
    config.cleanInterval = std::chrono::seconds(60);
    config.keepWhenEnteringBackground = false;
    return config;
}

std::optional<fs::path> ImageDownloaderConfig::iconDirectory()
{
    fs::path data;
    // Only an absolute XDG_DATA_HOME counts; with it unset or relative and HOME at /home/u, the
    // result is /home/u/.local/share/Brivel/Default/BrivelIcons.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        data = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        data = fs::path(home) / ".local" / "share";
    else
        return std::nullopt;
    return data / "Brivel" / "Default" / "BrivelIcons";
}

DiskStorageConfig ImageDownloaderConfig::diskStorageConfig()
{
    DiskStorageConfig config;
    config.name = "brivel";
    config.sizeLimit = 157'286'400;
    config.directory = iconDirectory();
    return config;
}

void ImageDownloaderConfig::setup()
{
    // Made first; it reads the main queue, which can throw when no queue thread starts.
    auto memory = std::make_unique<MemoryStorage>(memoryStorageConfig(), mainQueue());
    std::unique_ptr<DiskStorage> disk;
    try {
        disk = DiskStorage::create(diskStorageConfig());
    } catch (const platform::foundation::Error&) {
        return; // the configuration step reports nothing; the current cache stays
    }
    detail::setSharedImageCache(std::make_shared<ImageCache>(std::move(memory), std::move(disk)));
}

std::optional<ResourceBundle> ResourceBundle::open(const fs::path& path)
{
    std::error_code error;
    // A missing path or a failed check gives no bundle; the error code keeps is_directory from
    // throwing.
    if (!fs::is_directory(path, error))
        return std::nullopt;
    ResourceBundle bundle;
    bundle.m_path = path;
    // A bundle without its colours (missing, or not a small plain file) has
    // none: callers fall back to their own.
    std::string json;
    try {
        json = platform::foundation::readRegularFile(path / "colors.json", kMaxColorsBytes).bytes;
    } catch (const platform::foundation::RegularFileError&) {
        return bundle;
    }
    // Text that is not a JSON object yields an empty object and so no colours; values that are not
    // valid colours are skipped.
    auto colors = QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
    for (auto entry = colors.begin(); entry != colors.end(); ++entry) {
        QColor color = QColor::fromString(entry.value().toString());
        if (color.isValid())
            bundle.m_colors[entry.key().toStdString()] = color;
    }
    return bundle;
}

std::optional<ResourceBundle> ResourceBundle::find(const std::vector<fs::path>& candidateFolders)
{
    for (const auto& folder : candidateFolders) {
        if (auto bundle = open(folder / kResourceBundleName))
            return bundle;
    }
    return std::nullopt;
}

std::optional<QColor> ResourceBundle::color(const std::string& name) const
{
    if (auto found = m_colors.find(name); found != m_colors.end())
        return found->second;
    return std::nullopt;
}

// Its address is a point inside this binary, for dladdr to name the file that holds it.
static void findBinaryOfThisCode() { }

const std::optional<ResourceBundle>& resourceBundle()
{
    // Runs once even with several threads calling.
    static const auto* bundle = [] {
        std::vector<fs::path> candidates;
        std::error_code error;
        auto executable = fs::read_symlink("/proc/self/exe", error);
        if (!error)
            candidates.push_back(executable.parent_path() / "Resources");
        Dl_info info {};
        if (dladdr(reinterpret_cast<void*>(&findBinaryOfThisCode), &info) && info.dli_fname)
            candidates.push_back(fs::absolute(info.dli_fname, error).parent_path() / "Resources");
        // When the link could not be read the path is empty and this candidate is left out.
        if (!executable.empty())
            candidates.push_back(executable.parent_path());
        return new std::optional<ResourceBundle>(ResourceBundle::find(candidates));
    }();
    return *bundle;
}

} // namespace ImageDownloader
