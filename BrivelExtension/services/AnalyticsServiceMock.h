#pragma once

// AnalyticsServiceMock: an analytics service that reports nothing, for
// running the panel without analytics.

#include "BrivelExtension/services/AnalyticsServiceProtocol.h"

namespace BrivelExtension {

class AnalyticsServiceMock final : public AnalyticsServiceProtocol {
public:
    void trackClickApp(const std::string&, std::int64_t) override { }
    void trackClickClose(const std::string&) override { }
    void trackClickLogo(const std::string&, const std::string&) override { }
};

} // namespace BrivelExtension
