/*
 * Forwards look-ups and observations to the backend, passing the main queue along with each
 * handler. Every open goes through openChecked, which rejects a malformed URL before the backend
 * sees it. It also wraps the completion so the completion always runs on the main queue.
 * Activation handlers receive the application wrapped in a notification named after the
 * activation.
 */
#include "platform/workspace/Workspace.h"

#include "platform/dispatch/MainQueue.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace platform::workspace {

using foundation::Error;

Workspace::Workspace(std::shared_ptr<Backend> backend, dispatch::MainQueue& queue)
    : m_backend(std::move(backend))
    , m_queue(queue)
{
}

std::vector<std::shared_ptr<RunningApplication>> Workspace::runningApplications() const
{
    return m_backend->runningApplications();
}

std::vector<std::shared_ptr<RunningApplication>> Workspace::runningApplications(
    std::string_view bundleIdentifier) const
{
    return m_backend->runningApplicationsWithIdentifier(bundleIdentifier);
}

// Scans the backend's full list instead of asking by pid, so only applications the backend counts
// as running are found.
std::shared_ptr<RunningApplication> Workspace::runningApplication(pid_t pid) const
{
    for (auto& application : m_backend->runningApplications())
        if (application->processIdentifier() == pid)
            return application;
    return nullptr;
}

std::shared_ptr<RunningApplication> Workspace::frontmostApplication() const
{
    return m_backend->frontmostApplication();
}

std::vector<Screen> Workspace::screens() const
{
    return m_backend->screens();
}

Observation Workspace::observeDidActivateApplication(
    std::function<void(const WorkspaceNotification&)> handler) const
{
    return m_backend->observeDidActivateApplication(
        m_queue, [handler = std::move(handler)](std::shared_ptr<RunningApplication> application) {
            handler(WorkspaceNotification {
                std::string(kDidActivateApplicationNotification), std::move(application) });
        });
}

Observation Workspace::observeFrontmostApplication(ObservingOptions options, ApplicationHandler handler) const
{
    // Watching before reading: a change in between is then reported after
    // the initial value instead of lost.
    auto observation = m_backend->observeFrontmostApplication(m_queue, handler);
    // The initial value is delivered synchronously on the calling thread, not through the main
    // queue.
    if (options == ObservingOptions::initialAndNewValues)
        handler(m_backend->frontmostApplication());
    return observation;
}

// Accepts text whose first character is a letter, followed up to the first colon only by letters,
// digits, '+', '-' or '.', and with no byte below 0x20 and no 0x7f anywhere. For example, "a+b:x"
// passes, while ":x", "1a:x", "-o" and "a b:x" fail; bytes above 0x7f are allowed.
bool isOpenableURL(std::string_view url)
{
    auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0])))
        return false;
    auto schemeCharacter = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    };
    if (!std::all_of(url.begin(), url.begin() + colon, schemeCharacter))
        return false;
    return std::none_of(url.begin(), url.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

void Workspace::openURL(std::string url, OpenCompletion completion) const
{
    openChecked({ std::move(url) }, std::nullopt, OpenConfiguration {}, std::move(completion));
}

void Workspace::open(std::vector<std::string> urls, std::string applicationPath,
    OpenConfiguration configuration, OpenCompletion completion) const
{
    openChecked(std::move(urls), std::move(applicationPath), std::move(configuration), std::move(completion));
}

void Workspace::openApplication(
    std::string applicationPath, OpenConfiguration configuration, OpenCompletion completion) const
{
    openChecked({}, std::move(applicationPath), std::move(configuration), std::move(completion));
}

void Workspace::openChecked(std::vector<std::string> urls, std::optional<std::string> applicationPath,
    OpenConfiguration configuration, OpenCompletion completion) const
{
    // Each completion from the backend is reposted to the main queue, with the application and
    // error captured by value. The queue is captured by reference, so it must outlive any pending
    // open.
    auto onMain = [&queue = m_queue, completion = std::move(completion)](
                      std::shared_ptr<RunningApplication> application, foundation::ErrorPointer error) {
        queue.async([completion, application = std::move(application), error = std::move(error)] {
            completion(application, error);
        });
    };
    // One unacceptable URL rejects the whole call: nothing is opened, and the error still comes
    // through the main queue.
    for (const auto& url : urls) {
        if (!isOpenableURL(url)) {
            // Its length, not the text: a link may carry what the user typed,
            // and error texts end up in logs.
            onMain(nullptr,
                Error::make(Error(std::string(kWorkspaceErrorDomain),
                    static_cast<std::int64_t>(WorkspaceErrorCode::invalidURL),
                    { { std::string(foundation::NSLocalizedDescriptionKey),
                        "Not a URL that can be opened (a text of " + std::to_string(url.size()) + " bytes)" } })));
            return;
        }
    }
    m_backend->open(std::move(urls), std::move(applicationPath), std::move(configuration), std::move(onMain));
}

} // namespace platform::workspace
