#pragma once

// ModuleLogCapture: routes `Tracewell::Logger::module()` into a LogCapture
// for the life of the object, for tests of components that log through the
// module logger, and puts the previous module logger back when it ends.
//
// The module logger is the process's, so one lives at a time, made and
// ended on the test's thread; its capture may be read from any thread.
//
//     ModuleLogCapture log(Tracewell::LogLevel::warning);
//     ...
//     EXPECT_EQ(log.capture().messages(), std::vector<std::string> { "Skipped 1 entry" });

#include "platform/testing/LogCapture.h"

#include "logging/Logger.h"

#include <cstddef>
#include <memory>

namespace platform::testing {

class ModuleLogCapture {
public:
    // Keeps the module logger's lines of `minimumLevel` and above.
    explicit ModuleLogCapture(Tracewell::LogLevel minimumLevel = Tracewell::LogLevel::verbose);
    ~ModuleLogCapture();

    ModuleLogCapture(const ModuleLogCapture&) = delete;
    ModuleLogCapture& operator=(const ModuleLogCapture&) = delete;

    LogCapture& capture() { return *m_capture; }
    // How many lines of exactly `level` were kept.
    std::size_t count(Tracewell::LogLevel level) const;

private:
    std::shared_ptr<Tracewell::Logger> m_previous;
    std::shared_ptr<LogCapture> m_capture;
};

} // namespace platform::testing
