#pragma once

// runApplication: the program's start-up, from process set-up to the end of
// the Qt main loop. Once the display is known, and before anything else,
// takes the lock of its displays where `displayUse` says so (InstanceLock).
// Then ignores SIGPIPE, sets up the module logger "brivel-extension", logs
// the version line, makes the desktop's backends through `makeBackends` (on
// the main thread, with the main queue) and the delegate, runs its start step
// once the loop runs, and returns 0 when the loop ends. It returns 1, with one
// line on standard error that says why, when the windowing platform has no
// display to reach, a display's lock cannot be taken (no session bus, say)
// or is held by a process the session bus does not name as one of the
// user's own, or the backends cannot be made; and `kAlreadyRunningStatus`,
// with one line on standard error that names the display and the running
// copy's process, when a copy of the program runs on one of its displays for
// the same user. Refused at the lock, it has written, shown and changed
// nothing.
//
//     int main(int argc, char** argv) { return runApplication(argc, argv, makeBackends, DisplayUse::exclusive); }

#include "platform/accessibility/Backend.h"
#include "platform/workspace/Backend.h"

#include <functional>
#include <memory>

namespace platform::dispatch {
class MainQueue;
}

namespace BrivelExtension {

struct DesktopBackends {
    std::shared_ptr<platform::accessibility::Backend> accessibility;
    std::shared_ptr<platform::workspace::Backend> workspace;
};
// Throws what keeps the desktop from being reached.
using MakeDesktopBackends = std::function<DesktopBackends(platform::dispatch::MainQueue& queue)>;

// Whether the program keeps its displays to itself: the desktop's program
// does, as two copies would both follow the browser and search, with two
// panels on top of each other. A program on the in-memory desktop follows
// no display's windows, and shares them.
enum class DisplayUse { exclusive, shared };

// The exit status of a copy that ends because another one runs on its
// display; the user service does not restart on it.
inline constexpr int kAlreadyRunningStatus = 3;

int runApplication(int argc, char** argv, const MakeDesktopBackends& makeBackends, DisplayUse displayUse);

} // namespace BrivelExtension
