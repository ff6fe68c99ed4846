#include "contracts/app-management/ApplicationPlatform.h"

#include <cstdlib>

namespace ApplicationManagementInterface {

std::string_view label(ApplicationPlatform platform)
{
    switch (platform) {
    case ApplicationPlatform::desktop:
        return "Mac";
    case ApplicationPlatform::mobile:
        return "iOS";
    case ApplicationPlatform::web:
        return "Web";
    }
    std::abort();
}

} // namespace ApplicationManagementInterface
