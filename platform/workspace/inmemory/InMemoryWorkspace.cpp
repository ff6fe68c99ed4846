/*
 * Implements the scriptable workspace. One mutex guards the running list, the frontmost
 * application, the screens, the recorded opens, the scripted open result and the opener, and each
 * getter returns a copy made under it. activate, terminate and postActivationWithoutApplication
 * also hold a report mutex for their whole run: they update state under the data mutex and make
 * report calls only after releasing it, so reports from concurrent scripts leave in call order.
 * Applications are found by pid with a linear search in launch order.
 */
#include "platform/workspace/inmemory/InMemoryWorkspace.h"

#include "platform/workspace/ProcessOpener.h"

#include <algorithm>
#include <utility>

namespace platform::workspace {

std::shared_ptr<InMemoryWorkspace> InMemoryWorkspace::create()
{
    // The constructor is private, which make_shared cannot reach, hence the plain new.
    return std::shared_ptr<InMemoryWorkspace>(new InMemoryWorkspace());
}

std::vector<std::shared_ptr<RunningApplication>> InMemoryWorkspace::runningApplications()
{
    std::lock_guard lock(m_mutex);
    return m_running;
}

std::shared_ptr<RunningApplication> InMemoryWorkspace::frontmostApplication()
{
    std::lock_guard lock(m_mutex);
    return m_frontmost;
}

std::vector<Screen> InMemoryWorkspace::screens()
{
    std::lock_guard lock(m_mutex);
    return m_screens;
}

void InMemoryWorkspace::open(std::vector<std::string> urls, std::optional<std::string> applicationPath,
    OpenConfiguration configuration, OpenCompletion completion)
{
    std::shared_ptr<ProcessOpener> opener;
    foundation::ErrorPointer error;
    {
        std::lock_guard lock(m_mutex);
        // Every open is recorded before it is answered, even when a real opener will handle it.
        m_openRequests.push_back({ urls, applicationPath, configuration });
        opener = m_opener;
        error = m_openResult;
    }
    // An opener takes precedence over the scripted error. It and the error were copied under the
    // lock and are used after it, so neither the opener's work nor completion runs under m_mutex.
    if (opener) {
        opener->open(
            std::move(urls), std::move(applicationPath), std::move(configuration), std::move(completion));
        return;
    }
    // An open without an application path and without a scripted error completes with null for
    // both, which callers see as success.
    if (error || !applicationPath) {
        completion(nullptr, error);
        return;
    }
    pid_t pid = 0;
    {
        std::lock_guard lock(m_mutex);
        // Taken under the lock so concurrent opens get distinct pids, 100000, 100001, and so on.
        // launch locks on its own, so this cannot share its lock block.
        pid = m_nextPid++;
    }
    completion(launch({ .processIdentifier = pid, .executablePath = applicationPath }), nullptr);
}

std::shared_ptr<RunningApplication> InMemoryWorkspace::launch(ApplicationDescription description)
{
    // There is no duplicate check: launching a pid twice lists both objects, and lookups find the
    // earlier one.
    auto application = std::make_shared<RunningApplication>(std::move(description));
    std::lock_guard lock(m_mutex);
    m_running.push_back(application);
    return application;
}

// The caller must hold m_mutex. Returns the first match in launch order, or end().
std::vector<std::shared_ptr<RunningApplication>>::iterator InMemoryWorkspace::findLocked(pid_t pid)
{
    return std::find_if(m_running.begin(), m_running.end(),
        [pid](const auto& running) { return running->processIdentifier() == pid; });
}

void InMemoryWorkspace::activate(pid_t pid)
{
    std::lock_guard report(m_reportMutex);
    std::shared_ptr<RunningApplication> application;
    bool changed = false;
    {
        std::lock_guard lock(m_mutex);
        auto found = findLocked(pid);
        if (found == m_running.end())
            return;
        application = *found;
        // Compared by pointer, so activating the frontmost application again reports an activation
        // without a frontmost change.
        changed = m_frontmost != application;
        m_frontmost = application;
    }
    if (changed)
        frontmostApplicationChanged(application);
    didActivateApplication(application);
}

void InMemoryWorkspace::postActivationWithoutApplication()
{
    std::lock_guard report(m_reportMutex);
    didActivateApplication(nullptr);
}

void InMemoryWorkspace::terminate(pid_t pid)
{
    std::lock_guard report(m_reportMutex);
    std::shared_ptr<RunningApplication> application;
    bool wasFrontmost = false;
    {
        std::lock_guard lock(m_mutex);
        auto found = findLocked(pid);
        // A pid that is unknown or already terminated returns here, so a second terminate reports
        // nothing.
        if (found == m_running.end())
            return;
        application = *found;
        m_running.erase(found);
        wasFrontmost = m_frontmost == application;
        if (wasFrontmost)
            m_frontmost = nullptr;
    }
    // Called after m_mutex is released, like the frontmost report after it.
    application->markTerminated();
    if (wasFrontmost)
        frontmostApplicationChanged(nullptr);
}

void InMemoryWorkspace::setScreens(std::vector<Screen> screens)
{
    std::lock_guard lock(m_mutex);
    m_screens = std::move(screens);
}

std::vector<OpenRequest> InMemoryWorkspace::openRequests() const
{
    std::lock_guard lock(m_mutex);
    return m_openRequests;
}

void InMemoryWorkspace::setOpenResult(foundation::ErrorPointer error)
{
    std::lock_guard lock(m_mutex);
    m_openResult = std::move(error);
}

void InMemoryWorkspace::setOpener(std::shared_ptr<ProcessOpener> opener)
{
    std::lock_guard lock(m_mutex);
    m_opener = std::move(opener);
}

} // namespace platform::workspace
