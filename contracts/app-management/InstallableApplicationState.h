#pragma once

// InstallableApplicationState: where the installation of an application
// stands.
//
// Travels as an object with one member named after the case, whose value is
// an empty object ({"ready":{}}), under the same decoding rule as
// ApplicationPlatform.

#include "platform/foundation/JSONCoding.h"
#include "platform/foundation/TypeName.h"

#include <array>
#include <string>

namespace ApplicationManagementInterface {

enum class InstallableApplicationState {
    notInstalled,
    installing,
    ready,
    uninstalling,
};

constexpr auto codingCases(InstallableApplicationState)
{
    using platform::foundation::CodingCase;
    return std::array {
        CodingCase { InstallableApplicationState::notInstalled, "notInstalled" },
        CodingCase { InstallableApplicationState::installing, "installing" },
        CodingCase { InstallableApplicationState::ready, "ready" },
        CodingCase { InstallableApplicationState::uninstalling, "uninstalling" },
    };
}

} // namespace ApplicationManagementInterface

template<> struct platform::foundation::TypeName<ApplicationManagementInterface::InstallableApplicationState> {
    static std::string qualified() { return "ApplicationManagementInterface.InstallableApplicationState"; }
};

