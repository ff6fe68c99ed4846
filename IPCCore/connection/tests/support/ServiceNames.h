#pragma once

// Service names that no other test, test run or process uses, so that
// servers on named services can be made many times in one process and in
// parallel test runs.

#include <atomic>
#include <string>
#include <unistd.h>

namespace IPCCore::testing {

inline std::string uniqueServiceName(const std::string& purpose)
{
    static std::atomic<int> counter { 0 };
    return "ipccore-tests." + purpose + "." + std::to_string(::getpid()) + "." + std::to_string(++counter);
}

} // namespace IPCCore::testing
