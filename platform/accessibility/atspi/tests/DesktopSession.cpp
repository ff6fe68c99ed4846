/*
 * Starts a throwaway desktop for live accessibility tests: a private session D-Bus daemon, an Xvfb
 * display, the AT-SPI bus launcher and registry, all rooted in a temporary folder that replaces
 * HOME, the XDG folders and TMPDIR. shared() starts it at most once per process and caches either
 * the session or the reason it could not start. start() sets the environment on this process so
 * that every child inherits it, and brings the servers up in dependency order. Each child goes
 * through launch(), which puts it in its own process group, records its pid and sends its output
 * to a log file in the folder; wait(), stop() and the destructor reap those pids and kill their
 * groups.
 */
#include "DesktopSession.h"

#include <sdbus-c++/sdbus-c++.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace platform::accessibility::testing {

namespace {

// How long each of the desktop's servers may take to come up: on a loaded
// two-core machine Xvfb alone takes up to 15 seconds. Only a server that
// never answers waits this long.
constexpr auto kStartTimeout = std::chrono::seconds(60);

// The pointers refer into the strings of argv, so the result is valid only while argv lives
// unchanged; the trailing null is the terminator execve needs.
std::vector<char*> argvOf(const std::vector<std::string>& argv)
{
    std::vector<char*> result;
    for (const auto& argument : argv)
        result.push_back(const_cast<char*>(argument.c_str()));
    result.push_back(nullptr);
    return result;
}

// Any sdbus error counts as not owned, so a caller polling with waitUntil keeps trying while a bus
// is still coming up.
bool nameHasOwner(sdbus::IConnection& connection, const std::string& name)
{
    try {
        auto proxy = sdbus::createProxy(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
        bool owned = false;
        proxy->callMethod("NameHasOwner")
            .onInterface("org.freedesktop.DBus")
            .withArguments(name)
            .storeResultsTo(owned);
        return owned;
    } catch (const sdbus::Error&) {
        return false;
    }
}

} // namespace

bool isExecutable(const std::string& path)
{
    return access(path.c_str(), X_OK) == 0;
}

// An unset PATH falls back to "/usr/bin:/bin", and empty entries are skipped rather than read as
// the current folder. For "/a:", the loop first tries "/a", then start becomes 3, which equals the
// size, so the empty tail is skipped and the missing colon ends the loop.
std::optional<std::string> findInPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        std::size_t colon = folders.find(':', start);
        std::string folder
            = folders.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!folder.empty() && isExecutable(folder + "/" + name))
            return folder + "/" + name;
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    return std::nullopt;
}

// The pump runs before every check so the condition sees fresh events, and the condition is
// checked at least once even with a zero timeout. The loop can pass the deadline by one pump, one
// check and the 20 ms sleep.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
    const std::function<void()>& pump)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (pump)
            pump();
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The function-local statics are initialized once, even across threads. A failed start is never
// retried: every later call gets the same null pointer and the first failure's message. The reset
// destroys the partly started session, whose destructor stops whatever it had launched.
DesktopSession* DesktopSession::shared(std::string& whyNot)
{
    static std::string failure;
    static std::unique_ptr<DesktopSession> session = [] {
        std::unique_ptr<DesktopSession> started(new DesktopSession());
        if (!started->start(failure))
            started.reset();
        return started;
    }();
    whyNot = failure;
    return session.get();
}

pid_t DesktopSession::launch(
    const std::vector<std::string>& argv, const std::string& logName, int input, int extra, int extraAs)
{
    // fork and exec rather than posix_spawn, for the parent-death signal: a
    // test process that dies (a sanitizer halting it) takes its desktop along.
    std::string log = m_directory + "/" + logName + ".log";
    // The argument array is built before fork because the child may not allocate between fork and
    // exec.
    auto arguments = argvOf(argv);
    // Both descriptors are close-on-exec, so they reach the child only through the dup2 calls. The
    // log is opened for appending, so launches that share a log name add to one file.
    int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (logFd < 0 || nullFd < 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(input >= 0 ? input : nullFd, 0);
        dup2(logFd, 1);
        dup2(logFd, 2);
        if (extra >= 0 && extra != extraAs)
            dup2(extra, extraAs);
        else if (extra >= 0)
            fcntl(extra, F_SETFD, 0); // dup2 onto itself would keep close-on-exec
        execve(arguments[0], arguments.data(), environ);
        // _exit rather than exit, so a failed exec does not run the parent's exit handlers in the
        // child; 127 is the status it reports.
        _exit(127);
    }
    close(logFd);
    close(nullFd);
    if (pid < 0)
        return -1;
    // Only recorded pids can be waited for or stopped, and the destructor stops each one still
    // recorded.
    m_processes.push_back(pid);
    return pid;
}

