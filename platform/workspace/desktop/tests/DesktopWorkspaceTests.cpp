#include "platform/workspace/desktop/DesktopWorkspace.h"

#include "platform/dispatch/manual/ManualMainQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace platform::workspace;
using platform::dispatch::ManualMainQueue;
using namespace std::chrono_literals;

namespace {

// Real processes, each a copy of a system program under a chosen name, so
// that identities come from the executable as they do on a desktop.
class DesktopWorkspaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/workspace-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }

    void TearDown() override
    {
        for (pid_t pid : children) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        std::filesystem::remove_all(folder);
    }

    std::string copyOf(const std::string& program, const std::string& name)
    {
        std::string path = folder + "/" + name;
        std::filesystem::copy_file(program, path);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }

    pid_t start(std::vector<std::string> argv)
    {
        std::vector<char*> arguments;
        for (auto& argument : argv)
            arguments.push_back(argument.data());
        arguments.push_back(nullptr);
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, arguments[0], nullptr, nullptr, arguments.data(), environ), 0);
        children.push_back(pid);
        // Until the new program runs, /proc still shows the test's executable.
        waitUntil([&] {
            std::error_code error;
            return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string()
                == argv[0];
        });
        return pid;
    }

    void end(pid_t pid)
    {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        children.erase(std::find(children.begin(), children.end(), pid));
    }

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
        return std::find(running.begin(), running.end(), application) != running.end();
    }

    std::string folder;
    std::vector<pid_t> children;
    ManualMainQueue queue;
    std::shared_ptr<DesktopWorkspace> workspace = DesktopWorkspace::create();
};

} // namespace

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
    auto position = [&](pid_t pid) {
        return std::find_if(running.begin(), running.end(), [&](auto& a) {
            return a->processIdentifier() == pid;
        }) - running.begin();
    };
    ASSERT_LT(position(otherPid), static_cast<long>(running.size()));
    EXPECT_LT(position(browserPid), position(settingsPid));
    EXPECT_LT(position(settingsPid), position(otherPid));
    EXPECT_EQ(running[position(browserPid)], chrome);
}

TEST_F(DesktopWorkspaceTest, HelperProcessesOfAnApplicationAreNotApplications)
{
    // The shell starts a second shell of the same executable, which stays (it
    // has more to do after sleep) as a browser's renderers do.
    std::string shell = copyOf("/bin/sh", "browser-shell");
    pid_t parent = start({ shell, "-c", "\"$0\" -c 'sleep 30; :' & wait", shell });
    pid_t helper = 0;
    ASSERT_TRUE(waitUntil([&] {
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
    EXPECT_TRUE(listed(parent));
    EXPECT_FALSE(listed(helper));
}

TEST_F(DesktopWorkspaceTest, TerminationIsReportedAlsoWhenObservedLate)
{
    pid_t pid = start({ copyOf("/bin/sleep", "short-lived"), "30" });
    auto application = workspace->application(pid);
    ASSERT_NE(application, nullptr);
    int before = 0, after = 0;
    auto watchBefore = application->observeTermination(queue, [&] { ++before; });

    end(pid);
    ASSERT_TRUE(waitUntil([&] { return before == 1; })) << "the termination never arrived";
    EXPECT_TRUE(application->isTerminated());
    EXPECT_FALSE(isRunning(application));

    auto watchAfter = application->observeTermination(queue, [&] { ++after; });
    EXPECT_TRUE(waitUntil([&] { return after == 1; }));
    // Gone processes are not made up.
    EXPECT_EQ(workspace->application(pid), nullptr);
}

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
    queue.runUntilIdle();
    auto a = workspace->application(first), b = workspace->application(second);
    EXPECT_EQ(frontmost, (std::vector { a, b }));
    EXPECT_EQ(activated, (std::vector { a, a, b }));
    EXPECT_EQ(workspace->frontmostApplication(), b);

    end(second);
    ASSERT_TRUE(waitUntil([&] { return frontmost.size() == 3; }));
    EXPECT_EQ(frontmost.back(), nullptr);
    EXPECT_EQ(workspace->frontmostApplication(), nullptr);
}

TEST_F(DesktopWorkspaceTest, ScreensComeFromTheProvider)
{
    EXPECT_TRUE(workspace->screens().empty());
    Screen primary { { { 0, 0 }, { 1280, 800 } }, { { 0, 30 }, { 1280, 770 } }, 2.0 };
    workspace->setScreensProvider([&] { return std::vector { primary }; });
    EXPECT_EQ(workspace->screens(), std::vector { primary });
}
