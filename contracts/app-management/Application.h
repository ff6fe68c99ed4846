#pragma once

// Application: one catalogue application, as the store's service describes
// it: the element of a search reply and the reply of a fetch.
//
// A value record whose JSON members equal its field names: all seven are
// written, and all seven are required when decoding (other members are
// ignored). "appID" and "navigationID" are JSON integers, "iconURL" the
// URL's absolute text, the platforms objects as ApplicationPlatform travels.
// A record that breaks any of that fails to decode, and with it the whole
// reply that holds it. It has no equality and is not a registered wire type:
// it travels only where the request names it.
//
// The identifier is taken as a number object and kept as its integer value:
//
//     Application app(Number(42.9), "Maps", "Find places", iconURL,
//         ApplicationPlatform::desktop, { ApplicationPlatform::desktop }, 7);
//     app.appID; // 42

#include "contracts/app-management/ApplicationPlatform.h"

#include "platform/foundation/JSONCoding.h"
#include "platform/foundation/Number.h"
#include "platform/foundation/URL.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace ApplicationManagementInterface {

struct Application {
    static constexpr std::string_view typeName = "ApplicationManagementInterface.Application";

    std::int64_t appID = 0;
    std::string appName;
    // The one-line call to action the panel shows as a row's title.
    std::string ctaDescription;
    platform::foundation::URL iconURL;
    ApplicationPlatform appPlatform = ApplicationPlatform::desktop;
    // May be empty; duplicates stay.
    std::vector<ApplicationPlatform> availablePlatforms;
    std::int64_t navigationID = 0;

    // For decoding; fills every field afterwards.
    Application() = default;
    // `appID` becomes the number's integer value, any fraction dropped.
    // Throws the number's error (`Number::kErrorDomain`) when no 64-bit
    // integer holds it: not a number, an infinity, beyond the range.
    Application(const platform::foundation::Number& appID, std::string appName, std::string ctaDescription,
        platform::foundation::URL iconURL, ApplicationPlatform appPlatform,
        std::vector<ApplicationPlatform> availablePlatforms, std::int64_t navigationID);

    static constexpr auto codingFields = std::tuple {
        platform::foundation::codingField("appID", &Application::appID),
        platform::foundation::codingField("appName", &Application::appName),
        platform::foundation::codingField("ctaDescription", &Application::ctaDescription),
        platform::foundation::codingField("iconURL", &Application::iconURL),
        platform::foundation::codingField("appPlatform", &Application::appPlatform),
        platform::foundation::codingField("availablePlatforms", &Application::availablePlatforms),
        platform::foundation::codingField("navigationID", &Application::navigationID),
    };
};

} // namespace ApplicationManagementInterface
