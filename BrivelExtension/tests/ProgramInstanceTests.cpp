// One copy of the program per user and display: the executable on a private
// desktop (Xvfb, the session bus, the accessibility bus), started again on
// the display of a copy that runs, after one was killed outright, and on a
// second display. A second copy says who runs in one line, ends with the
// status the user service does not restart on, and leaves nothing behind;
// the first goes on.

#include "BrivelExtension/app/InstanceLock.h"
#include "BrivelExtension/app/RunApplication.h"
#include "BrivelExtension/app/tests/LockHolderProcess.h"
#include "BrivelExtension/app/tests/PrivateSessionBus.h"
#include "BrivelExtension/tests/TemporaryFolder.h"
#include "platform/accessibility/atspi/tests/DesktopSession.h"
#include "platform/testing/ChildProcess.h"

#include <gmock/gmock.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include <unistd.h>

namespace BrivelExtension {
namespace {

using namespace std::chrono_literals;
using platform::accessibility::testing::DesktopSession;
using platform::testing::ChildProcess;
using testing::kOtherUser;
using testing::startLockHolder;

// Generous: a sanitized program on two busy cores took up to a minute to
// follow the desktop.
constexpr auto kStartDeadline = 90s;

// The statuses after which the user service does not restart the program.
std::vector<int> statusesNotRestarted()
{
    std::ifstream unit(BRIVEL_EXTENSION_UNIT);
    std::vector<int> statuses;
    for (std::string line; std::getline(unit, line);) {
        constexpr std::string_view key = "RestartPreventExitStatus=";
        if (!line.starts_with(key))
            continue;
        std::istringstream values(line.substr(key.size()));
        for (int status; values >> status;)
            statuses.push_back(status);
    }
    return statuses;
}

class ProgramInstanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string whyNot;
        session = DesktopSession::shared(whyNot);
        ASSERT_TRUE(session) << "no private desktop: " << whyNot;
        display = std::getenv("DISPLAY");
    }

    // The program on the X display `onDisplay`, with the environment
    // changed by `changes` ("NAME=value", or "NAME" to remove it).
    static std::unique_ptr<ChildProcess> startProgram(
        const std::string& onDisplay, std::vector<std::string> changes = {})
    {
        changes.insert(changes.begin(), { "QT_QPA_PLATFORM=xcb", "DISPLAY=" + onDisplay });
        return ChildProcess::start({ BRIVEL_EXTENSION_PATH }, { .environment = std::move(changes) });
    }

    // Until `program` follows the desktop, as the desktop runs wait for it.
    static void awaitRunning(const ChildProcess& program)
    {
        ASSERT_TRUE(program.waitForOutput("accessibilityPermissionsIsGranted:", 0, kStartDeadline))
            << program.output() << program.errorOutput();
    }

    static void expectRunning(ChildProcess& program)
    {
        EXPECT_FALSE(program.wait(0ms)) << "ended: " << program.errorOutput();
    }

    // `onDisplay` as the lock names it.
    static std::string lockName(const std::string& onDisplay)
    {
        return displayNames(onDisplay.c_str(), nullptr, nullptr).front().name;
    }

    DesktopSession* session = nullptr;
    std::string display;
};

TEST_F(ProgramInstanceTest, ASecondCopyOnTheDisplaySaysWhichRunsAndEnds)
{
    EXPECT_THAT(statusesNotRestarted(), ::testing::Contains(kAlreadyRunningStatus))
        << "the user service would restart a copy that found another running";
    EXPECT_NE(kAlreadyRunningStatus, 1); // the status of a program that cannot start
    auto first = startProgram(display);
    awaitRunning(*first);

    // Each spelling of the first's display; each second copy in folders of
    // its own, a runtime folder too, as the desktop runs give the program.
    for (const std::string& spelling : { display, display + ".0", "unix" + display }) {
        SCOPED_TRACE(spelling);
        testing::TemporaryFolder folders;
        const auto own = folders.path().string();
        auto second = startProgram(spelling,
            { "HOME=" + own, "XDG_CONFIG_HOME=" + own, "XDG_CACHE_HOME=" + own, "XDG_DATA_HOME=" + own,
                "XDG_STATE_HOME=" + own, "XDG_RUNTIME_DIR=" + own, "TMPDIR=" + own });
        EXPECT_EQ(second->exitCode(kStartDeadline), kAlreadyRunningStatus);
        EXPECT_EQ(second->errorOutput(),
            "BrivelExtension is already running on display " + display + " (pid "
                + std::to_string(first->pid()) + ")\n");
        EXPECT_EQ(second->output(), "");
        EXPECT_TRUE(std::filesystem::is_empty(folders.path()));
    }
    expectRunning(*first);
}

