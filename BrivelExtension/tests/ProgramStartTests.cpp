// The program's executable where it cannot reach the desktop's display or
// buses: it ends at once with one clear line instead of aborting inside Qt or
// libdbus.

#include "BrivelExtension/tests/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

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
    testing::TemporaryFolder scratch;
    const auto outputFile = scratch.path() / "output";
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        auto equals = text.find('=');
        if (equals != std::string::npos)
            variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : changes) {
        if (value.empty())
            variables.erase(name);
        else
            variables[name] = value;
    }
    std::vector<std::string> texts;
    for (const auto& [name, value] : variables)
        texts.push_back(name + "=" + value);
    std::vector<char*> environment;
    for (auto& text : texts)
        environment.push_back(text.data());
    environment.push_back(nullptr);

    int errors[2];
    EXPECT_EQ(pipe2(errors, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string program = BRIVEL_EXTENSION_PATH;
    char* argv[] = { program.data(), nullptr };
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environment.data());
    posix_spawn_file_actions_destroy(&actions);
    close(errors[1]);
    Ended ended;
    if (spawned != 0) {
        close(errors[0]);
        return ended;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd readable { errors[0], POLLIN, 0 };
        if (poll(&readable, 1, 100) <= 0)
            continue;
        auto got = read(errors[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        ended.errorOutput.append(buffer, std::size_t(got));
    }
    close(errors[0]);
    // Its standard error closes as it exits, a moment before it can be
    // reaped.
    bool reaped = false;
    while (!(reaped = waitpid(pid, &ended.status, WNOHANG) == pid)
        && std::chrono::steady_clock::now() < deadline)
        poll(nullptr, 0, 20);
    if (!reaped) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        ended.status = -1;
    }
    std::ifstream written(outputFile);
    ended.output.assign(std::istreambuf_iterator<char>(written), {});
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
            { { "DBUS_SESSION_BUS_ADDRESS", "" }, { "DISPLAY", "" },
                { "XDG_RUNTIME_DIR", runtime.path().string() } },
            "BrivelExtension cannot start: no session bus (DBUS_SESSION_BUS_ADDRESS is not set" },
        { "session bus gone",
            { { "DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (runtime.path() / "gone").string() } },
            "BrivelExtension cannot start: no session bus (DBUS_SESSION_BUS_ADDRESS does not answer" },
        { "accessibility bus gone",
            { { "AT_SPI_BUS_ADDRESS", "unix:path=" + (runtime.path() / "gone").string() } },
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
