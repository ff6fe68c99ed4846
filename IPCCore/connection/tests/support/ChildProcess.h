#pragma once

// ChildProcess: one of the tests' programs run as a process of its own, for
// tests across processes. Its standard output and error go to a file of its
// own, which the test reads while it runs; it is killed when released.
//
//     auto server = ChildProcess::start({ IPC_TEST_PUBLISHER_PATH, serviceName, "500" });
//     ASSERT_TRUE(server->waitForLine("ready"));
//     auto resident = server->residentBytes();

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace IPCCore::testing {

class ChildProcess {
public:
    // Starts `arguments[0]` with the rest as its arguments, in this
    // process's environment with `environment` ("NAME=value" each) set over
    // it. Throws `std::runtime_error` when it cannot be started.
    static std::unique_ptr<ChildProcess> start(
        std::vector<std::string> arguments, std::vector<std::string> environment = {});

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Kills the process, waits for it and removes its output.
    ~ChildProcess();

    pid_t pid() const { return m_pid; }

    // What it has written so far.
    std::string output() const;
    // Waits until a whole line of its output is `line`; false when the
    // process ends or `timeout` passes first.
    bool waitForLine(std::string_view line, std::chrono::milliseconds timeout) const;
    // Sends `signal`.
    void signal(int signal) const;
    // Kills it and waits for it to end.
    void kill();
    // Its resident memory; none once it has ended.
    std::optional<std::size_t> residentBytes() const;

private:
    ChildProcess(pid_t pid, std::filesystem::path outputPath);

    bool hasEnded() const;

    pid_t m_pid;
    std::filesystem::path m_outputPath;
};

} // namespace IPCCore::testing