// When input is given, the child reads stdin from a pipe and the caller receives the write end,
// which it then owns. The parent's copy of the read end is closed, so the child sees end of input
// once the caller closes its end.
pid_t DesktopSession::spawn(const std::vector<std::string>& argv, const std::string& logName, int* input)
{
    if (!input)
        return launch(argv, logName, -1, -1, -1);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = launch(argv, logName, fds[0], -1, -1);
    close(fds[0]);
    if (pid < 0)
        close(fds[1]);
    else
        *input = fds[1];
    return pid;
}

// The pipe's write end appears in the child as childFd, and the first line the child writes there
// is read into firstLine. The log name is the basename of argv[0]: for "/usr/bin/Xvfb" it is
// "Xvfb"; without a slash, rfind gives npos and npos + 1 wraps to 0, so the whole name is used.
// The pid is returned even if nothing arrives, so callers test firstLine for emptiness.
pid_t DesktopSession::spawnReading(const std::vector<std::string>& argv, int childFd, std::string& firstLine)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = launch(argv, argv[0].substr(argv[0].rfind('/') + 1), -1, fds[1], childFd);
    // Without this close the parent would keep the pipe open itself, and a child that exits would
    // never produce end of file here.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return -1;
    }
    auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    char c;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd readable { fds[0], POLLIN, 0 };
        // The 100 ms poll lets the deadline be rechecked when the child writes nothing.
        if (poll(&readable, 1, 100) <= 0)
            continue;
        // End of file, a read error or the newline ends the line; a partial line stays in
        // firstLine.
        if (read(fds[0], &c, 1) != 1 || c == '\n')
            break;
        firstLine += c;
    }
    close(fds[0]);
    return pid;
}

int DesktopSession::run(const std::vector<std::string>& argv, const std::string& logName)
{
    pid_t pid = launch(argv, logName, -1, -1, -1);
    return pid < 0 ? -1 : wait(pid);
}

// Only recorded, unreaped pids can be waited for. After 10 seconds the child's group is stopped
// instead. The result is the exit status (0 to 255), or -1 for an unknown pid, a timeout or a
// death by signal.
int DesktopSession::wait(pid_t pid)
{
    if (std::find(m_processes.begin(), m_processes.end(), pid) == m_processes.end())
        return -1;
    int status = 0;
    bool ended = waitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(10));
    if (!ended) {
        stop(pid);
        return -1;
    }
    m_processes.erase(std::find(m_processes.begin(), m_processes.end(), pid));
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::optional<std::string> DesktopSession::output(const std::vector<std::string>& argv)
{
    // A fresh log name for each call keeps earlier output out of the appended log. The log holds
    // stderr as well as stdout, and it is removed once read.
    static int runs = 0;
    const std::string logName = "output-" + std::to_string(++runs);
    int status = run(argv, logName);
    std::string written = log(logName);
    std::filesystem::remove(m_directory + "/" + logName + ".log");
    if (status != 0)
        return std::nullopt;
    return written;
}

