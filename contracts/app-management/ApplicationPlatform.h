#pragma once

// ApplicationPlatform: the platform a catalogue application runs on, with the
// label the panel shows for it.
//
// Travels as an object with one member named after the case, whose value is
// an empty object: `desktop` is {"desktop":{}}. Decoding counts only members
// named after cases; any count but one fails with a type mismatch naming
// ApplicationPlatform, "Invalid number of keys found, expected one.".
//
//     label(ApplicationPlatform::web); // "Web"

#include "platform/foundation/JSONCoding.h"
#include "platform/foundation/TypeName.h"

#include <array>
#include <string>
#include <string_view>

namespace ApplicationManagementInterface {

enum class ApplicationPlatform {
    desktop,
    mobile,
    web,
};

constexpr auto codingCases(ApplicationPlatform)
{
    using platform::foundation::CodingCase;
    return std::array {
        CodingCase { ApplicationPlatform::desktop, "desktop" },
        CodingCase { ApplicationPlatform::mobile, "mobile" },
        CodingCase { ApplicationPlatform::web, "web" },
    };
}

// "Mac", "iOS", "Web".
std::string_view label(ApplicationPlatform platform);

} // namespace ApplicationManagementInterface

template<> struct platform::foundation::TypeName<ApplicationManagementInterface::ApplicationPlatform> {
    static std::string qualified() { return "ApplicationManagementInterface.ApplicationPlatform"; }
};