TEST_F(ProgramInstanceTest, ACopyKilledOutrightLeavesTheDisplayFree)
{
    auto first = startProgram(display);
    awaitRunning(*first);
    first->kill();

    auto next = startProgram(display);
    awaitRunning(*next);
    auto refused = startProgram(display);
    EXPECT_EQ(refused->exitCode(kStartDeadline), kAlreadyRunningStatus);
    EXPECT_NE(refused->errorOutput().find("(pid " + std::to_string(next->pid()) + ")"), std::string::npos)
        << refused->errorOutput();
}

// The refusals before the lock and after it stay as they were, and one
// after it frees the display.
TEST_F(ProgramInstanceTest, ACopyThatCannotStartLeavesTheDisplayFree)
{
    auto first = startProgram(display);
    awaitRunning(*first);
    auto noDisplay = startProgram("", { "WAYLAND_DISPLAY" });
    EXPECT_EQ(noDisplay->exitCode(kStartDeadline), 1);
    EXPECT_EQ(noDisplay->errorOutput(),
        "BrivelExtension cannot start: no display (neither DISPLAY nor WAYLAND_DISPLAY is set)\n");
    first->kill();

    auto noBus = startProgram(display, { "AT_SPI_BUS_ADDRESS=unix:path=" + session->directory() + "/gone" });
    EXPECT_EQ(noBus->exitCode(kStartDeadline), 1);
    EXPECT_NE(noBus->errorOutput().find("BrivelExtension cannot start: the accessibility bus at unix:path="),
        std::string::npos)
        << noBus->errorOutput();
    auto next = startProgram(display);
    awaitRunning(*next);
}

TEST_F(ProgramInstanceTest, CopiesOnTwoDisplaysRunSideBySide)
{
    // A second X server; it writes its display's number once it listens.
    auto otherServer = ChildProcess::start(
        { "Xvfb", "-displayfd", "1", "-noreset", "-screen", "0", "1280x800x24", "-nolisten", "tcp" });
    const auto number = otherServer->readLine(kStartDeadline);
    ASSERT_TRUE(number) << otherServer->errorOutput();

    auto first = startProgram(display);
    auto second = startProgram(":" + *number);
    awaitRunning(*first);
    awaitRunning(*second);
    expectRunning(*first);
    expectRunning(*second);

    second->kill();
    first->kill();
    // SIGTERM, with which the server removes its socket and lock file.
    otherServer->signal(SIGTERM);
    EXPECT_TRUE(otherServer->wait(kStartDeadline));
}

// Another user of the machine cannot reach the user's session bus, where
// the lock is: it can neither keep the program from starting nor make it
// say that a copy runs.
TEST_F(ProgramInstanceTest, AnotherUserCannotTakeTheDisplayFirst)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "runs a process as another user, which takes root";
    auto other = startLockHolder(std::getenv("DBUS_SESSION_BUS_ADDRESS"), lockName(display), kOtherUser);
    auto said = other->readLine(kStartDeadline);
    ASSERT_TRUE(said) << other->errorOutput();
    EXPECT_EQ(said->rfind("failed no session bus", 0), 0u) << *said;

    auto program = startProgram(display);
    awaitRunning(*program);
    auto second = startProgram(display);
    EXPECT_EQ(second->exitCode(kStartDeadline), kAlreadyRunningStatus);
    EXPECT_EQ(second->errorOutput(),
        "BrivelExtension is already running on display " + display + " (pid " + std::to_string(program->pid())
            + ")\n");
}

// On a bus that lets every user in, another user can hold the name: the
// program says whose process that is and that it cannot start, never that a
// copy of it runs, whose status the user service gives up on.
TEST_F(ProgramInstanceTest, NeverTakesAnotherUsersProcessForACopy)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "runs a process as another user, which takes root";
    testing::PrivateSessionBus everyone(testing::PrivateSessionBus::Admits::everyUser);
    ASSERT_TRUE(everyone.isRunning()) << everyone.whyNot();
    auto other = startLockHolder(everyone.address(), lockName(display), kOtherUser);
    ASSERT_EQ(other->readLine(kStartDeadline), "taken") << other->output() << other->errorOutput();

    auto program = startProgram(display, { "DBUS_SESSION_BUS_ADDRESS=" + everyone.address() });
    EXPECT_EQ(program->exitCode(kStartDeadline), 1);
    EXPECT_EQ(program->errorOutput(),
        "BrivelExtension cannot start: a process of user " + std::to_string(kOtherUser) + " (pid "
            + std::to_string(other->pid()) + ") holds the lock of display " + display + "\n");
}

} // namespace
} // namespace BrivelExtension
