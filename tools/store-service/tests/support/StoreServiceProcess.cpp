/*
 * Runs the store-service executable as a child process for cross-process tests. `start` puts the
 * service name before the extra options, then blocks until a line beginning with the ready marker
 * gives the icon port. `stop` and `kill` act only while `m_running` is set, so a second call
 * returns none and `start` may follow. The destructor kills the process and deletes the socket and
 * lock files under the runtime folder.
 */
#include "tools/store-service/tests/support/StoreServiceProcess.h"

#include "platform/testing/ChildProcess.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>

#include <unistd.h>

namespace StoreService::testing {

namespace {

// Where the transport puts the socket and the lock file of a named service.
std::filesystem::path servicePath(const std::string& serviceName, std::string_view extension)
{
    // An unset or empty XDG_RUNTIME_DIR falls back to a per-user folder, e.g. uid 1000 gives
    // /tmp/brivel-xpc-1000/NAME.sock.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::filesystem::path folder = runtime && *runtime ? std::filesystem::path(runtime) / "brivel-xpc"
                                                       : std::filesystem::path("/tmp/brivel-xpc-" + std::to_string(::getuid()));
    return folder / (serviceName + std::string(extension));
}

constexpr std::string_view kReady = "ready icon-port=";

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
    // The process ID keeps concurrent test processes apart and the counter keeps calls within one
    // process apart, e.g. "store-service-tests.e2e.4242.1".
    return "store-service-tests." + purpose + "." + std::to_string(::getpid()) + "." + std::to_string(++counter);
}

bool StoreServiceProcess::start(std::chrono::milliseconds deadline)
{
    if (isRunning())
        return false;
    std::vector<std::string> arguments { m_executable, "--service-name", m_serviceName };
    arguments.insert(arguments.end(), m_options.begin(), m_options.end());
    try {
        m_process = platform::testing::ChildProcess::start(std::move(arguments));
    } catch (const std::runtime_error&) {
        // Clears the previous run, so `output` returns an empty string and `m_running` stays false
        // after a spawn that failed.
        m_process.reset();
        return false;
    }
    // Set before the wait, so a child that never announces itself is still signalled by `stop` or
    // the destructor.
    m_running = true;
    auto ready = m_process->waitForLine([](std::string_view line) { return line.starts_with(kReady); }, deadline);
    if (!ready)
        return false;
    // For "ready icon-port=5123" the rest of the line is "5123", so the port is 5123; `stoi`
    // ignores anything after the digits.
    m_iconPort = static_cast<std::uint16_t>(std::stoi(ready->substr(kReady.size())));
    return true;
}

std::optional<int> StoreServiceProcess::stop(int signal, std::optional<std::chrono::milliseconds> within)
{
    if (!isRunning())
        return std::nullopt;
    // Cleared before signalling, so a wait that runs out does not lead a later call to signal the
    // same process again.
    m_running = false;
    m_process->signal(signal);
    return within ? m_process->wait(*within) : m_process->wait();
}

void StoreServiceProcess::kill()
{
    stop(SIGKILL);
}

std::string StoreServiceProcess::output() const
{
    return m_process ? m_process->output() + m_process->errorOutput() : std::string();
}

} // namespace StoreService::testing
