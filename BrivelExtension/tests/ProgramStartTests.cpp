// The program's executable where it cannot reach the desktop's display or
// buses: it ends at once with one clear line instead of aborting inside Qt or
// libdbus.

#include "BrivelExtension/tests/TemporaryFolder.h"
#include "platform/testing/ChildProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace BrivelExtension {
namespace {

struct Ended {
    int status = -1; // as waitpid reports it; -1 when stopped at the deadline
    std::string errorOutput;
    std::string output;
};

// Runs the program with the current environment changed by `changes` (an
// empty value removes the variable), up to a deadline.
Ended runProgram(const std::map<std::string, std::string>& changes)
{
    std::vector<std::string> environment;
    for (const auto& [name, value] : changes)
        environment.push_back(value.empty() ? name : name + "=" + value);
    auto program = platform::testing::ChildProcess::start({ BRIVEL_EXTENSION_PATH }, { .environment = environment });
    Ended ended;
    ended.status = program->wait(std::chrono::seconds(30)).value_or(-1);
    ended.errorOutput = program->errorOutput();
    ended.output = program->output();
    return ended;
}

std::size_t occurrences(const std::string& text, std::string_view part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// An X display name at which no server listens.
std::string absentXDisplay()
{
    for (int number = 99;; ++number) {
        if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)))
            return ":" + std::to_string(number);
    }
}

TEST(ProgramStart, EndsWithOneClearLineWhenTheDisplayOrABusIsMissing)
{
    testing::TemporaryFolder runtime;
    const auto notASocket = runtime.write("bus", "not a bus");
    struct Case {
        const char* name;
        std::map<std::string, std::string> environment;
        std::string line;
    };
    const std::string noDisplay
        = "BrivelExtension cannot start: no display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
    // Qt's xcb plugin aborted the program (SIGABRT) where DISPLAY named a
    // display without a server.
    const std::string absent = absentXDisplay();
    const std::string noXServer = "BrivelExtension cannot start: no display (DISPLAY \"" + absent + "\" does not answer)";
    const std::vector<Case> cases = {
        // An empty QT_QPA_PLATFORM removes it: Qt's own choice of platform.
        { "no display", { { "QT_QPA_PLATFORM", "" }, { "DISPLAY", "" }, { "WAYLAND_DISPLAY", "" } }, noDisplay },
        { "no display for X11", { { "QT_QPA_PLATFORM", "xcb" }, { "DISPLAY", "" }, { "WAYLAND_DISPLAY", "" } },
            noDisplay },
        { "no X server, Qt's choice",
            { { "QT_QPA_PLATFORM", "" }, { "DISPLAY", absent }, { "WAYLAND_DISPLAY", "" }, { "XDG_SESSION_TYPE", "" } },
            noXServer },
        { "no X server for X11", { { "QT_QPA_PLATFORM", "xcb" }, { "DISPLAY", absent }, { "WAYLAND_DISPLAY", "" } },
            noXServer },
        { "X11 asked for beside Wayland",
            { { "QT_QPA_PLATFORM", "xcb" }, { "DISPLAY", "" }, { "WAYLAND_DISPLAY", "wayland-absent" } },
            "BrivelExtension cannot start: no display (DISPLAY is not set)" },
        { "no session bus",
            { { "DBUS_SESSION_BUS_ADDRESS", "" }, { "DISPLAY", "" }, { "WAYLAND_DISPLAY", "" },
                { "XDG_RUNTIME_DIR", runtime.path().string() } },
            "BrivelExtension cannot start: no session bus (DBUS_SESSION_BUS_ADDRESS is not set" },
        // No display for the buses' cases, whose platform needs none: a copy
        // of the program that runs on the caller's display would refuse
        // them first.
        { "session bus gone",
            { { "DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (runtime.path() / "gone").string() }, { "DISPLAY", "" },
                { "WAYLAND_DISPLAY", "" } },
            "BrivelExtension cannot start: no session bus (DBUS_SESSION_BUS_ADDRESS does not answer" },
        // With a display, the lock of it, which lives on the session bus,
        // finds the bus missing first, and says so in the same words.
        { "session bus gone, with a display to lock",
            { { "DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (runtime.path() / "gone").string() },
                { "DISPLAY", absent }, { "WAYLAND_DISPLAY", "" } },
            "BrivelExtension cannot start: no session bus (DBUS_SESSION_BUS_ADDRESS does not answer" },
        // An address that cannot name a bus is said to be so, by the lock
        // and by the accessibility check alike.
        { "session bus address malformed, with a display to lock",
            { { "DBUS_SESSION_BUS_ADDRESS", "no address" }, { "DISPLAY", absent },
                { "WAYLAND_DISPLAY", "" } },
            "BrivelExtension cannot start: no session bus (DBUS_SESSION_BUS_ADDRESS is malformed (" },
        { "session bus address malformed",
            { { "DBUS_SESSION_BUS_ADDRESS", "unix:" }, { "DISPLAY", "" }, { "WAYLAND_DISPLAY", "" } },
            "BrivelExtension cannot start: no session bus (DBUS_SESSION_BUS_ADDRESS is malformed (" },
        { "session bus address names a regular file, with a display to lock",
            { { "DBUS_SESSION_BUS_ADDRESS", "unix:path=" + notASocket.string() }, { "DISPLAY", absent },
                { "WAYLAND_DISPLAY", "" } },
            "BrivelExtension cannot start: no session bus (DBUS_SESSION_BUS_ADDRESS names no socket ("
                + notASocket.string() + " is a regular file))" },
        { "session bus address names a regular file",
            { { "DBUS_SESSION_BUS_ADDRESS", "unix:path=" + notASocket.string() }, { "DISPLAY", "" },
                { "WAYLAND_DISPLAY", "" } },
            "BrivelExtension cannot start: no session bus (DBUS_SESSION_BUS_ADDRESS names no socket ("
                + notASocket.string() + " is a regular file))" },
        { "accessibility bus gone",
            { { "AT_SPI_BUS_ADDRESS", "unix:path=" + (runtime.path() / "gone").string() }, { "DISPLAY", "" },
                { "WAYLAND_DISPLAY", "" } },
            "BrivelExtension cannot start: the accessibility bus at unix:path=" },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        if (entry.name == std::string("accessibility bus gone") && !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            continue; // needs a session bus that answers
        auto environment = entry.environment;
        environment.try_emplace("QT_QPA_PLATFORM", "offscreen");
        Ended ended = runProgram(environment);
        ASSERT_TRUE(WIFEXITED(ended.status)) << "status " << ended.status << ":\n" << ended.errorOutput;
        EXPECT_EQ(WEXITSTATUS(ended.status), 1) << ended.errorOutput;
        // The line on standard error, and once in all: not on standard
        // output as well. Qt may warn about other things.
        EXPECT_NE(("\n" + ended.errorOutput).find("\n" + entry.line), std::string::npos) << ended.errorOutput;
        EXPECT_EQ(occurrences(ended.errorOutput, "cannot start"), 1u) << ended.errorOutput;
        EXPECT_EQ(occurrences(ended.output, "cannot start"), 0u) << ended.output;
    }
}

} // namespace
} // namespace BrivelExtension
