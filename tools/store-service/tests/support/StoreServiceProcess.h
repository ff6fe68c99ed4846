#pragma once

// StoreServiceProcess: one run of the store-service executable, for tests
// and benchmarks that talk to it across processes.
//
// `start` spawns it with the given service name and extra options and waits,
// within a deadline, for its "ready icon-port=N" line; its output is drained
// on a thread of its own and kept. `stop` sends a signal and reaps it; the
// destructor kills and reaps it when it still runs, then removes the
// service's socket and lock files, which the transport leaves behind.
//
//     StoreServiceProcess service(STORE_SERVICE_PATH, uniqueName, { "--delay-ms", "50" });
//     ASSERT_TRUE(service.start());
//     auto client = BrivelExtension::makeSharedIPCClient(service.serviceName());

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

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
    // Sends `signal` and waits for the process, at most `within` when
    // given; its exit status as `waitpid` reports it, or none when it was
    // not running or still runs after `within` (it is then left running).
    std::optional<int> stop(int signal, std::optional<std::chrono::milliseconds> within = std::nullopt);
    void kill();

    bool isRunning() const { return m_pid > 0; }
    const std::string& serviceName() const { return m_serviceName; }
    std::uint16_t iconPort() const { return m_iconPort; }
    // Everything it wrote to standard output and standard error so far.
    std::string output() const;

    // A service name no other test or run uses.
    static std::string uniqueServiceName(const std::string& purpose);

private:
    void drain(int descriptor);

    const std::string m_executable;
    const std::string m_serviceName;
    const std::vector<std::string> m_options;
    pid_t m_pid = 0;
    std::uint16_t m_iconPort = 0;
    std::thread m_reader;
    mutable std::mutex m_mutex;
    std::condition_variable m_outputChanged;
    std::string m_output; // guarded by m_mutex
    bool m_outputEnded = false; // guarded by m_mutex
};

} // namespace StoreService::testing
