#pragma once

// DiskStorage: encoded images kept in files of one directory, one file per
// cache key, bounded in total size. Writes are atomic (a temporary file in
// the same directory, then a rename), so a reader sees a whole entry or
// none; each file carries its payload's length, so an entry cut short from
// outside reads as a miss. When a store goes over the size limit the least
// recently used files go until the total is half the limit.
//
// Files are read and written on the calling thread; the image library calls
// it from its processing threads. Every member is safe from any thread.
//
//     auto storage = DiskStorage::create({ .name = "brivel", .sizeLimit = 150 << 20 });
//     storage->store("key", pngBytes);
//     storage->value("key"); // the bytes, or nothing

#include <QByteArray>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace ImageDownloader {

struct DiskStorageConfig {
    std::string name = "default";
    std::uint64_t sizeLimit = 150 * 1024 * 1024;
    // The folder that holds the storage's own folder; absent: the user's
    // cache directory ($XDG_CACHE_HOME, else ~/.cache) + "/brivel".
    std::optional<std::filesystem::path> directory;
};

class DiskStorage {
public:
    // Creates the storage's folder (mode 0700) when missing; throws a
    // `platform::foundation::Error` when it cannot.
    static std::unique_ptr<DiskStorage> create(DiskStorageConfig config);

    const DiskStorageConfig& config() const { return m_config; }
    const std::filesystem::path& directoryURL() const { return m_directory; }

    // Throws a `platform::foundation::Error` when the file cannot be written.
    void store(const std::string& key, const QByteArray& data);
    // The bytes stored under `key`; nothing when absent, unreadable or cut short.
    std::optional<QByteArray> value(const std::string& key);
    bool isCached(const std::string& key);
    void remove(const std::string& key);
    void removeAll();
    std::filesystem::path cacheFileURL(const std::string& key) const;
    std::uint64_t totalSize() const;

private:
    DiskStorage(DiskStorageConfig config, std::filesystem::path directory);
    void trimLocked();

    const DiskStorageConfig m_config;
    const std::filesystem::path m_directory;
    mutable std::mutex m_mutex;
    std::uint64_t m_totalSize = 0; // guarded by m_mutex
};

// The user's cache directory: $XDG_CACHE_HOME, else $HOME/.cache.
std::filesystem::path userCacheDirectory();

} // namespace ImageDownloader
