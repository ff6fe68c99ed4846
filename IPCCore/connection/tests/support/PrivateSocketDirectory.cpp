// Gives the test executable a socket directory of its own: $XDG_RUNTIME_DIR
// points at a fresh private directory while the tests run, and the directory
// goes with everything in it when they end. The test servers the tests start
// inherit it. So servers that a test kills, and the lock files that every
// named server leaves, stay out of the user's real socket directory.

#include "platform/xpc/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

class PrivateSocketDirectory final : public ::testing::Environment {
public:
    void SetUp() override { m_directory.emplace(); }
    void TearDown() override { m_directory.reset(); }

private:
    std::optional<platform::xpc::testing::TemporaryRuntimeDirectory> m_directory;
};

// Registered before main runs; gtest owns it from then on.
[[maybe_unused]] ::testing::Environment* const kPrivateSocketDirectory
    = ::testing::AddGlobalTestEnvironment(new PrivateSocketDirectory);

} // namespace
