#pragma once

// QVXNetworkService: the store's network service, whose URL session would
// carry the analytics tracker's requests.
//
// No analytics service exists for this build, so the session carries
// nothing: it is a token that the tracker's URL-session wrapper holds, and
// nothing in BrivelAnalytics sends anything over the network. Events stay in
// the local store (QVXUserDefaultsAnalyticsStorage).
//
//     BrivelAnalytics::QVXNetworkService networkService;
//     auto wrapper = std::make_shared<BrivelAnalytics::QVXAnalyticsURLSessionWrapper>(networkService.urlSession());

#include <memory>

namespace BrivelAnalytics {

// A URL session that sends nothing.
class URLSession {
public:
    URLSession() = default;
    URLSession(const URLSession&) = delete;
    URLSession& operator=(const URLSession&) = delete;
};

class QVXNetworkService {
public:
    QVXNetworkService();

    // The service's one session, the same object on every call.
    const std::shared_ptr<URLSession>& urlSession() const { return m_urlSession; }

private:
    std::shared_ptr<URLSession> m_urlSession;
};

} // namespace BrivelAnalytics
