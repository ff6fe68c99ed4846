#pragma once

// StoreServiceProcess: one run of the store-service executable, for tests
// and benchmarks that talk to it across processes.
//
// `start` spawns it with the given service name and extra options and waits,
// within a deadline, for its "ready icon-port=N" line; its output is kept.
// `stop` sends a signal and reaps it; the destructor kills and reaps it when
// it still runs, then removes the service's socket and lock files, which the
// transport leaves behind.
//
//     StoreServiceProcess service(STORE_SERVICE_PATH, uniqueName, { "--delay-ms", "50" });
//     ASSERT_TRUE(service.start());
//     auto client = BrivelExtension::makeSharedIPCClient(service.serviceName());

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::testing {
class ChildProcess;
}

namespace StoreService::testing {

class StoreServiceProcess {
public:
    StoreServiceProcess(std::string executable, std::string serviceName, std::vector<std::string> options = {});
    ~StoreServiceProcess();
    StoreServiceProcess(const StoreServiceProcess&) = delete;
    StoreServiceProcess& operator=(const StoreServiceProcess&) = delete;

    // Starts the process and waits until it serves; false when it exits or
    // stays silent past `deadline`. May be called again after `stop`/`kill`.
    bool start(std::chrono::milliseconds deadline = std::chrono::seconds(30));
    // Sends `signal` and waits for the process, at most `within` when given
    // (else the child-process helper's deadline); its exit status as
    // `waitpid` reports it, or none when it was not running or did not end
    // in time (it is killed when this object goes).
    std::optional<int> stop(int signal, std::optional<std::chrono::milliseconds> within = std::nullopt);
    void kill();

    // Started and neither stopped nor killed since.
    bool isRunning() const { return m_running; }
    const std::string& serviceName() const { return m_serviceName; }
    std::uint16_t iconPort() const { return m_iconPort; }
    // Everything it wrote so far: its standard output, then its standard error.
    std::string output() const;

    // A service name no other test or run uses.
    static std::string uniqueServiceName(const std::string& purpose);

private:
    const std::string m_executable;
    const std::string m_serviceName;
    const std::vector<std::string> m_options;
    std::unique_ptr<platform::testing::ChildProcess> m_process; // the last run
    bool m_running = false;
    std::uint16_t m_iconPort = 0;
};

} // namespace StoreService::testing
