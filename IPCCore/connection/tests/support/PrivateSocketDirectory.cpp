// Gives the test executable a socket directory of its own: $XDG_RUNTIME_DIR
// points at a fresh private directory while the tests run, and the directory
// goes with everything in it when they end. The test servers the tests start
// inherit it. So servers that a test kills, and the lock files that every
// named server leaves, stay out of the user's real socket directory.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

class PrivateSocketDirectory final : public ::testing::Environment {
public:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "ipccore-tests-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a private runtime directory for the tests");
        m_path = pattern;
        if (const char* previous = std::getenv("XDG_RUNTIME_DIR"))
            m_previous = previous;
        ::setenv("XDG_RUNTIME_DIR", m_path.c_str(), 1);
    }

    void TearDown() override
    {
        if (m_previous)
            ::setenv("XDG_RUNTIME_DIR", m_previous->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }

private:
    std::filesystem::path m_path;
    std::optional<std::string> m_previous;
};

// Registered before main runs; gtest owns it from then on.
[[maybe_unused]] ::testing::Environment* const kPrivateSocketDirectory
    = ::testing::AddGlobalTestEnvironment(new PrivateSocketDirectory);

} // namespace
