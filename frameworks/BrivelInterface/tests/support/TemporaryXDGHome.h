#pragma once

// TemporaryXDGHome: points $XDG_CONFIG_HOME and $XDG_STATE_HOME at fresh
// folders of a temporary directory for the life of the object, so tests never
// touch the real home; the previous values come back and the folders go on
// destruction. Child processes started meanwhile inherit the folders.
//
//     TemporaryXDGHome home;
//     BrivelInterface::QVXGlobals::setIsBrivelSearchExtensionAccessibilityAllowed(true);
//     // written under home.config()

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace BrivelInterface::testing {

class TemporaryXDGHome {
public:
    TemporaryXDGHome()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "brivel-xdg-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_root = pattern;
        std::filesystem::create_directories(config());
        std::filesystem::create_directories(state());
        m_previousConfig = replace("XDG_CONFIG_HOME", config());
        m_previousState = replace("XDG_STATE_HOME", state());
    }

    ~TemporaryXDGHome()
    {
        restore("XDG_CONFIG_HOME", m_previousConfig);
        restore("XDG_STATE_HOME", m_previousState);
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }

    TemporaryXDGHome(const TemporaryXDGHome&) = delete;
    TemporaryXDGHome& operator=(const TemporaryXDGHome&) = delete;

    std::filesystem::path root() const { return m_root; }
    std::filesystem::path config() const { return m_root / "config"; }
    std::filesystem::path state() const { return m_root / "state"; }

private:
    static std::optional<std::string> replace(const char* name, const std::filesystem::path& value)
    {
        std::optional<std::string> previous;
        if (const char* current = std::getenv(name))
            previous = current;
        ::setenv(name, value.c_str(), 1);
        return previous;
    }

    static void restore(const char* name, const std::optional<std::string>& previous)
    {
        if (previous)
            ::setenv(name, previous->c_str(), 1);
        else
            ::unsetenv(name);
    }

    std::filesystem::path m_root;
    std::optional<std::string> m_previousConfig;
    std::optional<std::string> m_previousState;
};

} // namespace BrivelInterface::testing
