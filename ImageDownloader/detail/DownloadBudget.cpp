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

DownloadBudget::DownloadBudget(std::int64_t ceiling, std::int64_t bodyCap, std::function<void()> wake)
    : m_ceiling(std::max(ceiling, bodyCap))
    , m_bodyCap(bodyCap)
    , m_wake(std::move(wake))
{
}

void DownloadBudget::add(std::uint64_t id)
{
    m_byDownload.emplace(id, 0);
}

bool DownloadBudget::fits(std::uint64_t id, std::int64_t bytes) const
{
    std::int64_t keptForOldest = 0;
    if (auto oldest = m_byDownload.begin(); oldest != m_byDownload.end() && oldest->first != id)
        keptForOldest = std::max<std::int64_t>(0, m_bodyCap - oldest->second);
    return m_held + bytes + keptForOldest <= m_ceiling;
}

bool DownloadBudget::reserve(std::uint64_t id, std::int64_t bytes)
{
    auto mine = m_byDownload.find(id);
    if (mine == m_byDownload.end())
        return false;
    std::lock_guard lock(m_mutex);
    if (!fits(id, bytes))
        return false;
    m_held += bytes;
    m_peak = std::max(m_peak, m_held);
    mine->second += bytes;
    return true;
}

bool DownloadBudget::wouldFit(std::uint64_t id, std::int64_t bytes) const
{
    std::lock_guard lock(m_mutex);
    return fits(id, bytes);
}

std::int64_t DownloadBudget::heldBy(std::uint64_t id) const
{
    auto mine = m_byDownload.find(id);
    return mine == m_byDownload.end() ? 0 : mine->second;
}

void DownloadBudget::remove(std::uint64_t id)
{
    auto mine = m_byDownload.find(id);
    if (mine == m_byDownload.end())
        return;
    auto bytes = mine->second;
    m_byDownload.erase(mine);
    std::lock_guard lock(m_mutex);
    m_held -= bytes;
}

std::shared_ptr<HeldBytes> DownloadBudget::handOff(std::uint64_t id)
{
    auto bytes = heldBy(id);
    m_byDownload.erase(id);
    return std::make_shared<HeldBytes>(shared_from_this(), bytes);
}

void DownloadBudget::release(std::int64_t bytes)
{
    {
        std::lock_guard lock(m_mutex);
        m_held -= bytes;
    }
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
