/*
 * Keeps images in a list ordered by use, most recent first, with a map from key to list position
 * so lookups, moves and erasures need no search. The list, map and running cost change together
 * under one mutex. Eviction drops from the back, and expiry is an optional deadline on the queue's
 * clock, checked on reads and swept by the timer.
 */
#include "ImageDownloader/MemoryStorage.h"

namespace ImageDownloader {

MemoryStorage::MemoryStorage(MemoryStorageConfig config, platform::dispatch::MainQueue& clock)
    : m_config(config)
    , m_clock(clock)
    , m_cleanTimer(clock.scheduleRepeatingTimer(config.cleanInterval, [this] { removeExpired(); }))
{
}

MemoryStorage::~MemoryStorage()
{
    // The timer's callback calls removeExpired on this, so it is stopped before the members go.
    m_cleanTimer.invalidate();
}

void MemoryStorage::store(const std::string& key, const QImage& image, std::optional<StorageExpiration> expiration,
    const QByteArray& data)
{
    auto effective = expiration.value_or(m_config.expiration);
    std::lock_guard lock(m_mutex);
    // The old entry goes before the checks below, so storing a null image or an expired expiration
    // removes what the key held.
    if (auto found = m_index.find(key); found != m_index.end()) {
        m_totalCost -= found->second->cost;
        m_entries.erase(found->second);
        m_index.erase(found);
    }
    if (effective.kind == StorageExpiration::Kind::expired || image.isNull())
        return;
    std::optional<platform::dispatch::TimePoint> expiry;
    if (effective.kind == StorageExpiration::Kind::seconds)
        expiry = platform::dispatch::deadlineAfter(m_clock.now(), effective.interval);
    // A 100×100 ARGB32 image (40,000 bytes) with 5,000 bytes of data costs 45,000.
    auto cost = static_cast<std::int64_t>(image.sizeInBytes()) + data.size();
    m_entries.push_front(Entry { key, { image, data }, cost, expiry });
    m_index[key] = m_entries.begin();
    m_totalCost += cost;
    evictLocked();
}

void MemoryStorage::evictLocked()
{
    // An entry whose cost alone passes the limit is dropped too, once all the others are gone.
    while (!m_entries.empty()
        && (m_totalCost > m_config.totalCostLimit || static_cast<std::int64_t>(m_entries.size()) > m_config.countLimit)) {
        auto& last = m_entries.back();
        m_totalCost -= last.cost;
        m_index.erase(last.key);
        m_entries.pop_back();
    }
}

std::optional<QImage> MemoryStorage::value(const std::string& key)
{
    if (auto found = item(key))
        return std::move(found->image);
    return std::nullopt;
}

std::optional<CachedImage> MemoryStorage::item(const std::string& key)
{
    std::lock_guard lock(m_mutex);
    auto found = m_index.find(key);
    if (found == m_index.end())
        return std::nullopt;
    auto entry = found->second;
    // An expired entry is removed by the read that finds it.
    if (entry->expiry && m_clock.now() >= *entry->expiry) {
        m_totalCost -= entry->cost;
        m_entries.erase(entry);
        m_index.erase(found);
        return std::nullopt;
    }
    // Moving the node keeps the map's iterator valid.
    m_entries.splice(m_entries.begin(), m_entries, entry);
    return entry->item;
}

bool MemoryStorage::isCached(const std::string& key)
{
    // Goes through value, so a hit also moves the image to the front.
    return value(key).has_value();
}

void MemoryStorage::remove(const std::string& key)
{
    std::lock_guard lock(m_mutex);
    if (auto found = m_index.find(key); found != m_index.end()) {
        m_totalCost -= found->second->cost;
        m_entries.erase(found->second);
        m_index.erase(found);
    }
}

void MemoryStorage::removeAll()
{
    std::lock_guard lock(m_mutex);
    m_entries.clear();
    m_index.clear();
    m_totalCost = 0;
}

void MemoryStorage::removeExpired()
{
    auto now = m_clock.now();
    std::lock_guard lock(m_mutex);
    for (auto entry = m_entries.begin(); entry != m_entries.end();) {
        if (entry->expiry && now >= *entry->expiry) {
            m_totalCost -= entry->cost;
            m_index.erase(entry->key);
            entry = m_entries.erase(entry);
        } else {
            ++entry;
        }
    }
}

std::int64_t MemoryStorage::totalCost() const
{
    std::lock_guard lock(m_mutex);
    return m_totalCost;
}

std::size_t MemoryStorage::count() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

} // namespace ImageDownloader
