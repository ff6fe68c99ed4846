/*
 * Starts programs with posix_spawn and reports when they end. An open call either runs one
 * application with its arguments followed by the URLs, or runs the URL opener once per URL. Each
 * child gets the current environment with the configuration's overrides applied. Started children
 * are handed to the Reaper, whose single thread polls one process file descriptor per child plus
 * an eventfd; a readable descriptor is reaped with waitpid and its stored callback runs on that
 * thread. Destroying the Reaper stops the thread and closes the descriptors of children still
 * running, whose callbacks then never run.
 */
#include "platform/workspace/ProcessOpener.h"

#include "platform/workspace/RunningApplication.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The process's own environment, copied and edited by environmentWith for every child started.
extern char** environ;

namespace platform::workspace {

using foundation::Error;
using foundation::ErrorPointer;

namespace {

// Builds an Error in the workspace domain from the code, with the description stored under the
// localized-description key.
ErrorPointer workspaceError(WorkspaceErrorCode code, std::string description)
{
    return Error::make(Error(std::string(kWorkspaceErrorDomain), static_cast<std::int64_t>(code),
        { { std::string(foundation::NSLocalizedDescriptionKey), std::move(description) } }));
}

// Copies each NAME=VALUE entry of the current environment whose name has no override, then appends
// every override. For example, PATH=/bin with an override PATH=/usr/bin yields only PATH=/usr/bin,
// placed after the untouched entries.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& overrides)
{
    std::vector<std::string> result;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        // An entry without '=' gives npos here, so its whole text is taken as the name.
        auto name = text.substr(0, text.find('='));
        if (!overrides.contains(std::string(name)))
            result.emplace_back(text);
    }
    // Overrides come last, in map order, so each overridden name appears exactly once.
    for (const auto& [name, value] : overrides)
        result.push_back(name + "=" + value);
    return result;
}

// Builds the null-terminated char* array posix_spawn expects. The pointers point into `texts`,
// which must stay alive and unchanged until the spawn call returns; this is why spawn keeps both
// vectors as locals.
std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> result;
    for (auto& text : texts)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// Starts `argv[0]` (searched on PATH when `searchPath`) with `argv`; the pid
// or the errno it failed with.
struct Spawned {
    pid_t pid = -1;
    int error = 0;
};

Spawned spawn(std::vector<std::string> argv, std::vector<std::string> environment, bool searchPath)
{
    auto args = pointers(argv);
    auto envp = pointers(environment);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The program ignores SIGPIPE and may block signals on its threads;
    // neither should reach what it starts.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Without these flags, the default-signal set and the empty mask given above would be ignored.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    // Descriptors the program opened without close-on-exec (sockets of its
    // connections, log files) are not the started program's business.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Closes every descriptor numbered 3 and up in the child, so only standard input, output and
    // error are inherited.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    // posix_spawnp looks the name up on PATH, while posix_spawn uses it as a path exactly as
    // given.
    int result = searchPath ? posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), envp.data())
                            : posix_spawn(&pid, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns the error number rather than setting errno, so it is carried back in
    // Spawned for strerror.
    if (result != 0)
        return { -1, result };
    return { pid, 0 };
}

} // namespace

// Waits for the children, each through a process file descriptor, on one
// thread; an event descriptor wakes it for new children and for the stop.
class ProcessOpener::Reaper {
public:
    using OnExit = std::function<void(int status)>;

    // m_wake is declared before m_thread, so the eventfd exists before run starts polling it on
    // its first pass.
    Reaper()
        : m_wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
        , m_thread([this] { run(); })
    {
    }

    // The stop flag is set before waking, so run sees it once poll returns. Children still watched
    // are not waited for; only their descriptors are closed, and their callbacks are dropped
    // without running.
    ~Reaper()
    {
        m_stopping = true;
        wake();
        m_thread.join();
        ::close(m_wake);
        for (auto& [fd, child] : m_children)
            ::close(fd);
    }

    // False when the child cannot be watched; `onExit` is then never called.
    bool watch(pid_t pid, OnExit onExit)
    {
        // pidfd_open fails, for example, for a pid that no longer exists; otherwise the descriptor
        // becomes readable when the process ends.
        int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (fd < 0)
            return false;
        {
            std::lock_guard lock(m_mutex);
            m_children.emplace(fd, Child { pid, std::move(onExit) });
        }
        // Without this wake, the thread could stay blocked in a poll on the old set that lacks the
        // new descriptor.
        wake();
        return true;
    }

private:
    struct Child {
        pid_t pid;
        OnExit onExit;
    };

    // Adds 1 to the eventfd counter. A failed write is ignored, because poll only needs the
    // counter to be nonzero.
    void wake()
    {
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(m_wake, &one, sizeof one);
    }

