#include "platform/foundation/ProcessStatus.h"

#include <gtest/gtest.h>

#include <fstream>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::foundation::processEffectiveUser;
using platform::foundation::processStatus;

namespace {

// A child of this process that runs `body` and never returns from it.
template<typename Body> pid_t forkChild(Body body)
{
    const pid_t child = ::fork();
    if (child == 0) {
        body();
        ::_exit(0);
    }
    return child;
}

void reap(pid_t child)
{
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

} // namespace

TEST(ProcessStatus, DescribesARunningProcessTheSameAtEachRead)
{
    auto first = processStatus(::getpid());
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->hasEnded()) << first->state;
    EXPECT_EQ(first->parent, ::getppid());
    EXPECT_GT(first->startTime, 0u);
    auto second = processStatus(::getpid());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->startTime, first->startTime);

    EXPECT_EQ(processEffectiveUser(::getpid()), ::geteuid());
}

// A child that has ended keeps its identifier until it is reaped: it is
// there, and ended.
TEST(ProcessStatus, TellsAnEndedProcessThatWaitsToBeReaped)
{
    const pid_t child = forkChild([] {});
    ASSERT_GT(child, 0);
    siginfo_t ended {};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT), 0);
    auto status = processStatus(child);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->hasEnded()) << status->state;
    EXPECT_EQ(status->parent, ::getpid());
    reap(child);
}

TEST(ProcessStatus, KnowsNoProcessThatIsNotThere)
{
    // Identifiers stay below the kernel's pid_max.
    pid_t pidMax = 0;
    std::ifstream("/proc/sys/kernel/pid_max") >> pidMax;
    ASSERT_GT(pidMax, 0);
    for (pid_t pid : { pidMax, pid_t(0), pid_t(-1) }) {
        EXPECT_FALSE(processStatus(pid)) << pid;
        EXPECT_FALSE(processEffectiveUser(pid)) << pid;
    }
}

// The effective user is the one whose rights the process has, not the one
// it started as.
TEST(ProcessStatus, GivesTheEffectiveUserOfAProcessThatChangedIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "changes a process's user, which takes root";
    constexpr uid_t kOtherUser = 65534;
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t child = forkChild([&] {
        if (::setresuid(0, kOtherUser, 0) == 0)
            (void)!::write(ready[1], "x", 1);
        ::pause();
    });
    ASSERT_GT(child, 0);
    ::close(ready[1]);
    char said = 0;
    ASSERT_EQ(::read(ready[0], &said, 1), 1) << "the child could not change its user";
    ::close(ready[0]);
    EXPECT_EQ(processEffectiveUser(child), kOtherUser);
    reap(child);
}
