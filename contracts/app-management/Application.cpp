#include "contracts/app-management/Application.h"

#include <utility>

namespace ApplicationManagementInterface {

Application::Application(const platform::foundation::Number& appID, std::string appName, std::string ctaDescription,
    platform::foundation::URL iconURL, ApplicationPlatform appPlatform,
    std::vector<ApplicationPlatform> availablePlatforms, std::int64_t navigationID)
    : appID(appID.int64Value())
    , appName(std::move(appName))
    , ctaDescription(std::move(ctaDescription))
    , iconURL(std::move(iconURL))
    , appPlatform(appPlatform)
    , availablePlatforms(std::move(availablePlatforms))
    , navigationID(navigationID)
{
}

} // namespace ApplicationManagementInterface
