/*
 * Fans backend reports out to observers. Each `WatchList` holds weak references to the watches
 * that observations own, so releasing an observation is enough to take it out of the list. The two
 * kinds of report use separate lists.
 */
#include "platform/workspace/Backend.h"

namespace platform::workspace {

Observation Backend::WatchList::add(dispatch::MainQueue& queue, ApplicationHandler handler)
{
    auto watch
        = std::make_shared<detail::Watch<std::shared_ptr<RunningApplication>>>(queue, std::move(handler));
    std::lock_guard lock(m_mutex);
    // Expired entries are pruned only here, so the list holds the live watches plus those released
    // since the last `add`.
    std::erase_if(m_watches, [](const auto& weak) { return weak.expired(); });
    m_watches.push_back(watch);
    return Observation(watch);
}

void Backend::WatchList::post(const std::shared_ptr<RunningApplication>& application)
{
    // Posted under the lock, so that reports from two threads reach every
    // watch in the same order.
    std::lock_guard lock(m_mutex);
    for (const auto& weak : m_watches)
        if (auto watch = weak.lock())
            watch->post(application);
}

std::vector<std::shared_ptr<RunningApplication>> Backend::runningApplicationsWithIdentifier(
    std::string_view bundleIdentifier)
{
    // Filters a copy of the full list, so the launch order from `runningApplications` is kept.
    auto all = runningApplications();
    std::erase_if(
        all, [&](const auto& application) { return application->bundleIdentifier() != bundleIdentifier; });
    return all;
}

Observation Backend::observeDidActivateApplication(dispatch::MainQueue& queue, ApplicationHandler handler)
{
    return m_didActivate.add(queue, std::move(handler));
}

Observation Backend::observeFrontmostApplication(dispatch::MainQueue& queue, ApplicationHandler handler)
{
    return m_frontmost.add(queue, std::move(handler));
}

void Backend::didActivateApplication(const std::shared_ptr<RunningApplication>& application)
{
    m_didActivate.post(application);
}

void Backend::frontmostApplicationChanged(const std::shared_ptr<RunningApplication>& application)
{
    m_frontmost.post(application);
}

} // namespace platform::workspace
