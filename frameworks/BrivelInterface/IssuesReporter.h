#pragma once

// IssuesReporter: the store's issue reporter, which the program hands a way
// to log and a way to find its log files.
//
// The program sets two blocks and enables the reporter at start-up. Enabled,
// the reporter says so through the message logger, naming how many log files
// it would attach; it sends nothing anywhere (no reporting service exists
// here). The blocks may be set from any thread and are called on the thread
// that calls enableReporter(), never under the reporter's lock, so a block may
// call back into the reporter.
//
//     auto& reporter = BrivelInterface::IssuesReporter::sharedInstance();
//     reporter.setMessageLogger([](std::string_view text) { log(text); });
//     reporter.setLogFilesProvider([] { return BrivelInterface::LoggerFileManager::getSortedLogFiles(); });
//     reporter.enableReporter();

#include "platform/foundation/URL.h"

#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

namespace BrivelInterface {

class IssuesReporter {
public:
    using MessageLogger = std::function<void(std::string_view)>;
    using LogFilesProvider = std::function<std::vector<platform::foundation::URL>()>;

    // The process-wide reporter, made on first use and never destroyed.
    static IssuesReporter& sharedInstance();

    IssuesReporter(const IssuesReporter&) = delete;
    IssuesReporter& operator=(const IssuesReporter&) = delete;

    void setMessageLogger(MessageLogger logger);
    void setLogFilesProvider(LogFilesProvider provider);

    // Enables the reporter; a second call does nothing more.
    void enableReporter();
    bool isEnabled() const;

    // The log files the provider lists now; empty without a provider.
    std::vector<platform::foundation::URL> logFiles() const;

private:
    IssuesReporter() = default;

    void log(std::string_view message) const;

    mutable std::mutex m_mutex;
    MessageLogger m_messageLogger; // guarded by m_mutex
    LogFilesProvider m_logFilesProvider; // guarded by m_mutex
    bool m_enabled = false; // guarded by m_mutex
};

} // namespace BrivelInterface
