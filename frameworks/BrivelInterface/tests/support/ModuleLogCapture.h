#pragma once

// ModuleLogCapture: makes Logger::module() write into a LogCapture for the
// life of the object and puts the previous module logger back afterwards.

#include "IPCCore/connection/tests/support/LogCapture.h"
#include "logging/Logger.h"

#include <memory>

namespace BrivelInterface::testing {

class ModuleLogCapture {
public:
    ModuleLogCapture()
        : m_previous(Tracewell::Logger::module())
    {
        Tracewell::Logger::setModule(m_capture->logger("frameworks-tests"));
    }
    ~ModuleLogCapture() { Tracewell::Logger::setModule(m_previous); }

    ModuleLogCapture(const ModuleLogCapture&) = delete;
    ModuleLogCapture& operator=(const ModuleLogCapture&) = delete;

    IPCCore::testing::LogCapture& capture() { return *m_capture; }
    std::size_t count(Tracewell::LogLevel level) const
    {
        return m_capture->countWhere([&](const auto& line) { return line.level == level; });
    }

private:
    std::shared_ptr<Tracewell::Logger> m_previous;
    std::shared_ptr<IPCCore::testing::LogCapture> m_capture = std::make_shared<IPCCore::testing::LogCapture>();
};

} // namespace BrivelInterface::testing
