/*
 * Implements the desktop backend on Linux /proc. It turns the user's processes into
 * RunningApplication objects, keeping one per process life keyed by pid and start time. Each
 * object is watched through a pidfd on a dedicated thread so it can be marked terminated. The
 * frontmost application is whatever the active-window watch last reported; when that application
 * terminates, the frontmost is cleared and a change to none is reported. State holds every shared
 * piece under one mutex and can outlive the workspace when a watcher thread drops the last
 * reference; create must be used so that the callbacks' weak references work.
 */
#include "platform/workspace/desktop/DesktopWorkspace.h"

#include "platform/workspace/ProcessOpener.h"
#include "platform/workspace/desktop/detail/ActiveWindowWatch.h"
#include "platform/workspace/desktop/detail/ApplicationIdentity.h"

#include "platform/foundation/ProcessStatus.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <map>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace platform::workspace {

namespace {

// A pid alone can be reused, so the pid together with startTime identifies one process life. The
// parent and executable decide whether a process is a helper of the same program.
struct ProcessFacts {
    pid_t parent = 0;
    unsigned long long startTime = 0;
    std::string executable;
};

// What /proc says of `pid`; absent for a gone process or a kernel thread.
std::optional<ProcessFacts> processFacts(pid_t pid)
{
    const auto status = platform::foundation::processStatus(pid);
    if (!status)
        return std::nullopt;
    ProcessFacts facts;
    facts.parent = status->parent;
    facts.startTime = status->startTime;
    const std::string folder = "/proc/" + std::to_string(pid);
    std::error_code error;
    // A failed read, for example for a kernel thread, which has no executable, leaves the process
    // out.
    auto executable = std::filesystem::read_symlink(folder + "/exe", error);
    if (error)
        return std::nullopt;
    facts.executable = executable.string();
    // The kernel appends " (deleted)" to the target when the executable was removed or replaced.
    // Cutting those 10 characters turns "/usr/bin/x (deleted)" back into "/usr/bin/x".
    if (facts.executable.ends_with(" (deleted)"))
        facts.executable.resize(facts.executable.size() - 10);
    return facts;
}

// With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole path is returned.
std::string baseName(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

} // namespace

// Everything shared by the workspace and its callbacks, held through a shared_ptr so a watcher
// thread can hand its destruction to another thread.
class DesktopWorkspace::State {
public:
    State();
    ~State();

    struct Known {
        unsigned long long startTime;
        std::shared_ptr<RunningApplication> application;
    };

    std::shared_ptr<RunningApplication> application(pid_t pid, const ProcessFacts& facts);
    bool isWatcherThread() const { return std::this_thread::get_id() == m_thread.get_id(); }
    void watch(int pidfd, const std::shared_ptr<RunningApplication>& application);

    // Called on the watch thread after an application is marked terminated; create assigns it
    // under the mutex.
    std::function<void(const std::shared_ptr<RunningApplication>&)> onTerminated;

    std::mutex mutex;
    // Guarded by mutex.
    std::map<pid_t, Known> known;
    std::shared_ptr<RunningApplication> frontmost;
    std::function<std::vector<Screen>()> screensProvider;
    // Read once at construction and never changed, so it is read without the mutex.
    const std::map<std::string, detail::DesktopEntry> entries = detail::installedDesktopEntries();
    ProcessOpener opener;
    // Set once, before anything reads it.
    std::unique_ptr<detail::ActiveWindowWatch> activeWindow;

private:
    void run();

    int m_wake = -1;
    std::atomic<bool> m_stopping = false;
    // Guarded by mutex. Each process file descriptor and its application.
    std::vector<std::pair<int, std::weak_ptr<RunningApplication>>> m_watched;
    std::thread m_thread;
};

// The thread starts in the body, once every member it reads (the mutex, the list and the eventfd)
// is constructed.
DesktopWorkspace::State::State()
    : m_wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    m_thread = std::thread([this] { run(); });
}

// After the active-window watch is released, the thread is woken with the stop flag set and
// joined, and only then are its eventfd and the remaining pidfds closed. Applications still
// watched are not marked terminated.
DesktopWorkspace::State::~State()
{
    activeWindow.reset();
    m_stopping = true;
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = write(m_wake, &one, sizeof one);
    m_thread.join();
    close(m_wake);
    for (auto& [fd, application] : m_watched)
        close(fd);
}

// Takes ownership of pidfd; the wake makes run include it in its next poll.
void DesktopWorkspace::State::watch(int pidfd, const std::shared_ptr<RunningApplication>& application)
{
    {
        std::lock_guard lock(mutex);
        m_watched.emplace_back(pidfd, application);
    }
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = write(m_wake, &one, sizeof one);
}

