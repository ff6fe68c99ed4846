#pragma once

// ApplicationPromptManagerProtocol: the two rules that limit when the panel
// shows. The turn-off rule: the user switches the feature off for a while
// (an hour from the close button, a day or a week from the menu), and the
// end of that period survives restarts. The prompt rule: a list of
// applications acted on (a row clicked) for a host is not shown to that host
// again within an hour.
//
// One instance is shared by the manager, which asks `isEnabled` at each host
// activation, the panel controller, which asks `shouldShow` before showing a
// list, and the panel's view models, which turn the feature off and mark
// lists. Every call comes from the main thread; none fails.
//
//     if (promptManager.shouldShow(ids, TrackedBundleID::chrome)) show(ids);
//     promptManager.turnOff(kTurnOffForOneDay);

#include "BrivelExtension/hosts/TrackedBundleID.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace BrivelExtension {

// The periods the panel turns the feature off for, in seconds.
inline constexpr double kTurnOffForOneHour = 3600;
inline constexpr double kTurnOffForOneDay = 86400;
inline constexpr double kTurnOffForOneWeek = 604800;

class ApplicationPromptManagerProtocol {
public:
    virtual ~ApplicationPromptManagerProtocol() = default;

    // Whether the feature is on now.
    virtual bool isEnabled() = 0;
    // Turns the feature off from now for `seconds`, replacing any earlier
    // period, longer or shorter; then runs the turn-off action.
    virtual void turnOff(double seconds) = 0;
    // The action run at every turn-off; replaces the one before.
    virtual void setOnTurnOffOptionSelectedAction(std::function<void()> action) = 0;
    // Whether `applicationIDs` may be shown to `bundleID` now. May forget the
    // host's record when the list differs from it.
    virtual bool shouldShow(const std::vector<std::int64_t>& applicationIDs, TrackedBundleID bundleID) = 0;
    // Records `applicationIDs` as acted on for `bundleID`, now.
    virtual void markShown(const std::vector<std::int64_t>& applicationIDs, TrackedBundleID bundleID) = 0;
};

} // namespace BrivelExtension
