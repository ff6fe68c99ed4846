#pragma once

// AppTracker: which application the user works in, as the manager's one
// stream of ApplicationInfo values.
//
// The stream merges the Spotlight tracker's applications (until that tracker
// fails; its failure ends only its part, silently) with every activation the
// workspace reports (an activation that names no application is dropped).
// Values pass in arrival order; the stream never fails and never ends.
//
//     AppTracker tracker(spotlightTracker, workspace);
//     auto watch = tracker.activeApplicationPublisher().sink([](const ApplicationInfo& info) { ... });
//
// Everything on the main thread.

#include "BrivelExtension/tracking/ApplicationInfo.h"
#include "BrivelExtension/tracking/SpotlightAppTracker.h"

#include "platform/reactive/Publisher.h"
#include "platform/workspace/Workspace.h"

#include <memory>

namespace BrivelExtension {

class AppTracker {
public:
    AppTracker(
        std::shared_ptr<SpotlightAppTracker> spotlightAppTracker, platform::workspace::Workspace workspace);

    const std::shared_ptr<SpotlightAppTracker>& spotlightAppTracker() const noexcept
    {
        return m_spotlightAppTracker;
    }

    // A new pipeline on each call; the manager subscribes once.
    platform::reactive::AnyPublisher<ApplicationInfo, platform::reactive::Never>
    activeApplicationPublisher() const;

private:
    std::shared_ptr<SpotlightAppTracker> m_spotlightAppTracker;
    platform::workspace::Workspace m_workspace;
};

} // namespace BrivelExtension
