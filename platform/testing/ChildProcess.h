#pragma once

// ChildProcess: a program run by a test as a process of its own (a test
// peer, a server, a helper that reports what it inherited), for tests across
// processes on every floor of the tree.
//
// Its standard output and standard error come back on pipes that a thread of
// its own reads as they arrive, so a child never blocks on a full pipe while
// the test looks elsewhere; the test reads them whole, line by line, or
// waits for a line, each wait bounded by a deadline. Its standard input is
// /dev/null, or a pipe when asked for. The child is started with
// `posix_spawn` (by path, or looked up in PATH when the name has no slash)
// and inherits only the descriptors this process did not open close-on-exec.
//
// Releasing it kills the child (SIGKILL) if it still runs and reaps it, so no
// child outlives its test. The output accessors may be called from any
// thread; the rest from one thread at a time.
//
//     auto peer = ChildProcess::start({ XPC_TEST_PEER_PATH, "serve", service });
//     ASSERT_EQ(peer->readLine(), "ready");
//     ...
//     EXPECT_EQ(peer->exitCode(), 0) << peer->errorOutput();

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace platform::testing {

class ChildProcess {
public:
    // Generous: the machines running the tests are shared and may be slow.
    static constexpr std::chrono::milliseconds kDeadline { 30'000 };

    enum class Input { none, pipe };

    struct Options {
        // Set over this process's environment, "NAME=value" each; a bare
        // "NAME" removes the variable.
        std::vector<std::string> environment = {};
        // `pipe`: what `writeInput` writes; `none`: /dev/null.
        Input input = Input::none;
    };

    // Starts `arguments[0]` with the rest as its arguments. Throws
    // `std::runtime_error` when it cannot be started.
    static std::unique_ptr<ChildProcess> start(std::vector<std::string> arguments, Options options);
    static std::unique_ptr<ChildProcess> start(std::vector<std::string> arguments);

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Kills the child unless it was reaped, reaps it, and stops reading.
    ~ChildProcess();

    // Stays the child's after it ended; once reaped, the number may name
    // another process.
    pid_t pid() const { return m_pid; }

    // What it wrote to standard output (error) so far.
    std::string output() const;
    std::string errorOutput() const;

    // The next line of its standard output that this call has not given yet,
    // without its newline; none when its output ends, or `timeout` passes,
    // before a whole line comes.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout = kDeadline);
    // Waits until a whole line of its standard output or standard error
    // satisfies `matches` (any line written so far counts) and gives it;
    // none when its output ends or `timeout` passes first.
    std::optional<std::string> waitForLine(
        const std::function<bool(std::string_view)>& matches, std::chrono::milliseconds timeout = kDeadline) const;
    // The same for a line that is exactly `line`.
    bool waitForLine(std::string_view line, std::chrono::milliseconds timeout = kDeadline) const;
    // Waits until its standard output, from byte `from` on, holds `text`;
    // false when its output ends or `timeout` passes first.
    bool waitForOutput(std::string_view text, std::size_t from = 0,
        std::chrono::milliseconds timeout = kDeadline) const;

    // Writes to its standard input (started with `Input::pipe`). Throws
    // `std::runtime_error` when the child does not take it all.
    void writeInput(std::string_view text);

    // Sends `signal`, unless the child was reaped.
    void signal(int signal) const;
    // Waits up to `timeout` for the child to end and reaps it: its wait
    // status as `waitpid` gives it; none when it still runs then.
    std::optional<int> wait(std::chrono::milliseconds timeout = kDeadline);
    // Waits as `wait` does: the child's exit code; -1 when a signal ended it
    // or it still runs at the deadline.
    int exitCode(std::chrono::milliseconds timeout = kDeadline);
    // Kills it (SIGKILL) and reaps it.
    void kill();

    // Its resident memory; none once it has ended.
    std::optional<std::size_t> residentBytes() const;

private:
    struct Stream {
        int descriptor = -1;
        std::string text; // guarded by m_mutex
    };

    ChildProcess() = default;

    // Whether the child is ours to signal and wait for: started and not reaped.
    bool isSignallable() const;
    void readOutput();
    // Reads what `stream` holds without waiting; false at its end.
    bool drain(Stream& stream);
    void stopReading();
    // Waits until `ready` holds, the output ends or `timeout` passes;
    // whether `ready` holds.
    bool waitUntil(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds timeout,
        const std::function<bool()>& ready) const;

    pid_t m_pid = 0; // set once, to the spawned child's
    bool m_reaped = false;
    int m_status = -1; // as waitpid gave it, once reaped
    int m_exitNotice = -1; // a pidfd: readable once the child has ended
    int m_input = -1;
    int m_stopReading = -1; // an eventfd
    Stream m_streams[2]; // standard output, standard error
    std::size_t m_readPosition = 0; // of standard output, for readLine
    std::thread m_reader;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_outputChanged;
    bool m_outputEnded = false; // guarded by m_mutex
};

} // namespace platform::testing
