#pragma once

// EnvironmentVariable: sets one variable of this process's environment for
// the life of the object and puts back what was there before (its value,
// or its absence). Child processes started meanwhile inherit it.
//
// The environment is the process's: make and end these on the test's
// thread, while no other thread reads the environment.
//
//     EnvironmentVariable bus("DBUS_SESSION_BUS_ADDRESS", privateBus.address());

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace platform::testing {

class EnvironmentVariable {
public:
    EnvironmentVariable(std::string name, const std::string& value)
        : m_name(std::move(name))
    {
        if (const char* previous = std::getenv(m_name.c_str()))
            m_previous = previous;
        ::setenv(m_name.c_str(), value.c_str(), 1);
    }
    ~EnvironmentVariable()
    {
        if (m_previous)
            ::setenv(m_name.c_str(), m_previous->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    EnvironmentVariable(const EnvironmentVariable&) = delete;
    EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_previous;
};

} // namespace platform::testing
