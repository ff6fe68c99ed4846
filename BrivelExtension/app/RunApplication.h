#pragma once

// runApplication: the program's start-up, from process set-up to the end of
// the Qt main loop. Ignores SIGPIPE, sets up the module logger
// "brivel-extension", logs the version line, makes the desktop's backends
// through `makeBackends` (on the main thread, with the main queue) and the
// delegate, runs its start step once the loop runs, and returns 0 when the
// loop ends; 1, with one line on standard error that says why, when the
// windowing platform has no display to reach or the backends cannot be made.
//
//     int main(int argc, char** argv) { return runApplication(argc, argv, makeDesktopBackends); }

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

int runApplication(int argc, char** argv, const MakeDesktopBackends& makeBackends);

} // namespace BrivelExtension
