#pragma once

// ProgressInfo: how far the installation of one application has come.
//
// Travels as {"progressValue": number, "state": a state object,
// "appInstance": an AppInstance}; "appInstance" is written only when present
// and reads as absent when missing or null. Encoding a progress value that is
// not finite fails with the encoder's invalid-value error.
//
// Two records are equal when all three fields are (the progress values by
// floating-point equality), so tables of them compare member by member; the
// app-data entity relies on that to tell whether an update changed anything.
//
// It can travel inside an `AnyCodable` under the name
// "ApplicationManagementInterface.ProgressInfo"; it has no hashing, so its
// registration enters the type and its array type only:
//
//     ProgressInfo::registerType();
//     auto erased = ProgressInfo { 0.5, InstallableApplicationState::installing, std::nullopt }.erasedToAnyCodable();

#include "contracts/app-management/AppInstance.h"
#include "contracts/app-management/InstallableApplicationState.h"

#include "IPCCore/model/values/AnyCodable.h"

#include "platform/foundation/JSONCoding.h"

#include <optional>
#include <string_view>
#include <tuple>

namespace ApplicationManagementInterface {

struct ProgressInfo {
    static constexpr std::string_view typeName = "ApplicationManagementInterface.ProgressInfo";

    double progressValue = 0;
    InstallableApplicationState state = InstallableApplicationState::notInstalled;
    std::optional<AppInstance> appInstance;

    friend bool operator==(const ProgressInfo&, const ProgressInfo&) = default;

    static constexpr auto codingFields = std::tuple {
        platform::foundation::codingField("progressValue", &ProgressInfo::progressValue),
        platform::foundation::codingField("state", &ProgressInfo::state),
        platform::foundation::codingField("appInstance", &ProgressInfo::appInstance),
    };

    // `registerType()` (the platform's `register()`) and
    // `registerAnyCodable()` do the same: enter the type and its array type
    // into the type registry and log the registration line.
    IPCCORE_ANY_CODABLE_SUPPORT(ProgressInfo)
    static void registerAnyCodable() { IPCCore::AnyCodable::registerTypeIfNeeded<ProgressInfo>(); }
};

} // namespace ApplicationManagementInterface