// No waitpid is needed here, because these processes are not children; a readable pidfd only means
// the process ended. markTerminated and onTerminated run after the mutex is released, since
// onTerminated takes that mutex itself.
void DesktopWorkspace::State::run()
{
    while (!m_stopping) {
        std::vector<pollfd> fds { { m_wake, POLLIN, 0 } };
        {
            std::lock_guard lock(mutex);
            for (const auto& [fd, application] : m_watched)
                fds.push_back({ fd, POLLIN, 0 });
        }
        if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
            return;
        if (fds[0].revents & POLLIN) {
            std::uint64_t count;
            [[maybe_unused]] auto got = read(m_wake, &count, sizeof count);
        }
        std::vector<std::shared_ptr<RunningApplication>> ended;
        {
            std::lock_guard lock(mutex);
            for (std::size_t i = 1; i < fds.size(); ++i) {
                // POLLHUP and POLLERR count as ended too, so such a descriptor is dropped instead
                // of waking every pass.
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                auto found = std::find_if(
                    m_watched.begin(), m_watched.end(), [&](auto& w) { return w.first == fds[i].fd; });
                if (found == m_watched.end())
                    continue;
                // An application nobody holds any more is not reported, but its descriptor is
                // still closed and removed.
                if (auto application = found->second.lock())
                    ended.push_back(std::move(application));
                close(found->first);
                m_watched.erase(found);
            }
        }
        for (const auto& application : ended) {
            application->markTerminated();
            if (onTerminated)
                onTerminated(application);
        }
    }
}

// Returns the known object when pid and start time match; otherwise it describes the process
// afresh. If two threads race on a new pid, try_emplace keeps the first object, and the loser
// closes its pidfd and returns the winner's.
std::shared_ptr<RunningApplication> DesktopWorkspace::State::application(pid_t pid, const ProcessFacts& facts)
{
    {
        std::lock_guard lock(mutex);
        if (auto found = known.find(pid); found != known.end()) {
            if (found->second.startTime == facts.startTime)
                return found->second.application;
            known.erase(found); // the identifier was reused
        }
    }
    // Opened before the description is trusted: a process that ends from here
    // on is still reported, and one already gone is not described at all.
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0)
        return nullptr;
    // This second read, made after the pidfd exists, confirms the pid still names the same life. A
    // different start time means it was reused between the two reads.
    auto again = processFacts(pid);
    if (!again || again->startTime != facts.startTime) {
        close(pidfd);
        return nullptr;
    }
    std::string executableName = baseName(facts.executable);
    ApplicationDescription description;
    description.processIdentifier = pid;
    description.executablePath = facts.executable;
    description.bundleIdentifier = detail::bundleIdentifierFor(executableName, entries);
    // The localized name is the desktop entry's name for the executable when one exists and is not
    // empty; otherwise it is the executable's base name.
    if (auto entry = entries.find(executableName); entry != entries.end() && !entry->second.name.empty())
        description.localizedName = entry->second.name;
    else
        description.localizedName = executableName;
    auto made = std::make_shared<RunningApplication>(std::move(description));
    {
        std::lock_guard lock(mutex);
        auto [position, inserted] = known.try_emplace(pid, Known { facts.startTime, made });
        if (!inserted) {
            close(pidfd);
            return position->second.application; // another thread was first
        }
    }
    // Recorded before being watched; watch is called outside the lock because it takes the mutex
    // itself.
    watch(pidfd, made);
    return made;
}

DesktopWorkspace::DesktopWorkspace()
    : m_state(std::make_shared<State>())
{
}

DesktopWorkspace::~DesktopWorkspace()
{
    // Released by the last reference held while reporting a termination: the
    // watcher cannot wait for itself, so another thread ends it.
    if (m_state->isWatcherThread() || (m_state->activeWindow && m_state->activeWindow->isWatchThread()))
        std::thread([state = std::move(m_state)]() mutable { state.reset(); }).detach();
}

std::shared_ptr<DesktopWorkspace> DesktopWorkspace::create()
{
    std::shared_ptr<DesktopWorkspace> workspace(new DesktopWorkspace());
    // Set before any application is watched; the thread reads it only after
    // a watch was added under the mutex.
    std::weak_ptr<DesktopWorkspace> weak = workspace;
    // Holding the mutex while assigning orders this write before the watcher's reads, which happen
    // under the same mutex.
    std::lock_guard lock(workspace->m_state->mutex);
    // Holds the workspace weakly so the state's thread does not keep it alive; a termination after
    // the workspace is gone is ignored.
    workspace->m_state->onTerminated = [weak](const std::shared_ptr<RunningApplication>& application) {
        auto self = weak.lock();
        if (!self)
            return;
        bool wasFrontmost = false;
        {
            std::lock_guard lock(self->m_state->mutex);
            // The identifier may already name a new process.
            auto known = self->m_state->known.find(application->processIdentifier());
            // The pointer comparison leaves intact an entry already replaced by a newer process
            // with this pid.
            if (known != self->m_state->known.end() && known->second.application == application)
                self->m_state->known.erase(known);
            if (self->m_state->frontmost == application) {
                self->m_state->frontmost.reset();
                wasFrontmost = true;
            }
        }
        // Reported outside the lock, with none in front.
        if (wasFrontmost)
            self->frontmostApplicationChanged(nullptr);
    };
    return workspace;
}