void DesktopSession::stop(pid_t pid)
{
    auto found = std::find(m_processes.begin(), m_processes.end(), pid);
    if (found == m_processes.end())
        return;
    m_processes.erase(found);
    // The whole group: launchers start helpers of their own. The leader is
    // reaped only after the last kill: until then its process id, which is
    // the group's id, cannot be given to another process, so no kill here
    // can reach a group that is not ours.
    kill(-pid, SIGTERM);
    // Waits up to about 2 seconds (100 tries of 20 ms) for the leader to end after SIGTERM.
    // WNOWAIT leaves the leader unreaped, so its id stays reserved for the group; a waitid error
    // also ends the wait.
    for (int tries = 0; tries < 100; ++tries) {
        siginfo_t ended {};
        if (waitid(P_PID, pid, &ended, WEXITED | WNOHANG | WNOWAIT) != 0 || ended.si_pid == pid)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(-pid, SIGKILL); // what the leader left behind, or the leader itself
    // A blocking reap, which also releases the group id.
    waitpid(pid, nullptr, 0);
}

std::string DesktopSession::log(const std::string& logName) const
{
    std::ifstream file(m_directory + "/" + logName + ".log");
    // A missing log gives an empty string.
    return std::string(std::istreambuf_iterator<char>(file), {});
}

DesktopSession::~DesktopSession()
{
    // Stopping from the back ends children in reverse launch order: the registry first and the
    // session bus last.
    while (!m_processes.empty())
        stop(m_processes.back());
    if (!m_directory.empty())
        std::filesystem::remove_all(m_directory);
}

bool DesktopSession::start(std::string& whyNot)
{
    const std::string launcher = "/usr/libexec/at-spi-bus-launcher";
    const std::string registry = "/usr/libexec/at-spi2-registryd";
    auto xvfb = findInPath("Xvfb");
    auto daemon = findInPath("dbus-daemon");
    // All four programs are checked before anything is created, so a missing one leaves nothing
    // behind.
    if (!xvfb || !daemon || !isExecutable(launcher) || !isExecutable(registry)) {
        whyNot = "needs Xvfb, dbus-daemon and at-spi2-core (" + launcher + ", " + registry + ")";
        return false;
    }
    // Under TMPDIR: a benchmark that runs in a folder of its own keeps the
    // session in it.
    std::error_code noTemporary;
    // mkdtemp replaces the Xs in place, which is why the pattern is passed as writable data.
    std::string pattern = (std::filesystem::temp_directory_path(noTemporary) / "atspi-test-XXXXXX").string();
    if (noTemporary || !mkdtemp(pattern.data())) {
        whyNot = "cannot make a temporary folder";
        return false;
    }
    m_directory = pattern;
    for (const char* folder : { "/home", "/home/.config", "/home/.local/share", "/home/.cache", "/run", "/tmp" })
        mkdir((m_directory + folder).c_str(), 0700);
    // setenv changes this process's environment, which launch() hands to every child through
    // environ.
    setenv("HOME", (m_directory + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (m_directory + "/home/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (m_directory + "/home/.local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (m_directory + "/home/.cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (m_directory + "/run").c_str(), 1);
    // The browser's scratch folders, which its killed helpers leave behind.
    setenv("TMPDIR", (m_directory + "/tmp").c_str(), 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    // Removed so that children do not inherit the host's accessibility bus or Wayland display in
    // place of this session's.
    unsetenv("AT_SPI_BUS_ADDRESS");
    unsetenv("WAYLAND_DISPLAY");

    std::string address;
    // dbus-daemon writes its address to descriptor 3, which spawnReading reads as the first line.
    spawnReading({ *daemon, "--session", "--nofork", "--print-address=3" }, 3, address);
    if (address.empty()) {
        whyNot = "the session bus did not start";
        return false;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

    std::string display;
    // Without -noreset the server resets whenever its last client leaves (the
    // bus launcher leaves once it has published the bus on the root window):
    // the published address is lost, and a client that connects meanwhile is
    // refused. The registry, started then, could not open the display and
    // ended, and the session never got its registry.
    spawnReading(
        { *xvfb, "-displayfd", "3", "-noreset", "-screen", "0", "1280x800x24", "-nolisten", "tcp" }, 3, display);
    if (display.empty()) {
        whyNot = "Xvfb did not start";
        return false;
    }
    // Xvfb writes its display number to descriptor 3; for "99", DISPLAY becomes ":99".
    setenv("DISPLAY", (":" + display).c_str(), 1);

    // The launcher starts only once both the display and the session bus exist.
    spawn({ launcher, "--launch-immediately" }, "bus-launcher");
    std::unique_ptr<sdbus::IConnection> connection;
    try {
        connection = sdbus::createSessionBusConnectionWithAddress(address);
    } catch (const sdbus::Error& error) {
        whyNot = std::string("cannot reach the session bus: ") + error.what();
        return false;
    }
    // Ownership of org.a11y.Bus shows the launcher has registered itself on the session bus.
    if (!waitUntil([&] { return nameHasOwner(*connection, "org.a11y.Bus"); }, kStartTimeout)) {
        whyNot = "the accessibility bus did not start";
        return false;
    }
    // Before any application starts: toolkits read it once, at start-up.
    try {
        auto proxy = sdbus::createProxy(*connection, "org.a11y.Bus", "/org/a11y/bus");
        proxy->setProperty("IsEnabled").onInterface("org.a11y.Status").toValue(true);
        std::string busAddress;
        // The registry appears on the accessibility bus, not the session bus, so its address is
        // needed to watch for it.
        proxy->callMethod("GetAddress").onInterface("org.a11y.Bus").storeResultsTo(busAddress);
        spawn({ registry }, "registryd");
        auto accessibilityBus = sdbus::createSessionBusConnectionWithAddress(busAddress);
        if (!waitUntil(
                [&] { return nameHasOwner(*accessibilityBus, "org.a11y.atspi.Registry"); }, kStartTimeout)) {
            // The two logs are included so a failed start can be diagnosed from the reason alone.
            whyNot = "the accessibility registry did not start; its output: \"" + log("registryd")
                + "\"; the bus launcher's: \"" + log("bus-launcher") + "\"";
            return false;
        }
    } catch (const sdbus::Error& error) {
        whyNot = std::string("cannot switch the accessibility bus on: ") + error.what();
        return false;
    }
    return true;
}

} // namespace platform::accessibility::testing

#include "LiveTesting.h"

namespace platform::accessibility::testing {

// Entries are consumed in order, and each one that does not match is dropped, so no later call
// sees it. A match needs the notification name, the about predicate and delivery on the main
// thread. Draining stops at the first match, leaving later entries for the next call. The queue is
// run until idle before each check.
bool Recorder::await(const std::string& notification, const std::function<bool(const AXUIElement&)>& about,
    std::chrono::milliseconds timeout)
{
    bool found = false;
    waitUntil(
        [&] {
            while (!heard.empty() && !found) {
                Heard entry = heard.front();
                heard.pop_front();
                found = entry.notification == notification && about(entry.element) && entry.onMainThread;
            }
            return found;
        },
        timeout, [&] { queue.runUntilIdle(); });
    return found;
}

} // namespace platform::accessibility::testing
