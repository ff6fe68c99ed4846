/*
 * Swaps the process's module logger for one that writes into a fresh LogCapture on construction,
 * and swaps the saved logger back on destruction.
 */
#include "platform/testing/ModuleLogCapture.h"

namespace platform::testing {

ModuleLogCapture::ModuleLogCapture(Tracewell::LogLevel minimumLevel)
    : m_previous(Tracewell::Logger::module())
    , m_capture(std::make_shared<LogCapture>(minimumLevel))
{
    Tracewell::Logger::setModule(m_capture->logger());
}

ModuleLogCapture::~ModuleLogCapture()
{
    // Restores exactly the logger saved at construction, even if another was set meanwhile.
    Tracewell::Logger::setModule(m_previous);
}

std::size_t ModuleLogCapture::count(Tracewell::LogLevel level) const
{
    return m_capture->countWhere([&](const LogCapture::Line& line) { return line.level == level; });
}

} // namespace platform::testing
