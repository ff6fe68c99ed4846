#pragma once

// A private desktop for the live tests: its own session bus, an X server
// (Xvfb), the accessibility bus switched on and its registry, with a private
// HOME and XDG folders. One per test process, started on first use and
// stopped (every process by its group) when the process ends. A test process
// killed outright (a sanitizer halting it) takes its children along through
// the parent-death signal; the accessibility bus's own daemon, a child of its
// launcher, then outlives it.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform::accessibility::testing {

class DesktopSession {
public:
    // The session, or an explanation of why none can run here.
    static DesktopSession* shared(std::string& whyNot);

    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    const std::string& directory() const { return m_directory; }

    // Starts `argv` in its own process group, output to a log in the
    // session's folder; stopped with the session or by `stop`. With `input`,
    // its standard input is a pipe whose writing end is stored there.
    pid_t spawn(const std::vector<std::string>& argv, const std::string& logName, int* input = nullptr);
    void stop(pid_t pid);
    // Waits for `pid`, started by `spawn`, to end (stopped after ten
    // seconds); its exit status, or -1.
    int wait(pid_t pid);
    // Runs `argv` to its end like `wait`; its exit status, or -1.
    int run(const std::vector<std::string>& argv, const std::string& logName);
    // Runs `argv` to its end like `run`; what it wrote to standard output,
    // or none when it failed.
    std::optional<std::string> output(const std::vector<std::string>& argv);
    // What the process spawned as `logName` wrote.
    std::string log(const std::string& logName) const;

private:
    DesktopSession() = default;
    bool start(std::string& whyNot);
    pid_t launch(
        const std::vector<std::string>& argv, const std::string& logName, int input, int extra, int extraAs);
    pid_t spawnReading(const std::vector<std::string>& argv, int childFd, std::string& firstLine);

    std::string m_directory;
    std::vector<pid_t> m_processes;
};

// Calls `condition` until it holds or `timeout` passes, running `pump`
// between tries.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
    const std::function<void()>& pump = {});

bool isExecutable(const std::string& path);
std::optional<std::string> findInPath(const std::string& name);

} // namespace platform::accessibility::testing
