/*
 * Tests the desktop workspace against real child processes and, for activations named by a window
 * manager, against a private X server. Each test copies a system program into a temporary folder
 * under a chosen file name and starts it. It then waits until /proc shows that copy as the
 * process's executable, because the workspace derives identities from the executable. Observer
 * callbacks go to a ManualMainQueue, and waitUntil polls a condition while draining that queue, so
 * reports that arrive asynchronously, such as terminations, get delivered. FakeWindowManager
 * starts Xvfb, connects through xcb and sets the root window's active-window property itself; the
 * test that uses it skips when Xvfb cannot start.
 */
#include "platform/workspace/desktop/DesktopWorkspace.h"

#include "platform/dispatch/manual/ManualMainQueue.h"
#include "platform/testing/ChildProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <xcb/xcb.h>

using namespace platform::workspace;
using platform::dispatch::ManualMainQueue;
using platform::testing::ChildProcess;
using namespace std::chrono_literals;

namespace {

// Real processes, each a copy of a system program under a chosen name, so
// that identities come from the executable as they do on a desktop.
class DesktopWorkspaceTest : public ::testing::Test {
protected:
    // mkdtemp replaces the trailing XXXXXX in place inside pattern's buffer, so afterwards pattern
    // names the folder it created. An ASSERT failing in SetUp stops the test before it runs.
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "workspace-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }

    void TearDown() override
    {
        // Destroying each ChildProcess is what ends the child (end relies on the same thing), so
        // the processes stop before their executables are deleted with the folder.
        children.clear();
        std::filesystem::remove_all(folder);
    }

    std::string copyOf(const std::string& program, const std::string& name)
    {
        std::string path = folder + "/" + name;
        // copy_file with default options fails when the target exists, so each name can be used
        // once per test.
        std::filesystem::copy_file(program, path);
        // Replaces the copied mode with read, write and execute for the owner only, so the copy
        // can be started.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }

    pid_t start(std::vector<std::string> argv)
    {
        // argv[0] is copied before the vector is moved into ChildProcess::start, because the wait
        // below compares /proc/<pid>/exe against it.
        const auto program = argv[0];
        children.push_back(ChildProcess::start(std::move(argv)));
        const pid_t pid = children.back()->pid();
        // Until the new program runs, /proc still shows the test's executable.
        waitUntil([&] {
            std::error_code error;
            // The error_code overload yields an empty path instead of throwing while the link
            // cannot be read, so the comparison simply fails and polling continues.
            return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string() == program;
        });
        return pid;
    }

    // Kills the child and reaps it.
    void end(pid_t pid)
    {
        std::erase_if(children, [pid](const auto& child) { return child->pid() == pid; });
    }

    // Checks the condition about every 10 ms and drains the queue between checks, so callbacks
    // that change what the condition reads get to run. With the default 5 s this is roughly 500
    // checks before it returns false.
    bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5s)
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            queue.runUntilIdle();
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    bool isRunning(const std::shared_ptr<RunningApplication>& application)
    {
        auto running = workspace->runningApplications();
        // Compares shared_ptr identity, so a new object for the same pid would not count as
        // running.
        return std::find(running.begin(), running.end(), application) != running.end();
    }

    std::string folder;
    std::vector<std::unique_ptr<ChildProcess>> children;
    ManualMainQueue queue;
    std::shared_ptr<DesktopWorkspace> workspace = DesktopWorkspace::create();
};

} // namespace

