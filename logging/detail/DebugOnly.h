// A destination that reports its wrapped destination's identifier and minimum
// but writes nothing; made by LoggerDestination::debugOnly().
#pragma once

#include "logging/LoggerDestination.h"

namespace Tracewell::LoggerDestinations::detail {

class DebugOnly final : public LoggerDestination {
public:
    explicit DebugOnly(std::shared_ptr<LoggerDestination> wrappedDestination)
        : m_wrappedDestination(std::move(wrappedDestination))
    {
    }

    std::string identifier() const override { return m_wrappedDestination->identifier(); }
    LogLevel minimumLogLevel() const override { return m_wrappedDestination->minimumLogLevel(); }
    void log(AnyLogger const&, LogLevel, std::string_view) override { }

private:
    std::shared_ptr<LoggerDestination> const m_wrappedDestination;
};

} // namespace Tracewell::LoggerDestinations::detail
