#pragma once

// TemporaryXDGHome: points $XDG_CONFIG_HOME and $XDG_STATE_HOME at fresh
// folders of a temporary directory for the life of the object, so tests never
// touch the real home; the previous values come back and the folders go on
// destruction. Child processes started meanwhile inherit the folders.
//
//     TemporaryXDGHome home;
//     BrivelInterface::QVXGlobals::setIsBrivelSearchExtensionAccessibilityAllowed(true);
//     // written under home.config()

#include "platform/testing/EnvironmentVariable.h"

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
        m_config.emplace("XDG_CONFIG_HOME", config().string());
        m_state.emplace("XDG_STATE_HOME", state().string());
    }

    ~TemporaryXDGHome()
    {
        m_state.reset();
        m_config.reset();
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }

    TemporaryXDGHome(const TemporaryXDGHome&) = delete;
    TemporaryXDGHome& operator=(const TemporaryXDGHome&) = delete;

    std::filesystem::path root() const { return m_root; }
    std::filesystem::path config() const { return m_root / "config"; }
    std::filesystem::path state() const { return m_root / "state"; }

private:
    std::filesystem::path m_root;
    std::optional<platform::testing::EnvironmentVariable> m_config;
    std::optional<platform::testing::EnvironmentVariable> m_state;
};

} // namespace BrivelInterface::testing