    // Each pass rebuilds the poll set: the eventfd first, then every current child. It blocks
    // until something is readable, drains the eventfd, then handles each ready child.
    void run()
    {
        while (!m_stopping) {
            std::vector<pollfd> fds { { m_wake, POLLIN, 0 } };
            {
                std::lock_guard lock(m_mutex);
                for (const auto& [fd, child] : m_children)
                    fds.push_back({ fd, POLLIN, 0 });
            }
            // An interrupted poll just starts a new pass; any other failure ends the thread, and
            // no later child is reaped or reported.
            if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
                return;
            // Reading resets the eventfd counter to zero, so the next poll blocks again.
            if (fds[0].revents) {
                std::uint64_t count;
                [[maybe_unused]] auto read = ::read(m_wake, &count, sizeof count);
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (!fds[i].revents)
                    continue;
                Child child;
                {
                    std::lock_guard lock(m_mutex);
                    auto found = m_children.find(fds[i].fd);
                    // The callback is moved out under the lock and called after it is released, so
                    // it may call watch again without deadlocking.
                    child = std::move(found->second);
                    m_children.erase(found);
                }
                int status = 0;
                // Retries while interrupted by a signal; this both removes the zombie and yields
                // the status passed to the callback.
                while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) { }
                ::close(fds[i].fd);
                child.onExit(status);
            }
        }
    }

    const int m_wake;
    std::atomic<bool> m_stopping { false };
    std::mutex m_mutex;
    // Guarded by m_mutex; the reaper's thread alone removes entries.
    std::map<int, Child> m_children;
    std::thread m_thread;
};

// The reaper's thread starts here and lives exactly as long as the opener.
ProcessOpener::ProcessOpener(std::string urlOpener)
    : m_urlOpener(std::move(urlOpener))
    , m_reaper(std::make_unique<Reaper>())
{
}

ProcessOpener::~ProcessOpener() = default;

void ProcessOpener::open(std::vector<std::string> urls, std::optional<std::string> applicationPath,
    OpenConfiguration configuration, OpenCompletion completion)
{
    // Built once and shared by every child this call starts.
    auto environment = environmentWith(configuration.environment);

    if (applicationPath) {
        std::vector<std::string> argv { *applicationPath };
        argv.insert(argv.end(), configuration.arguments.begin(), configuration.arguments.end());
        argv.insert(argv.end(), urls.begin(), urls.end());
        // Passing false makes the path used as given, not looked up on PATH.
        Spawned spawned = spawn(std::move(argv), std::move(environment), false);
        if (spawned.pid < 0) {
            completion(nullptr,
                workspaceError(WorkspaceErrorCode::launchFailed,
                    "Cannot start " + *applicationPath + ": " + std::strerror(spawned.error)));
            return;
        }
        // The display name is the text after the last slash, so /usr/bin/editor gives editor; a
        // path with no slash is used whole.
        auto slash = applicationPath->rfind('/');
        auto application = std::make_shared<RunningApplication>(ApplicationDescription {
            .processIdentifier = spawned.pid,
            .localizedName
            = slash == std::string::npos ? *applicationPath : applicationPath->substr(slash + 1),
            .executablePath = applicationPath,
        });
        // Only a weak reference is captured, so the watch does not keep the application alive, and
        // the exit status is ignored. If watch returns false, the application is still returned
        // but this opener never marks it terminated.
        m_reaper->watch(spawned.pid, [weak = std::weak_ptr(application)](int) {
            if (auto running = weak.lock())
                running->markTerminated();
        });
        // Called on the calling thread right after the start, not when the program is ready.
        completion(application, nullptr);
        return;
    }

    // One opener per URL; the completion waits for all of them.
    struct Pending {
        std::mutex mutex;
        std::size_t left;
        ErrorPointer firstError;
        OpenCompletion completion;
    };
    auto pending = std::make_shared<Pending>();
    pending->left = urls.size();
    pending->completion = std::move(completion);
    // Records the first error and decrements left. The last call moves the completion out and
    // invokes it outside the lock, so it runs exactly once. For example, with three URLs where
    // only the second fails, the completion comes with whichever call is last and carries that
    // failure.
    auto finishOne = [pending](ErrorPointer error) {
        OpenCompletion done;
        {
            std::lock_guard lock(pending->mutex);
            if (error && !pending->firstError)
                pending->firstError = std::move(error);
            if (--pending->left > 0)
                return;
            done = std::move(pending->completion);
        }
        done(nullptr, pending->firstError);
    };
    // With no URLs, nothing would ever decrement left, so it is set to 1 and finished at once; the
    // completion then runs on this thread with no error.
    if (urls.empty()) {
        pending->left = 1;
        finishOne(nullptr);
        return;
    }
    for (const auto& url : urls) {
        // The URL is the single argument after the opener's name; the opener is looked up on PATH,
        // and the environment is copied for each child.
        Spawned spawned = spawn({ m_urlOpener, url }, environment, true);
        // A start failure counts as that URL finishing, so the completion still arrives once all
        // URLs are accounted for.
        if (spawned.pid < 0) {
            finishOne(workspaceError(WorkspaceErrorCode::launchFailed,
                "Cannot start " + m_urlOpener + ": " + std::strerror(spawned.error)));
            continue;
        }
        // Exit status 0 counts as success. Any other exit, or death by a signal (shown as -1 in
        // the message), fails with openFailed. Each callback holds a copy of finishOne and
        // therefore a share of Pending.
        bool watched = m_reaper->watch(spawned.pid, [finishOne, opener = m_urlOpener](int status) {
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
                finishOne(nullptr);
            else
                finishOne(workspaceError(WorkspaceErrorCode::openFailed,
                    opener + " ended with status "
                        + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1)));
        });
        // A child that cannot be watched counts as finished without error, so the completion is
        // not held back forever.
        if (!watched)
            finishOne(nullptr);
    }
}

} // namespace platform::workspace
