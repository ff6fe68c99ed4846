/*
 * Implements the controller that carries the manager's requests to the panel. A show logs the
 * query's length and the result count, then asks the prompt manager about the result IDs for the
 * host. If the answer is no, it only enqueues a hide; if yes, it enqueues a block that updates the
 * main view model and then makes the window visible. Hides and repositions are also blocks on the
 * main queue. Each block holds the controller through `shared_from_this`, so the controller must
 * be owned by a `shared_ptr`, which `create` guarantees. The static handlers let the manager reach
 * the controller through a weak pointer.
 */
#include "BrivelExtension/panel/MainViewController.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/CharacterCount.h"

#include <sstream>

namespace BrivelExtension {

using Tracewell::LogLevel;

// Uses default stream formatting, so whole-number doubles print without decimals: a frame at 100,
// 50 sized 1200 by 800 gives "{{100, 50}, {1200, 800}}".
std::string describe(const CGRect& rect)
{
    std::ostringstream text;
    text << "{{" << rect.origin.x << ", " << rect.origin.y << "}, {" << rect.size.width << ", " << rect.size.height
         << "}}";
    return text.str();
}

// Calls `new` directly because the constructor is private and `make_shared` cannot reach it;
// shared ownership from the start is what `shared_from_this` and `weak_from_this` need later.
std::shared_ptr<MainViewController> MainViewController::create(std::shared_ptr<ExtensionMainViewModel> viewModel,
    std::shared_ptr<PanelWindow> window, platform::dispatch::MainQueue& queue, std::shared_ptr<Tracewell::Logger> logger)
{
    return std::shared_ptr<MainViewController>(
        new MainViewController(std::move(viewModel), std::move(window), queue, std::move(logger)));
}

MainViewController::MainViewController(std::shared_ptr<ExtensionMainViewModel> viewModel,
    std::shared_ptr<PanelWindow> window, platform::dispatch::MainQueue& queue, std::shared_ptr<Tracewell::Logger> logger)
    : m_viewModel(std::move(viewModel))
    , m_window(std::move(window))
    , m_queue(queue)
    , m_logger(std::move(logger))
{
}

// Maps fields one to one: `appID` to id, `ctaDescription` to title, `appName` to subtitle, and the
// icon URL's absolute string to `iconUrl`.
std::vector<SearchedApplicationViewModel> MainViewController::rows(const std::vector<Application>& applications)
{
    std::vector<SearchedApplicationViewModel> rows;
    rows.reserve(applications.size());
    for (const auto& application : applications)
        rows.push_back({ application.appID, application.navigationID, application.ctaDescription,
            application.appName, application.iconURL.absoluteString() });
    return rows;
}

void MainViewController::show(const std::string& query, const std::vector<Application>& applications,
    const std::shared_ptr<const TrackedApplication>& trackedApplication)
{
    // The query's length, not its text: the field can hold a whole address
    // with its tokens, and these lines end up in collected log files. Counted
    // in characters, as the manager's lines count it.
    m_logger->log(LogLevel::info,
        "MainViewController onWindowAction: show(query length: "
            + std::to_string(platform::foundation::characterCount(query))
            + ", applications: " + std::to_string(applications.size()) + ", trackedApplication: "
            + std::string(caseName(trackedApplication->bundleID())) + ")");
    // The IDs keep result order; the prompt rule judges this list together with the host.
    std::vector<std::int64_t> ids;
    for (const auto& application : applications)
        ids.push_back(application.appID);
    // `trackedApplication` must not be null, since it is dereferenced here and above without a
    // check.
    auto bundleID = trackedApplication->bundleID();
    // A refusal enqueues the hide directly, so it logs no "hide" line, and it is ordered after any
    // show block still waiting on the queue.
    if (!m_viewModel->promptManager().shouldShow(ids, bundleID))
        return enqueueHide();
    // Rows and query are copied into the block, so the caller's vectors may go away before it
    // runs. The model is updated before the window is shown, and until the block runs the model
    // keeps its previous content.
    m_queue.async([self = shared_from_this(), bundleID, rows = rows(applications), query] {
        self->m_viewModel->update(bundleID, rows, query);
        self->m_window->setIsVisible(true);
    });
}

// The log line is written at once, while the visibility change waits for its turn on the queue.
void MainViewController::hide()
{
    m_logger->log(LogLevel::info, "MainViewController onWindowAction: hide");
    enqueueHide();
}

// Changes only visibility; the view models keep the last show's rows, title and query.
void MainViewController::enqueueHide()
{
    m_queue.async([self = shared_from_this()] { self->m_window->setIsVisible(false); });
}

// Static, so `repositionHandler` can log a request even when no controller is left.
std::string MainViewController::repositionLine(const std::shared_ptr<const TrackedApplication>& application,
    const CGRect& applicationWindowFrame, const CGRect& searchFieldFrame)
{
    return "MainViewController onWindowShouldReposition: PositionInfo(application: "
        + std::string(caseName(application->bundleID())) + ", applicationWindowFrame: " + describe(applicationWindowFrame)
        + ", searchFieldFrame: " + describe(searchFieldFrame) + ")";
}

// Logs synchronously, then defers the actual placing to the queue.
void MainViewController::reposition(const std::shared_ptr<const TrackedApplication>& application,
    const CGRect& applicationWindowFrame, const CGRect& searchFieldFrame)
{
    m_logger->log(LogLevel::info, repositionLine(application, applicationWindowFrame, searchFieldFrame));
    place(application, applicationWindowFrame, searchFieldFrame);
}

// The host's rule runs inside the block and reads the window's frame at that moment, so it sees
// frames set by earlier blocks. The result is applied with display and animation both on.
void MainViewController::place(const std::shared_ptr<const TrackedApplication>& application,
    const CGRect& applicationWindowFrame, const CGRect& searchFieldFrame)
{
    m_queue.async([self = shared_from_this(), application, applicationWindowFrame, searchFieldFrame] {
        auto frame = application->extensionFrameCalculator()(applicationWindowFrame, searchFieldFrame, self->m_window->frame());
        self->m_window->setFrame(frame, true, true);
    });
}

// When the controller is gone, an action is dropped without a log line. Any action other than
// `Show` is handled as a hide.
std::function<void(const BrivelExtensionManager::WindowAction&)> MainViewController::windowActionHandler(
    std::weak_ptr<MainViewController> controller)
{
    return [controller = std::move(controller)](const BrivelExtensionManager::WindowAction& action) {
        auto self = controller.lock();
        if (!self)
            return;
        if (const auto* show = std::get_if<BrivelExtensionManager::Show>(&action))
            self->show(show->query, show->applications, show->trackedApplication);
        else
            self->hide();
    };
}

// The logger is held strongly and the controller weakly, so the request is logged before the
// controller is checked.
std::function<void(const BrivelExtensionManager::PositionInfo&)> MainViewController::repositionHandler(
    std::weak_ptr<MainViewController> controller, std::shared_ptr<Tracewell::Logger> logger)
{
    return [controller = std::move(controller), logger = std::move(logger)](
               const BrivelExtensionManager::PositionInfo& info) {
        logger->log(LogLevel::info, repositionLine(info.application, info.applicationWindowFrame, info.searchFieldFrame));
        if (auto self = controller.lock())
            self->place(info.application, info.applicationWindowFrame, info.searchFieldFrame);
    };
}

// Replaces whatever callbacks the manager held before.
void MainViewController::install(BrivelExtensionManager& manager)
{
    manager.onWindowAction = windowActionHandler(weak_from_this());
    manager.onWindowShouldReposition = repositionHandler(weak_from_this(), m_logger);
}

} // namespace BrivelExtension
