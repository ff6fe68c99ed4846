#pragma once

// MemoryStorage: decoded images kept in memory, bounded by their total cost
// in bytes (and optionally by count), each expiring a set time after it was
// stored. When a store goes over a bound, the least recently used images go
// first; an expired image is a miss and is dropped by the next clean.
//
// Time is the main queue's clock (virtual time in tests); a repeating timer
// on that queue removes expired images every `cleanInterval`.
// Every member is safe from any thread.
//
//     MemoryStorage storage({ .totalCostLimit = 50 << 20 }, mainQueue);
//     storage.store("key", image);
//     storage.value("key"); // the image until it expires or is evicted

#include "ImageDownloader/CachedImage.h"
#include "ImageDownloader/StorageExpiration.h"

#include "platform/dispatch/MainQueue.h"

#include <QImage>

#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace ImageDownloader {

struct MemoryStorageConfig {
    std::int64_t totalCostLimit = 100 * 1024 * 1024;
    std::int64_t countLimit = INT64_MAX;
    StorageExpiration expiration = StorageExpiration::seconds(300);
    std::chrono::nanoseconds cleanInterval = std::chrono::seconds(120);
    // Linux has no "application entered the background" moment; kept for
    // the configuration's sake, it changes nothing here.
    bool keepWhenEnteringBackground = false;
};

class MemoryStorage {
public:
    MemoryStorage(MemoryStorageConfig config, platform::dispatch::MainQueue& clock);
    ~MemoryStorage();
    MemoryStorage(const MemoryStorage&) = delete;
    MemoryStorage& operator=(const MemoryStorage&) = delete;

    const MemoryStorageConfig& config() const { return m_config; }

    // Stores `image`, with the encoded `data` it came from when given,
    // under `key` (its cost: the bytes of both), replacing what was there.
    // `expiration` overrides the configured one; an already expired
    // expiration stores nothing.
    void store(const std::string& key, const QImage& image, std::optional<StorageExpiration> expiration = std::nullopt,
        const QByteArray& data = {});
    // The image, unless absent or expired; a hit makes it the most recently used.
    std::optional<QImage> value(const std::string& key);
    // The same, with the bytes stored beside the image.
    std::optional<CachedImage> item(const std::string& key);
    bool isCached(const std::string& key);
    void remove(const std::string& key);
    void removeAll();
    void removeExpired();

    std::int64_t totalCost() const;
    std::size_t count() const;

private:
    struct Entry {
        std::string key;
        CachedImage item;
        std::int64_t cost;
        std::optional<platform::dispatch::TimePoint> expiry;
    };
    void evictLocked();

    const MemoryStorageConfig m_config;
    platform::dispatch::MainQueue& m_clock;
    mutable std::mutex m_mutex;
    std::list<Entry> m_entries; // guarded by m_mutex; most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> m_index; // guarded by m_mutex
    std::int64_t m_totalCost = 0; // guarded by m_mutex
    platform::dispatch::Timer m_cleanTimer;
};

} // namespace ImageDownloader
