/*
 * Keeps the reporter's two blocks and its flag under one mutex; each call copies a block out under
 * the lock and runs the copy after releasing it.
 */
#include "frameworks/BrivelInterface/IssuesReporter.h"

#include <string>

namespace BrivelInterface {

IssuesReporter& IssuesReporter::sharedInstance()
{
    // Never destroyed: its blocks may be called during static destruction.
    static IssuesReporter* const reporter = new IssuesReporter;
    return *reporter;
}

void IssuesReporter::setMessageLogger(MessageLogger logger)
{
    std::lock_guard lock(m_mutex);
    m_messageLogger = std::move(logger);
}

void IssuesReporter::setLogFilesProvider(LogFilesProvider provider)
{
    std::lock_guard lock(m_mutex);
    m_logFilesProvider = std::move(provider);
}

// Only the call that sets the flag goes on to log; the message counts what the provider lists at
// that moment, zero without one.
void IssuesReporter::enableReporter()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_enabled)
            return;
        m_enabled = true;
    }
    log("IssuesReporter enabled with " + std::to_string(logFiles().size()) + " log files");
}

bool IssuesReporter::isEnabled() const
{
    std::lock_guard lock(m_mutex);
    return m_enabled;
}

std::vector<platform::foundation::URL> IssuesReporter::logFiles() const
{
    LogFilesProvider provider;
    {
        std::lock_guard lock(m_mutex);
        provider = m_logFilesProvider;
    }
    // Running the copy lets the provider be replaced meanwhile without affecting this call.
    return provider ? provider() : std::vector<platform::foundation::URL> {};
}

void IssuesReporter::log(std::string_view message) const
{
    MessageLogger logger;
    {
        std::lock_guard lock(m_mutex);
        logger = m_messageLogger;
    }
    if (logger)
        logger(message);
}

} // namespace BrivelInterface
