#pragma once

// ProcessOpener: opens URLs and applications by starting processes, never
// through a shell.
//
// A URL goes to the desktop's opener program (`xdg-open`, looked up on PATH)
// as its one argument; an application is its executable, started with the
// configuration's arguments and then the URLs, each one argument. Nothing is
// parsed or joined, so no text of a URL can become a command or an option
// (the workspace accepts only URLs that begin with a scheme).
//
//     auto opener = std::make_shared<ProcessOpener>();
//     opener->open({ "https://example.com/a b" }, std::nullopt, {}, completion);
//     // runs: xdg-open "https://example.com/a b"
//
// Completion: for URLs, once every opener has exited (an exit status other
// than 0 fails with `openFailed`); for an application, as soon as it has
// started, with its RunningApplication, whose termination is then reported
// when the process exits. A program that cannot be started fails with
// `launchFailed`. Completions and terminations come from the opener's own
// thread, which waits for the children it started (Linux 5.3 or later, for
// process file descriptors). Destroying the opener stops that thread: a child
// still running then is neither waited for nor reported. Safe from any thread.

#include "platform/workspace/OpenConfiguration.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::workspace {

class ProcessOpener {
public:
    explicit ProcessOpener(std::string urlOpener = "xdg-open");
    ~ProcessOpener();
    ProcessOpener(const ProcessOpener&) = delete;
    ProcessOpener& operator=(const ProcessOpener&) = delete;

    void open(std::vector<std::string> urls, std::optional<std::string> applicationPath,
        OpenConfiguration configuration, OpenCompletion completion);

private:
    class Reaper;

    std::string m_urlOpener;
    std::unique_ptr<Reaper> m_reaper;
};

} // namespace platform::workspace
