#pragma once

// startLockHolder: the lock of an X11 display taken in a process of its own
// (tests/InstanceLockHolder.cpp), on the session bus at a given address, as
// this process's user or, where the tests run as root, as `kOtherUser`; it
// takes the commands that file lists on its standard input.
//
//     auto other = startLockHolder(bus.address(), ":0", kOtherUser);
//     EXPECT_EQ(other->readLine(), "taken");
//     other->writeInput("release\n");

#include "platform/testing/ChildProcess.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace BrivelExtension::testing {

// Another user of the machine, for tests that run as root.
inline constexpr uid_t kOtherUser = 65534;

// `display` as the lock names it (see `displayNames`).
inline std::unique_ptr<platform::testing::ChildProcess> startLockHolder(
    const std::string& busAddress, const std::string& display, std::optional<uid_t> asUser = std::nullopt)
{
    std::vector<std::string> command = { INSTANCE_LOCK_HOLDER_PATH };
    if (asUser)
        command.insert(command.end(), { "--as-user", std::to_string(*asUser) });
    command.push_back(display);
    // Leak checking stops the whole process to look at it, which a process
    // that changed its user may no longer do.
    return platform::testing::ChildProcess::start(command,
        { .environment = { "DBUS_SESSION_BUS_ADDRESS=" + busAddress, "ASAN_OPTIONS=detect_leaks=0" },
            .input = platform::testing::ChildProcess::Input::pipe });
}

} // namespace BrivelExtension::testing
