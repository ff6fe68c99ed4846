#include "BrivelExtension/tracking/AppTracker.h"

#include "BrivelExtension/Destination.h"
#include "BrivelExtension/tracking/detail/ObservedPublisher.h"

#include "logging/Logger.h"

namespace BrivelExtension {

using namespace platform::reactive;
using platform::workspace::WorkspaceNotification;

namespace {

const Destination& appTrackerTrace()
{
    static const auto logger = Tracewell::Logger::module()->subLogger("app-tracker", {}, true);
    static const Destination stream = outputStream(logger, Tracewell::LogLevel::verbose);
    return stream;
}

} // namespace

AppTracker::AppTracker(
    std::shared_ptr<SpotlightAppTracker> spotlightAppTracker, platform::workspace::Workspace workspace)
    : m_spotlightAppTracker(std::move(spotlightAppTracker))
    , m_workspace(std::move(workspace))
{
}

AnyPublisher<ApplicationInfo, Never> AppTracker::activeApplicationPublisher() const
{
    auto spotlight
        = AnyPublisher<SpotlightAppTracker::Output, SpotlightAppTracker::Failure>(m_spotlightAppTracker)
              .print("spotlight-tracker-running-app", appTrackerTrace())
              .map([](const SpotlightAppTracker::Output& application) {
                  return ApplicationInfo::fromRunningApplication(*application);
              })
              .print("spotlight-tracker-app-info", appTrackerTrace())
              .catchError(
                  [](const SpotlightAppTracker::Failure&) { return Empty<ApplicationInfo, Never>(); });

    auto activations = detail::ObservedPublisher<WorkspaceNotification>(
        [workspace = m_workspace](std::function<void(const WorkspaceNotification&)> send) {
            return std::make_shared<platform::workspace::Observation>(
                workspace.observeDidActivateApplication(std::move(send)));
        }).compactMap(&ApplicationInfo::fromActivationNotification);

    return spotlight.merge(activations)
        .print("activeApplicationPublisher", appTrackerTrace())
        .eraseToAnyPublisher();
}

} // namespace BrivelExtension
