/*
 * Queues analytics events on the caller's thread and stores them in batches on a worker thread
 * that starts at construction. trackEventWithParameters stamps each event with the application
 * name and the current date, then queues it. run takes the whole queue under the mutex and appends
 * it to storage with the lock released. flush compares a count of queued events with a count of
 * handled ones. The destructor sets the stop flag, and the worker stores whatever is still queued
 * before it is joined.
 */
#include "frameworks/BrivelAnalytics/QVXAnalyticsTracker.h"

#include "logging/Logger.h"
#include "platform/foundation/Error.h"

#include <vector>

namespace BrivelAnalytics {

std::unique_ptr<QVXAnalyticsTracker> QVXAnalyticsTracker::trackerWithApplicationName(std::string applicationName,
    std::shared_ptr<QVXUserDefaultsAnalyticsStorage> analyticsStorage, std::shared_ptr<QVXAnalyticsURLSessionWrapper> urlSession)
{
    return std::unique_ptr<QVXAnalyticsTracker>(
        new QVXAnalyticsTracker(std::move(applicationName), std::move(analyticsStorage), std::move(urlSession)));
}

QVXAnalyticsTracker::QVXAnalyticsTracker(std::string applicationName,
    std::shared_ptr<QVXUserDefaultsAnalyticsStorage> analyticsStorage, std::shared_ptr<QVXAnalyticsURLSessionWrapper> urlSession)
    : m_applicationName(std::move(applicationName))
    , m_analyticsStorage(std::move(analyticsStorage))
    , m_urlSession(std::move(urlSession))
    , m_thread([this] { run(); })
{
}

QVXAnalyticsTracker::~QVXAnalyticsTracker()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    // m_stopping is set under the lock, so the worker's wait predicate cannot miss it.
    m_changed.notify_all();
    m_thread.join();
}

void QVXAnalyticsTracker::trackEventWithParameters(std::map<std::string, std::string> parameters)
{
    QVXAnalyticsEvent event { m_applicationName, platform::foundation::Date::now(), std::move(parameters) };
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(event));
        ++m_queuedCount;
    }
    m_changed.notify_all();
}

void QVXAnalyticsTracker::flush()
{
    std::unique_lock lock(m_mutex);
    auto target = m_queuedCount;
    // Waits only for events queued before the call. For example, with 5 queued and 3 done, it
    // returns once the batch holding the last 2 has been handled. Events queued later are not
    // waited for.
    m_changed.wait(lock, [&] { return m_doneCount >= target; });
}

void QVXAnalyticsTracker::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
        // When stopping, any events still queued are stored first. The loop ends only once the
        // queue is empty.
        if (m_queue.empty())
            return; // stopping, and everything queued is stored
        std::vector<QVXAnalyticsEvent> batch(std::make_move_iterator(m_queue.begin()), std::make_move_iterator(m_queue.end()));
        m_queue.clear();
        // The lock is released during the storage write, so callers can keep queuing. Events
        // queued meanwhile go into the next batch.
        lock.unlock();
        try {
            m_analyticsStorage->append(batch);
        } catch (const platform::foundation::Error& error) {
            Tracewell::Logger::module()->log(Tracewell::LogLevel::error,
                "Analytics events dropped (" + std::to_string(batch.size()) + "): " + error.what());
        }
        lock.lock();
        // A batch that failed to store is counted as done as well, so flush still returns after a
        // failure.
        m_doneCount += batch.size();
        m_changed.notify_all();
    }
}

} // namespace BrivelAnalytics
