#include "tools/store-service/tests/support/StoreServiceProcess.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <regex>

#include <fcntl.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace StoreService::testing {

namespace {

// Where the transport puts the socket and the lock file of a named service.
std::filesystem::path servicePath(const std::string& serviceName, std::string_view extension)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::filesystem::path folder = runtime && *runtime ? std::filesystem::path(runtime) / "brivel-xpc"
                                                       : std::filesystem::path("/tmp/brivel-xpc-" + std::to_string(::getuid()));
    return folder / (serviceName + std::string(extension));
}

} // namespace

StoreServiceProcess::StoreServiceProcess(std::string executable, std::string serviceName, std::vector<std::string> options)
    : m_executable(std::move(executable))
    , m_serviceName(std::move(serviceName))
    , m_options(std::move(options))
{
}

StoreServiceProcess::~StoreServiceProcess()
{
    kill();
    // The service is gone, so nothing else uses its files any more.
    std::error_code ignored;
    std::filesystem::remove(servicePath(m_serviceName, ".sock"), ignored);
    std::filesystem::remove(servicePath(m_serviceName, ".lock"), ignored);
}

std::string StoreServiceProcess::uniqueServiceName(const std::string& purpose)
{
    static std::atomic<int> counter { 0 };
    return "store-service-tests." + purpose + "." + std::to_string(::getpid()) + "." + std::to_string(++counter);
}

bool StoreServiceProcess::start(std::chrono::milliseconds deadline)
{
    if (m_pid > 0)
        return false;
    if (m_reader.joinable())
        m_reader.join();
    {
        std::lock_guard lock(m_mutex);
        m_output.clear();
        m_outputEnded = false;
    }
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDERR_FILENO);
    std::vector<std::string> arguments { m_executable, "--service-name", m_serviceName };
    arguments.insert(arguments.end(), m_options.begin(), m_options.end());
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    int result = posix_spawn(&m_pid, m_executable.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    if (result != 0) {
        ::close(pipe[0]);
        m_pid = 0;
        return false;
    }
    m_reader = std::thread([this, descriptor = pipe[0]] { drain(descriptor); });

    static const std::regex ready("ready icon-port=([0-9]+)\n");
    std::smatch match;
    std::unique_lock lock(m_mutex);
    bool isReady = m_outputChanged.wait_for(
        lock, deadline, [&] { return std::regex_search(m_output, match, ready) || m_outputEnded; });
    if (!isReady || !std::regex_search(m_output, match, ready))
        return false;
    m_iconPort = static_cast<std::uint16_t>(std::stoi(match[1].str()));
    return true;
}

void StoreServiceProcess::drain(int descriptor)
{
    char buffer[4096];
    for (;;) {
        auto count = ::read(descriptor, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        std::lock_guard lock(m_mutex);
        if (count <= 0) {
            m_outputEnded = true;
            m_outputChanged.notify_all();
            break;
        }
        m_output.append(buffer, static_cast<std::size_t>(count));
        m_outputChanged.notify_all();
    }
    ::close(descriptor);
}

std::optional<int> StoreServiceProcess::stop(int signal, std::optional<std::chrono::milliseconds> within)
{
    if (m_pid <= 0)
        return std::nullopt;
    ::kill(m_pid, signal);
    int status = 0;
    if (within) {
        auto deadline = std::chrono::steady_clock::now() + *within;
        for (;;) {
            auto result = ::waitpid(m_pid, &status, WNOHANG);
            if (result == m_pid || (result < 0 && errno != EINTR))
                break;
            if (std::chrono::steady_clock::now() >= deadline)
                return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    } else {
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    m_pid = 0;
    if (m_reader.joinable())
        m_reader.join();
    return status;
}

void StoreServiceProcess::kill()
{
    stop(SIGKILL);
}

std::string StoreServiceProcess::output() const
{
    std::lock_guard lock(m_mutex);
    return m_output;
}

} // namespace StoreService::testing
