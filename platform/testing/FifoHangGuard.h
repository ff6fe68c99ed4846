#pragma once

// runWithFifoHangGuard: runs a piece of work that must not wait on a FIFO
// (a read of files that a FIFO may stand in for) so that, if it does, the
// test fails instead of hanging its suite.
//
// The work runs on a thread of its own. When it has not returned after 30 s,
// a writer is opened, and closed at once, on each of the given FIFOs: a read
// waiting on one of them then goes on to its end, the work returns, and the
// test fails at the caller's line. What the work returns is given back
// either way, so the test's own checks still run; work that waits on
// anything else still holds the call. Call it from the test's thread; the
// work may use the caller's objects by reference, as it has ended when the
// call returns.
//
//     auto entries = runWithFifoHangGuard("the scan of desktop entries", { folder / "a.desktop" },
//         [&] { return installedDesktopEntries(folders); });

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <source_location>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace platform::testing {

// `what` names the work in the failure ("<what> was still running after
// 30 s"). Opening a path of `fifos` that is no FIFO changes nothing there.
template<typename Work>
auto runWithFifoHangGuard(std::string_view what, const std::vector<std::filesystem::path>& fifos, Work&& work,
    std::source_location caller = std::source_location::current())
{
    // Generous: the machines running the tests are shared and may be slow.
    constexpr auto deadline = std::chrono::seconds(30);
    auto done = std::async(std::launch::async, std::forward<Work>(work));
    if (done.wait_for(deadline) != std::future_status::ready) {
        for (const auto& fifo : fifos)
            ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        ADD_FAILURE_AT(caller.file_name(), static_cast<int>(caller.line()))
            << what << " was still running after " << deadline.count() << " s";
    }
    return done.get();
}

} // namespace platform::testing
