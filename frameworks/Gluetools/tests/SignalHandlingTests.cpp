#include "frameworks/Gluetools/SignalHandling.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// In a child process, so that the test process's own signal set-up is left
// alone: writes to a pipe whose reader is closed and exits with 0 when the
// write failed with EPIPE.
int statusOfWriteToClosedPipe(bool ignore)
{
    pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGPIPE, SIG_DFL);
        if (ignore)
            Gluetools::QVXIgnoreSigpipeSignal();
        int fds[2];
        if (::pipe(fds) != 0)
            ::_exit(3);
        ::close(fds[0]);
        ssize_t written = ::write(fds[1], "x", 1);
        ::_exit(written < 0 && errno == EPIPE ? 0 : 4);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

} // namespace

TEST(QVXIgnoreSigpipeSignal, AWriteToAClosedPipeFailsInsteadOfEndingTheProcess)
{
    int withDefault = statusOfWriteToClosedPipe(false);
    ASSERT_TRUE(WIFSIGNALED(withDefault));
    EXPECT_EQ(WTERMSIG(withDefault), SIGPIPE);

    int ignored = statusOfWriteToClosedPipe(true);
    ASSERT_TRUE(WIFEXITED(ignored));
    EXPECT_EQ(WEXITSTATUS(ignored), 0);
}
