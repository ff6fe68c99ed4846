/*
 * Builds the service's single URL session once, at construction.
 */
#include "frameworks/BrivelAnalytics/QVXNetworkService.h"

namespace BrivelAnalytics {

QVXNetworkService::QVXNetworkService()
    : m_urlSession(std::make_shared<URLSession>())
{
}

} // namespace BrivelAnalytics