// Three copies of sleep differ only in file name. Two names are expected to map to bundle
// identifiers and the third to none, and that one's localized name falls back to its file name.
TEST_F(DesktopWorkspaceTest, RunningProcessesCarryTheirIdentityAndOneObjectPerLife)
{
    std::string browser = copyOf("/bin/sleep", "chromium");
    std::string settings = copyOf("/bin/sleep", "gnome-control-center");
    std::string other = copyOf("/bin/sleep", "plain-tool");
    pid_t browserPid = start({ browser, "30" });
    pid_t settingsPid = start({ settings, "30" });
    pid_t otherPid = start({ other, "30" });

    auto chrome = workspace->application(browserPid);
    ASSERT_NE(chrome, nullptr);
    EXPECT_EQ(chrome->bundleIdentifier(), "com.google.Chrome");
    EXPECT_EQ(chrome->executablePath(), browser);
    EXPECT_EQ(chrome->processIdentifier(), browserPid);
    EXPECT_EQ(workspace->application(settingsPid)->bundleIdentifier(), "com.apple.systempreferences");
    EXPECT_EQ(workspace->application(otherPid)->bundleIdentifier(), std::nullopt);
    EXPECT_EQ(workspace->application(otherPid)->localizedName(), "plain-tool");

    // The same object every time, and in launch order in the list.
    EXPECT_EQ(workspace->application(browserPid), chrome);
    auto running = workspace->runningApplications();
    // Gives the index of the pid's application, or running.size() when it is absent.
    auto position = [&](pid_t pid) {
        return std::find_if(running.begin(), running.end(), [&](auto& a) {
            return a->processIdentifier() == pid;
        }) - running.begin();
    };
    // Only otherPid is asserted present. A missing browser or settings process would get position
    // size(), which is larger than otherPid's, so the two EXPECT_LTs below would then fail.
    ASSERT_LT(position(otherPid), static_cast<long>(running.size()));
    EXPECT_LT(position(browserPid), position(settingsPid));
    EXPECT_LT(position(settingsPid), position(otherPid));
    EXPECT_EQ(running[position(browserPid)], chrome);
}

// The program looks for an application of another desktop every two
// seconds: each look went through every process of the user and kept a
// watch on each.
TEST_F(DesktopWorkspaceTest, LooksForAnIdentifierNoExecutableHasWithoutWatchingAnyProcess)
{
    // Counts this test process's descriptors whose link reads anon_inode:[pidfd], that is, open
    // process handles. Looking up an identifier must leave the count unchanged.
    auto processWatches = [] {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            count += std::filesystem::read_symlink(entry.path(), error).string() == "anon_inode:[pidfd]";
        }
        return count;
    };
    pid_t browserPid = start({ copyOf("/bin/sleep", "chromium"), "30" });
    // Counted after start, so any handle the test already holds for its child is part of the
    // baseline.
    const int before = processWatches();

    EXPECT_TRUE(workspace->runningApplicationsWithIdentifier("com.apple.Spotlight").empty());
    EXPECT_EQ(processWatches(), before);

    // The same lookup must still find a process whose executable does match.
    auto browsers = workspace->runningApplicationsWithIdentifier("com.google.Chrome");
    EXPECT_TRUE(std::any_of(browsers.begin(), browsers.end(), [&](const auto& browser) {
        return browser->processIdentifier() == browserPid;
    }));
}

