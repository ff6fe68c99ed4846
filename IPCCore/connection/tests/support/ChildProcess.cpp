/*
 * Runs a program with `posix_spawn`, its standard output and error going to a temporary file that
 * `output` rereads by path. State and resident memory come from the process's `/proc` status file.
 * `kill` sends SIGKILL, reaps the process and sets `m_pid` to 0, after which signalling, killing
 * and measuring do nothing.
 */
#include "IPCCore/connection/tests/support/ChildProcess.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace IPCCore::testing {

namespace {

    // This process's environment with `overrides` set over it.
    std::vector<std::string> mergedEnvironment(const std::vector<std::string>& overrides)
    {
        // Inherited entries whose name an override shares are dropped, and the overrides appended:
        // with "ASAN_OPTIONS=a" inherited and "ASAN_OPTIONS=a:b" given, only the latter is kept.
        std::vector<std::string> merged;
        auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
        for (char** entry = environ; *entry; ++entry) {
            std::string current = *entry;
            bool overridden = false;
            for (const auto& override : overrides)
                overridden = overridden || nameOf(override) == nameOf(current);
            if (!overridden)
                merged.push_back(std::move(current));
        }
        merged.insert(merged.end(), overrides.begin(), overrides.end());
        return merged;
    }

    // The pointers point into `strings`, which must outlive them unchanged; the trailing null ends
    // the list as `posix_spawn` needs.
    std::vector<char*> pointersTo(std::vector<std::string>& strings)
    {
        std::vector<char*> pointers;
        for (auto& string : strings)
            pointers.push_back(string.data());
        pointers.push_back(nullptr);
        return pointers;
    }

} // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(std::vector<std::string> arguments, std::vector<std::string> environment)
{
    // `arguments[0]` is used as a path; `posix_spawn` does not search PATH.
    if (arguments.empty())
        throw std::runtime_error("no program to start");
    auto pattern = (std::filesystem::temp_directory_path() / "ipccore-child-XXXXXX").string();
    // `mkstemp` replaces the X's in place, so `pattern` then holds the output file's real name.
    int output = ::mkstemp(pattern.data());
    if (output < 0)
        throw std::runtime_error("cannot make an output file for " + arguments[0]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output, STDERR_FILENO);
    // After both duplications the extra descriptor is closed in the child, leaving only 1 and 2 on
    // the file.
    posix_spawn_file_actions_addclose(&actions, output);
    auto merged = mergedEnvironment(environment);
    auto argv = pointersTo(arguments);
    auto envp = pointersTo(merged);
    pid_t pid = 0;
    int result = posix_spawn(&pid, arguments[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(output);
    if (result != 0) {
        // The output file is removed when the start fails, since no object will own it.
        std::filesystem::remove(pattern);
        throw std::runtime_error("cannot start " + arguments[0]);
    }
    return std::unique_ptr<ChildProcess>(new ChildProcess(pid, pattern));
}

ChildProcess::ChildProcess(pid_t pid, std::filesystem::path outputPath)
    : m_pid(pid)
    , m_outputPath(std::move(outputPath))
{
}

ChildProcess::~ChildProcess()
{
    kill();
    std::error_code ignored;
    // Errors are ignored so that the destructor never throws.
    std::filesystem::remove(m_outputPath, ignored);
}

std::string ChildProcess::output() const
{
    std::ifstream file(m_outputPath);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

bool ChildProcess::waitForLine(std::string_view line, std::chrono::milliseconds timeout) const
{
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The whole output is reread each pass, 10 ms apart, and must equal `line` whole.
        std::istringstream lines(output());
        for (std::string current; std::getline(lines, current);) {
            if (current == line)
                return true;
        }
        // Checked after the scan, so a line written just before the process ended still counts.
        if (hasEnded() || std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void ChildProcess::signal(int signal) const
{
    // Guards against `kill(0, …)`, which would signal this whole process group.
    if (m_pid > 0)
        ::kill(m_pid, signal);
}

void ChildProcess::kill()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    // Reaped first, so no zombie is left and a second `kill` does nothing.
    m_pid = 0;
}

bool ChildProcess::hasEnded() const
{
    // A zombie still has its /proc entry; its state says it has ended.
    std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("State:")) {
            auto state = line.find_first_not_of(" \t", 6);
            // The state letter follows "State:" and blanks; Z is a zombie, X dead.
            return state == std::string::npos || line[state] == 'Z' || line[state] == 'X';
        }
    }
    // No status file, as for a reaped process or `m_pid` 0, means it has ended.
    return true;
}

std::optional<std::size_t> ChildProcess::residentBytes() const
{
    if (m_pid <= 0)
        return std::nullopt;
    std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:"))
            return static_cast<std::size_t>(std::stoull(line.substr(6))) * 1024;
    }
    return std::nullopt;
}

} // namespace IPCCore::testing
