/*
 * Exercises ChildProcess end to end with short shell scripts run through `/bin/sh -c`. The tests
 * cover reading the two streams apart, line waits that end at the deadline or when output ends,
 * cleanup on release, the environment and input options, signals, and a failed start.
 */
#include "platform/testing/ChildProcess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::testing::ChildProcess;

namespace {

std::unique_ptr<ChildProcess> shell(const std::string& script, ChildProcess::Options options = ChildProcess::Options {})
{
    return ChildProcess::start({ "/bin/sh", "-c", script }, std::move(options));
}

} // namespace

TEST(ChildProcess, ReadsEachStreamOnItsOwnAndGivesTheExitCode)
{
    auto child = shell("echo one; echo two >&2; echo three; printf unfinished; exit 3");

    EXPECT_EQ(child->readLine(), "one");
    // `two` went to standard error, so `readLine` passes from `one` straight to `three`.
    EXPECT_EQ(child->readLine(), "three");
    // A last line without its newline is no line.
    EXPECT_EQ(child->readLine(), std::nullopt);
    EXPECT_EQ(child->exitCode(), 3);
    EXPECT_EQ(child->output(), "one\nthree\nunfinished");
    EXPECT_EQ(child->errorOutput(), "two\n");
    // The line wanted may come on either stream, and before the wait.
    EXPECT_TRUE(child->waitForLine("two"));
    // `two` starts with `tw`, so the first matching line is `three`, found among lines already
    // written.
    EXPECT_EQ(child->waitForLine([](std::string_view line) { return line.starts_with("th"); }), "three");
}

TEST(ChildProcess, StopsWaitingForALineAtTheDeadlineOrWhenTheOutputEnds)
{
    // `exec` makes `sleep` replace the shell under the same pid, so signals and the kill on
    // release reach it directly.
    auto running = shell("echo ready; exec sleep 1000");
    EXPECT_TRUE(running->waitForLine("ready"));
    EXPECT_FALSE(running->waitForLine("never", std::chrono::milliseconds(50)));
    EXPECT_EQ(running->wait(std::chrono::milliseconds(50)), std::nullopt) << "it still runs";

    // Without the end of the output the wait would last an hour.
    auto ending = shell("echo done");
    EXPECT_FALSE(ending->waitForLine("never", std::chrono::hours(1)));
    EXPECT_FALSE(ending->waitForOutput("never", 0, std::chrono::hours(1)));
    EXPECT_TRUE(ending->waitForOutput("done"));
    // From byte 1 the output reads `one` and a newline, which does not hold `done`.
    EXPECT_FALSE(ending->waitForOutput("done", 1, std::chrono::hours(1))) << "only what comes after the mark counts";
}

TEST(ChildProcess, KillsAndReapsTheChildWhenReleased)
{
    auto child = shell("echo ready; exec sleep 1000");
    ASSERT_EQ(child->readLine(), "ready");
    const pid_t pid = child->pid();
    // Opened before the release so it stays bound to this child even if its pid is later reused;
    // it polls readable once the child has ended.
    int ended = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    ASSERT_GE(ended, 0);

    child.reset();

    pollfd notice { ended, POLLIN, 0 };
    EXPECT_EQ(::poll(&notice, 1, 0), 1) << "the child still runs";
    // ECHILD from `waitpid` means no unreaped child with that pid remains.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1) << "the child was not reaped";
    EXPECT_EQ(errno, ECHILD);
    ::close(ended);
}

TEST(ChildProcess, ChangesTheEnvironmentAndTakesInput)
{
    ::setenv("CHILD_PROCESS_TEST_REMOVED", "inherited", 1);
    auto child = shell("echo \"${CHILD_PROCESS_TEST_SET}:${CHILD_PROCESS_TEST_REMOVED-removed}\"; read line; echo \"got $line\"",
        { .environment = { "CHILD_PROCESS_TEST_SET=set", "CHILD_PROCESS_TEST_REMOVED" },
            .input = ChildProcess::Input::pipe });
    ::unsetenv("CHILD_PROCESS_TEST_REMOVED");

    EXPECT_EQ(child->readLine(), "set:removed");
    child->writeInput("hello\n");
    EXPECT_EQ(child->readLine(), "got hello");
    EXPECT_EQ(child->exitCode(), 0);
}

TEST(ChildProcess, SignalsTheChildAndReportsHowItEnded)
{
    auto child = shell("echo ready; exec sleep 1000");
    ASSERT_EQ(child->readLine(), "ready");
    child->signal(SIGTERM);
    auto status = child->wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFSIGNALED(*status));
    EXPECT_EQ(WTERMSIG(*status), SIGTERM);
    // `wait` has reaped the child already; a signal ending gives -1.
    EXPECT_EQ(child->exitCode(), -1);
    EXPECT_EQ(child->residentBytes(), std::nullopt);
}

TEST(ChildProcess, FailsToStartAProgramThatIsNotThere)
{
    EXPECT_THROW(ChildProcess::start({ "/nonexistent/program" }), std::runtime_error);
}