TEST_F(DesktopWorkspaceTest, HelperProcessesOfAnApplicationAreNotApplications)
{
    // The shell starts a second shell of the same executable, which stays (it
    // has more to do after sleep) as a browser's renderers do.
    std::string shell = copyOf("/bin/sh", "browser-shell");
    // Inside the -c script, $0 is the argument that follows the command string, here the copied
    // shell, so the background child runs the same executable as its parent.
    pid_t parent = start({ shell, "-c", "\"$0\" -c 'sleep 30; :' & wait", shell });
    pid_t helper = 0;
    ASSERT_TRUE(waitUntil([&] {
        // /proc/<pid>/task/<tid>/children lists that thread's child pids. Reading fails until the
        // background shell exists, and the condition then waits until its exe link shows the copy.
        std::ifstream children(
            "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
        if (!(children >> helper))
            return false;
        std::error_code error;
        return std::filesystem::read_symlink("/proc/" + std::to_string(helper) + "/exe", error).string()
            == shell;
    }));
    auto running = workspace->runningApplications();
    auto listed = [&](pid_t pid) {
        return std::any_of(
            running.begin(), running.end(), [&](auto& a) { return a->processIdentifier() == pid; });
    };
    // Both processes share an executable. Only the one whose parent is not that executable is
    // expected to be listed.
    EXPECT_TRUE(listed(parent));
    EXPECT_FALSE(listed(helper));
}

// A termination observer added before the end fires once. One added after the application has
// already terminated still fires once. A lookup by the dead pid then returns null.
TEST_F(DesktopWorkspaceTest, TerminationIsReportedAlsoWhenObservedLate)
{
    pid_t pid = start({ copyOf("/bin/sleep", "short-lived"), "30" });
    auto application = workspace->application(pid);
    ASSERT_NE(application, nullptr);
    int before = 0, after = 0;
    auto watchBefore = application->observeTermination(queue, [&] { ++before; });

    // The workspace learns of the end asynchronously, so waitUntil drains the queue until the
    // observer has run.
    end(pid);
    ASSERT_TRUE(waitUntil([&] { return before == 1; })) << "the termination never arrived";
    EXPECT_TRUE(application->isTerminated());
    EXPECT_FALSE(isRunning(application));

    auto watchAfter = application->observeTermination(queue, [&] { ++after; });
    EXPECT_TRUE(waitUntil([&] { return after == 1; }));
    // Gone processes are not made up.
    EXPECT_EQ(workspace->application(pid), nullptr);
}

// Four reports for pids first, first, second and an unknown pid give two frontmost changes (a, b)
// and three activations (a, a, b); the unknown pid gives nothing. When the frontmost process ends,
// a third frontmost value, null, follows.
TEST_F(DesktopWorkspaceTest, ActivationsMoveTheFrontmostApplicationUntilItEnds)
{
    pid_t first = start({ copyOf("/bin/sleep", "first"), "30" });
    pid_t second = start({ copyOf("/bin/sleep", "second"), "30" });
    std::vector<std::shared_ptr<RunningApplication>> frontmost, activated;
    auto watchFront = workspace->observeFrontmostApplication(
        queue, [&](auto application) { frontmost.push_back(application); });
    auto watchActive = workspace->observeDidActivateApplication(
        queue, [&](auto application) { activated.push_back(application); });
    EXPECT_EQ(workspace->frontmostApplication(), nullptr);

    workspace->reportActivation(first);
    workspace->reportActivation(first); // activated again: no change of front
    workspace->reportActivation(second);
    workspace->reportActivation(999'999'999); // no such process: nothing
    // Callbacks run only when the queue is drained, so both vectors stay empty until this line.
    queue.runUntilIdle();
    auto a = workspace->application(first), b = workspace->application(second);
    EXPECT_EQ(frontmost, (std::vector { a, b }));
    EXPECT_EQ(activated, (std::vector { a, a, b }));
    EXPECT_EQ(workspace->frontmostApplication(), b);

    end(second);
    // Three values means a, b, and then the null posted when second's process ended.
    ASSERT_TRUE(waitUntil([&] { return frontmost.size() == 3; }));
    EXPECT_EQ(frontmost.back(), nullptr);
    EXPECT_EQ(workspace->frontmostApplication(), nullptr);
}

TEST_F(DesktopWorkspaceTest, ScreensComeFromTheProvider)
{
    // Without a provider the list is empty; once set, the provider's result is what screens()
    // returns.
    EXPECT_TRUE(workspace->screens().empty());
    Screen primary { { { 0, 0 }, { 1280, 800 } }, { { 0, 30 }, { 1280, 770 } }, 2.0 };
    workspace->setScreensProvider([&] { return std::vector { primary }; });
    EXPECT_EQ(workspace->screens(), std::vector { primary });
}

namespace {

// An X server of the test's own, on which the test plays the window manager:
// it sets the root window's active-window property itself.
class FakeWindowManager {
public:
    ~FakeWindowManager()
    {
        // The client connection is closed before the server is stopped. SIGTERM is followed by
        // waitpid, so the server is reaped and leaves no zombie.
        if (connection)
            xcb_disconnect(connection);
        // server stays -1 unless fork succeeded in the parent, so a failed start kills nothing.
        if (server > 0) {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        }
    }

    // False when Xvfb is missing or does not start.
    bool start()
    {
        // Xvfb is looked for at this fixed path only.
        if (access("/usr/bin/Xvfb", X_OK) != 0)
            return false;
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        server = fork();
        if (server == 0) {
            // The server gets SIGKILL if the test process dies first, so it cannot outlive the
            // test.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 1);
            dup2(devnull, 2);
            // The pipe's write end becomes descriptor 3, where -displayfd makes Xvfb write the
            // display number it picked.
            dup2(fds[1], 3);
            // -noreset: the root window's properties outlive the clients
            // that set them.
            execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", "3", "-noreset", "-nolisten", "tcp", nullptr);
            // Reached only when execl fails; the parent then sees end of file or a timeout and
            // reports false.
            _exit(127);
        }
        // The parent drops its write end so that a server exiting without writing gives end of
        // file instead of a hang.
        close(fds[1]);
        char number[16] = {};
        pollfd readable { fds[0], POLLIN, 0 };
        // Waits up to 10 s. The read takes at most 15 bytes, so the zeroed array stays terminated.
        if (poll(&readable, 1, 10'000) <= 0 || read(fds[0], number, sizeof number - 1) <= 0) {
            close(fds[0]);
            return false;
        }
        close(fds[0]);
        // For the bytes "1\n", strcspn gives 1 and display becomes ":1".
        display = ":" + std::string(number, strcspn(number, "\n"));
        connection = xcb_connect(display.c_str(), nullptr);
        // xcb_connect returns a connection object even on failure, so the error is checked here;
        // the destructor still disconnects it.
        if (xcb_connection_has_error(connection))
            return false;
        // The root window of the first screen is the one the workspace is expected to watch.
        root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        return true;
    }

    xcb_atom_t atom(const char* name)
    {
        // With only_if_exists set to 0 the atom is created when absent. The reply is waited for
        // and must be released with free.
        auto* reply
            = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, strlen(name), name), nullptr);
        xcb_atom_t result = reply->atom;
        free(reply);
        return result;
    }

    // A window that says it belongs to `pid`, made active.
    void activateWindowOf(pid_t pid)
    {
        // A 10×10 window that is never mapped. It only carries _NET_WM_PID as one 32-bit cardinal,
        // and the root's _NET_ACTIVE_WINDOW is then pointed at it.
        xcb_window_t window = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, root, 0, 0, 10, 10, 0,
            XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        uint32_t value = static_cast<uint32_t>(pid);
        xcb_change_property(
            connection, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &value);
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, root, atom("_NET_ACTIVE_WINDOW"),
            XCB_ATOM_WINDOW, 32, 1, &window);
        // xcb buffers requests, so without a flush the property changes might not reach the
        // server.
        xcb_flush(connection);
    }

    // -1 until fork succeeds in the parent.
    pid_t server = -1;
    std::string display;
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
};

} // namespace

