#pragma once

// MainViewController: where search results reach the panel. It takes the
// manager's show, hide and reposition requests, applies the prompt rule to
// a show, turns the results into rows, and changes the panel's view models,
// visibility and frame in blocks on the main queue, so the last block
// enqueued wins.
//
//     auto controller = MainViewController::create(mainViewModel, window, queue, logger);
//     controller->install(*manager);
//
// Knows the panel's window only through `PanelWindow`, so its rules hold
// without a display. Main thread only.

#include "BrivelExtension/manager/BrivelExtensionManager.h"
#include "BrivelExtension/panel/PanelViewModels.h"
#include "BrivelExtension/hosts/TrackedApplication.h"

#include "contracts/app-management/Application.h"
#include "logging/Logger.h"
#include "platform/foundation/Geometry.h"

#include <memory>
#include <string>
#include <vector>

namespace platform::dispatch {
class MainQueue;
}

namespace BrivelExtension {

// The panel's window as the controller drives it. Frames are in the panel's
// screen coordinates (y upwards from the bottom of the primary screen).
class PanelWindow {
public:
    virtual ~PanelWindow() = default;
    virtual CGRect frame() const = 0;
    virtual void setFrame(const CGRect& frame, bool display, bool animate) = 0;
    virtual void setIsVisible(bool visible) = 0;
};

class MainViewController : public std::enable_shared_from_this<MainViewController> {
public:
    using Application = ApplicationManagementInterface::Application;

    static std::shared_ptr<MainViewController> create(std::shared_ptr<ExtensionMainViewModel> viewModel,
        std::shared_ptr<PanelWindow> window, platform::dispatch::MainQueue& queue,
        std::shared_ptr<Tracewell::Logger> logger);

    // Shows `applications` for `query` and the host, unless the prompt rule
    // refuses the list, which hides the panel.
    void show(const std::string& query, const std::vector<Application>& applications,
        const std::shared_ptr<const TrackedApplication>& trackedApplication);
    void hide();
    // Places the panel beside the host's field by the host's frame rule;
    // both frames are the accessibility ones (y downwards).
    void reposition(const std::shared_ptr<const TrackedApplication>& application, const CGRect& applicationWindowFrame,
        const CGRect& searchFieldFrame);

    // Makes the manager's window actions and reposition requests come here.
    // The callbacks hold the controller weakly; a reposition request is
    // logged even once the controller is gone.
    void install(BrivelExtensionManager& manager);
    static std::function<void(const BrivelExtensionManager::WindowAction&)> windowActionHandler(
        std::weak_ptr<MainViewController> controller);
    static std::function<void(const BrivelExtensionManager::PositionInfo&)> repositionHandler(
        std::weak_ptr<MainViewController> controller, std::shared_ptr<Tracewell::Logger> logger);

    // One row per result, in result order.
    static std::vector<SearchedApplicationViewModel> rows(const std::vector<Application>& applications);

    ExtensionMainViewModel& extensionMainViewModel() const { return *m_viewModel; }

private:
    MainViewController(std::shared_ptr<ExtensionMainViewModel> viewModel, std::shared_ptr<PanelWindow> window,
        platform::dispatch::MainQueue& queue, std::shared_ptr<Tracewell::Logger> logger);
    void enqueueHide();
    void place(const std::shared_ptr<const TrackedApplication>& application, const CGRect& applicationWindowFrame,
        const CGRect& searchFieldFrame);
    static std::string repositionLine(const std::shared_ptr<const TrackedApplication>& application,
        const CGRect& applicationWindowFrame, const CGRect& searchFieldFrame);

    const std::shared_ptr<ExtensionMainViewModel> m_viewModel;
    const std::shared_ptr<PanelWindow> m_window;
    platform::dispatch::MainQueue& m_queue;
    const std::shared_ptr<Tracewell::Logger> m_logger;
};

// The log text of a frame: "{{x, y}, {width, height}}".
std::string describe(const CGRect& rect);

} // namespace BrivelExtension
