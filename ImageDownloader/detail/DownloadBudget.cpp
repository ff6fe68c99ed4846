/*
 * Shares a byte ceiling among downloads: each joins for a place and reserves bytes against it,
 * then either removes the place, dropping its bytes, or hands them to a HeldBytes whose
 * destruction returns them and calls the wake callback.
 */
#include "ImageDownloader/detail/DownloadBudget.h"

#include <algorithm>

namespace ImageDownloader::detail {

HeldBytes::HeldBytes(std::shared_ptr<DownloadBudget> budget, std::int64_t bytes)
    : m_budget(std::move(budget))
    , m_bytes(bytes)
{
}

HeldBytes::~HeldBytes()
{
    m_budget->release(m_bytes);
}

// Raised to at least bodyCap so one full body can always fit.
DownloadBudget::DownloadBudget(std::int64_t ceiling, std::int64_t bodyCap, std::function<void()> wake)
    : m_ceiling(std::max(ceiling, bodyCap))
    , m_bodyCap(bodyCap)
    , m_wake(std::move(wake))
{
}

std::uint64_t DownloadBudget::join()
{
    const auto place = m_nextPlace++;
    m_byPlace.emplace(place, 0);
    return place;
}

bool DownloadBudget::fits(std::uint64_t place, std::int64_t bytes) const
{
    // Room for the first place to reach bodyCap stays free for it. With ceiling 100, bodyCap 40
    // and the first place holding 10 of 10 held, another asking for 50 needs 10 + 50 + 30 = 90 and
    // fits; 61 would not.
    std::int64_t keptForFirst = 0;
    if (auto first = m_byPlace.begin(); first != m_byPlace.end() && first->first != place)
        keptForFirst = std::max<std::int64_t>(0, m_bodyCap - first->second);
    return m_held + bytes + keptForFirst <= m_ceiling;
}

bool DownloadBudget::reserve(std::uint64_t place, std::int64_t bytes)
{
    auto mine = m_byPlace.find(place);
    // A removed or handed-off place gets nothing.
    if (mine == m_byPlace.end())
        return false;
    std::lock_guard lock(m_mutex);
    if (!fits(place, bytes))
        return false;
    m_held += bytes;
    m_peak = std::max(m_peak, m_held);
    mine->second += bytes;
    return true;
}

bool DownloadBudget::wouldFit(std::uint64_t place, std::int64_t bytes) const
{
    std::lock_guard lock(m_mutex);
    return fits(place, bytes);
}

std::int64_t DownloadBudget::heldBy(std::uint64_t place) const
{
    auto mine = m_byPlace.find(place);
    return mine == m_byPlace.end() ? 0 : mine->second;
}

void DownloadBudget::remove(std::uint64_t place)
{
    auto mine = m_byPlace.find(place);
    if (mine == m_byPlace.end())
        return;
    auto bytes = mine->second;
    m_byPlace.erase(mine);
    std::lock_guard lock(m_mutex);
    m_held -= bytes;
}

std::shared_ptr<HeldBytes> DownloadBudget::handOff(std::uint64_t place)
{
    auto bytes = heldBy(place);
    m_byPlace.erase(place);
    // The bytes stay counted in m_held until the HeldBytes is destroyed.
    return std::make_shared<HeldBytes>(shared_from_this(), bytes);
}

void DownloadBudget::release(std::int64_t bytes)
{
    {
        std::lock_guard lock(m_mutex);
        m_held -= bytes;
    }
    // Called after the lock is freed, so the wake can call back into the budget without
    // deadlocking.
    if (m_wake)
        m_wake();
}

std::int64_t DownloadBudget::held() const
{
    std::lock_guard lock(m_mutex);
    return m_held;
}

std::int64_t DownloadBudget::peak() const
{
    std::lock_guard lock(m_mutex);
    return m_peak;
}

} // namespace ImageDownloader::detail