// Each time the root's active window changes, the frontmost application should follow the pid that
// window names. The polling is there because the property change arrives asynchronously.
TEST_F(DesktopWorkspaceTest, FollowsTheActiveWindowAWindowManagerNames)
{
    FakeWindowManager manager;
    if (!manager.start())
        GTEST_SKIP() << "needs Xvfb";
    pid_t first = start({ copyOf("/bin/sleep", "first"), "30" });
    pid_t second = start({ copyOf("/bin/sleep", "second"), "30" });
    std::vector<std::shared_ptr<RunningApplication>> activated;
    auto watch = workspace->observeDidActivateApplication(
        queue, [&](auto application) { activated.push_back(application); });
    ASSERT_TRUE(workspace->followActiveWindowProperty(manager.display));

    manager.activateWindowOf(first);
    ASSERT_TRUE(
        waitUntil([&] { return workspace->frontmostApplication() == workspace->application(first); }));
    manager.activateWindowOf(second);
    ASSERT_TRUE(
        waitUntil([&] { return workspace->frontmostApplication() == workspace->application(second); }));
    // Drains the activation callbacks still queued after the frontmost checks before the list is
    // compared.
    queue.runUntilIdle();
    EXPECT_EQ(activated, (std::vector { workspace->application(first), workspace->application(second) }));
}
