#pragma once

// An in-memory workspace on a manual main queue, for tests of what opens
// links and applications (the services' openers, the panel's actions).

#include "platform/dispatch/manual/ManualMainQueue.h"
#include "platform/workspace/Workspace.h"
#include "platform/workspace/inmemory/InMemoryWorkspace.h"

#include <memory>
#include <string>
#include <vector>

namespace BrivelExtension::testing {

struct WorkspaceFixture {
    WorkspaceFixture()
        : desktop(platform::workspace::InMemoryWorkspace::create())
        , workspace(desktop, queue)
    {
    }

    // Every URL the workspace was asked to open, in order.
    std::vector<std::string> openedURLs() const
    {
        std::vector<std::string> urls;
        for (const auto& request : desktop->openRequests())
            urls.insert(urls.end(), request.urls.begin(), request.urls.end());
        return urls;
    }

    platform::dispatch::ManualMainQueue queue;
    std::shared_ptr<platform::workspace::InMemoryWorkspace> desktop;
    platform::workspace::Workspace workspace;
};

} // namespace BrivelExtension::testing
