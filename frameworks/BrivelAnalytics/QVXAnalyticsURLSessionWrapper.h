#pragma once

// QVXAnalyticsURLSessionWrapper: the analytics tracker's hold on the URL
// session that would carry its events. It sends nothing (see
// QVXNetworkService.h); it only keeps the session for the tracker's life.

#include "frameworks/BrivelAnalytics/QVXNetworkService.h"

#include <memory>

namespace BrivelAnalytics {

class QVXAnalyticsURLSessionWrapper {
public:
    explicit QVXAnalyticsURLSessionWrapper(std::shared_ptr<URLSession> urlSession)
        : m_urlSession(std::move(urlSession))
    {
    }

    const std::shared_ptr<URLSession>& urlSession() const { return m_urlSession; }

private:
    std::shared_ptr<URLSession> m_urlSession;
};

} // namespace BrivelAnalytics