std::shared_ptr<RunningApplication> DesktopWorkspace::application(pid_t pid)
{
    auto facts = processFacts(pid);
    return facts ? m_state->application(pid, *facts) : nullptr;
}

// Lists the current user's processes from /proc. A process whose parent, also listed, runs the
// same executable is dropped, so a program with helper processes appears once. The rest are
// returned oldest first.
std::vector<std::shared_ptr<RunningApplication>> DesktopWorkspace::runningApplications()
{
    struct Found {
        unsigned long long startTime;
        std::shared_ptr<RunningApplication> application;
    };
    std::vector<Found> found;
    std::map<pid_t, ProcessFacts> processes;
    const uid_t me = getuid();
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end;
         it.increment(error)) {
        pid_t pid = 0;
        const std::string name = it->path().filename().string();
        // Names such as "self" fail to parse and are skipped; pid 0 or below is skipped too.
        if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc() || pid <= 0)
            continue;
        struct stat owner;
        // The owner of the /proc entry gives the process's user; processes of other users are
        // skipped.
        if (stat(it->path().c_str(), &owner) != 0 || owner.st_uid != me)
            continue;
        if (auto facts = processFacts(pid))
            processes.emplace(pid, std::move(*facts));
    }
    for (const auto& [pid, facts] : processes) {
        auto parent = processes.find(facts.parent);
        // For example, a program at pid 100 with helpers 101 and 102 that run the same executable
        // and have parent 100 yields only pid 100.
        if (parent != processes.end() && parent->second.executable == facts.executable)
            continue;
        // An object that is already terminated is left out, because the process may have ended
        // since the scan.
        if (auto application = m_state->application(pid, facts); application && !application->isTerminated())
            found.push_back({ facts.startTime, std::move(application) });
    }
    // A stable sort keeps pid order among equal start times, since the map was walked in pid
    // order.
    std::stable_sort(
        found.begin(), found.end(), [](const Found& a, const Found& b) { return a.startTime < b.startTime; });
    std::vector<std::shared_ptr<RunningApplication>> result;
    for (auto& entry : found)
        result.push_back(std::move(entry.application));
    return result;
}

std::vector<std::shared_ptr<RunningApplication>> DesktopWorkspace::runningApplicationsWithIdentifier(
    std::string_view bundleIdentifier)
{
    // The program looks for an application of another desktop every two
    // seconds; through /proc that is a look at every process, and a watch
    // kept on each, for an answer known beforehand.
    if (!detail::isIdentifierOfSomeExecutable(bundleIdentifier, m_state->entries))
        return {};
    return Backend::runningApplicationsWithIdentifier(bundleIdentifier);
}

std::shared_ptr<RunningApplication> DesktopWorkspace::frontmostApplication()
{
    std::lock_guard lock(m_state->mutex);
    return m_state->frontmost;
}

// Ignores a pid that is gone or already ended. Otherwise it stores the application as frontmost,
// reports a frontmost change only when the object differs, and reports every activation, even of
// the application already in front. All reports happen outside the lock.
void DesktopWorkspace::reportActivation(pid_t pid)
{
    auto activated = application(pid);
    if (!activated || activated->isTerminated())
        return;
    bool changed = false;
    {
        std::lock_guard lock(m_state->mutex);
        changed = m_state->frontmost != activated;
        m_state->frontmost = activated;
    }
    if (changed)
        frontmostApplicationChanged(activated);
    didActivateApplication(activated);
}

// Returns false when the watch cannot be started. If a watch is already kept, a later successful
// start leaves that one in place, and the new watch is destroyed on return.
bool DesktopWorkspace::followActiveWindowProperty(const std::string& display)
{
    std::weak_ptr<DesktopWorkspace> weak = weak_from_this();
    auto watch = detail::ActiveWindowWatch::start(display, [weak](pid_t pid) {
        if (auto self = weak.lock())
            self->reportActivation(pid);
    });
    if (!watch)
        return false;
    std::lock_guard lock(m_state->mutex);
    if (m_state->activeWindow)
        return true; // already following; the new watch ends here
    m_state->activeWindow = std::move(watch);
    return true;
}

// The provider is copied under the lock and called outside it; with none set, the result is empty.
std::vector<Screen> DesktopWorkspace::screens()
{
    std::function<std::vector<Screen>()> provider;
    {
        std::lock_guard lock(m_state->mutex);
        provider = m_state->screensProvider;
    }
    return provider ? provider() : std::vector<Screen> {};
}

void DesktopWorkspace::setScreensProvider(std::function<std::vector<Screen>()> provider)
{
    std::lock_guard lock(m_state->mutex);
    m_state->screensProvider = std::move(provider);
}

// Completions come from the opener's own thread, not from the caller's.
void DesktopWorkspace::open(std::vector<std::string> urls, std::optional<std::string> applicationPath,
    OpenConfiguration configuration, OpenCompletion completion)
{
    m_state->opener.open(
        std::move(urls), std::move(applicationPath), std::move(configuration), std::move(completion));
}

} // namespace platform::workspace
