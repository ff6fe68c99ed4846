#pragma once

// AppInstance: an installed application: its catalogue identifier and where
// it is installed.
//
// Travels as {"appID": integer, "appURL": the URL's absolute text}, both
// required. Equal when both fields are.

#include "platform/foundation/JSONCoding.h"
#include "platform/foundation/URL.h"

#include <cstdint>
#include <string_view>
#include <tuple>

namespace ApplicationManagementInterface {

struct AppInstance {
    static constexpr std::string_view typeName = "ApplicationManagementInterface.AppInstance";

    std::int64_t appID = 0;
    platform::foundation::URL appURL;

    friend bool operator==(const AppInstance&, const AppInstance&) = default;

    static constexpr auto codingFields = std::tuple {
        platform::foundation::codingField("appID", &AppInstance::appID),
        platform::foundation::codingField("appURL", &AppInstance::appURL),
    };
};

} // namespace ApplicationManagementInterface
