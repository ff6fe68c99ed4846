/*
 * Tests the Workspace front end over a scripted InMemoryWorkspace, which the script drives
 * directly to launch, activate and terminate applications. Observer and completion callbacks are
 * posted to a ManualMainQueue and run only when the test drains it, which lets the tests check
 * that nothing arrives from inside a call. The fixture launches two applications, pid 10 with
 * every descriptive field and pid 11 with only an identifier.
 */
#include "platform/workspace/Workspace.h"
#include "platform/workspace/inmemory/InMemoryWorkspace.h"

#include "platform/dispatch/manual/ManualMainQueue.h"

#include <gtest/gtest.h>

using namespace platform::workspace;
using platform::dispatch::ManualMainQueue;

namespace {

class WorkspaceTest : public ::testing::Test {
protected:
    ManualMainQueue queue;
    std::shared_ptr<InMemoryWorkspace> desktop = InMemoryWorkspace::create();
    Workspace workspace { desktop, queue };
    std::shared_ptr<RunningApplication> chrome = desktop->launch({ .processIdentifier = 10,
        .bundleIdentifier = "com.google.Chrome",
        .localizedName = "Google Chrome",
        .bundleShortVersion = "120.0",
        .bundleVersion = "120.0.6099.71" });
    std::shared_ptr<RunningApplication> finder
        = desktop->launch({ .processIdentifier = 11, .bundleIdentifier = "com.apple.finder" });
};

} // namespace

TEST_F(WorkspaceTest, LooksApplicationsUpByPidAndBundleIdentifier)
{
    // A second application with the same identifier, so a lookup by identifier returns both in
    // launch order.
    auto second = desktop->launch({ .processIdentifier = 12, .bundleIdentifier = "com.google.Chrome" });
    EXPECT_EQ(workspace.runningApplications().size(), 3u);
    EXPECT_EQ(workspace.runningApplications("com.google.Chrome"),
        (std::vector<std::shared_ptr<RunningApplication>> { chrome, second }));
    EXPECT_TRUE(workspace.runningApplications("org.example.none").empty());
    EXPECT_EQ(workspace.runningApplication(11), finder);
    EXPECT_EQ(chrome->localizedName(), "Google Chrome");
    EXPECT_EQ(chrome->bundleShortVersion(), "120.0");
    EXPECT_EQ(finder->bundleVersion(), std::nullopt);

    // After terminating, the pid lookup gives null, while the object held earlier stays usable and
    // reports that it terminated.
    desktop->terminate(11);
    EXPECT_EQ(workspace.runningApplication(11), nullptr);
    EXPECT_TRUE(finder->isTerminated());
}

TEST_F(WorkspaceTest, TerminationIsNeverMissed)
{
    int before = 0, after = 0, cancelled = 0;
    auto watchBefore = chrome->observeTermination(queue, [&] { ++before; });
    auto watchCancelled = chrome->observeTermination(queue, [&] { ++cancelled; });
    desktop->terminate(10);
    // The second call finds no running pid 10 and reports nothing, so before ends at 1.
    desktop->terminate(10);
    // Cancelling still suppresses the callback, hence cancelled stays 0.
    watchCancelled.cancel(); // the call is posted already
    // Looked up before it ended, watched after: still reported.
    auto watchAfter = chrome->observeTermination(queue, [&] { ++after; });
    EXPECT_EQ(after, 0) << "never from inside the call";
    queue.runUntilIdle();
    EXPECT_EQ(before, 1);
    EXPECT_EQ(after, 1);
    EXPECT_EQ(cancelled, 0);
}

TEST_F(WorkspaceTest, FrontmostApplicationIsReportedFirstThenOnEachChange)
{
    // With initialAndNewValues the current value is delivered during registration. Then activating
    // 11 twice and terminating it give finder once, followed by null.
    desktop->activate(10);
    std::vector<std::shared_ptr<RunningApplication>> seen;
    auto watch = workspace.observeFrontmostApplication(ObservingOptions::initialAndNewValues,
        [&](std::shared_ptr<RunningApplication> application) { seen.push_back(std::move(application)); });
    ASSERT_EQ(seen.size(), 1u) << "the initial value comes at once";
    EXPECT_EQ(seen[0], chrome);

    desktop->activate(11);
    desktop->activate(11); // no change
    desktop->terminate(11);
    queue.runUntilIdle();
    EXPECT_EQ(seen, (std::vector<std::shared_ptr<RunningApplication>> { chrome, finder, nullptr }));

    auto onlyNew = workspace.observeFrontmostApplication(
        ObservingOptions::newValues, [&](auto application) { seen.push_back(application); });
    EXPECT_EQ(seen.size(), 3u);
}

TEST_F(WorkspaceTest, ActivationsArriveInOrderOnTheMainQueueWithTheirApplication)
{
    std::vector<WorkspaceNotification> seen;
    bool onMain = true;
    auto watch = workspace.observeDidActivateApplication([&](const WorkspaceNotification& notification) {
        seen.push_back(notification);
        onMain = onMain && queue.isMainThread();
    });
    desktop->activate(10);
    desktop->postActivationWithoutApplication();
    desktop->activate(11);
    // Pid 99 is not running, so three reports produce three notifications: chrome, none, finder.
    desktop->activate(99); // not running
    EXPECT_TRUE(seen.empty());
    queue.runUntilIdle();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].name, kDidActivateApplicationNotification);
    EXPECT_EQ(seen[0].application, chrome);
    EXPECT_EQ(seen[1].application, nullptr);
    EXPECT_EQ(seen[2].application, finder);
    EXPECT_TRUE(onMain);

    // After cancel, later activations reach nothing.
    watch.cancel();
    desktop->activate(10);
    queue.runUntilIdle();
    EXPECT_EQ(seen.size(), 3u);
}

TEST_F(WorkspaceTest, OpensOnlyURLsWithASchemeAndCompletesOnTheMainQueue)
{
    struct Case {
        std::string url;
        bool openable;
    };
    // Accepted texts begin with a scheme. Option-like text, paths, empty text, text starting with
    // a colon or a digit, and text with a newline or a NUL are rejected. The last one is built
    // with length 22 so that the NUL after the 20-character prefix and the "x" are kept.
    const Case cases[] = {
        { "brivel://launch/42", true },
        { "https://example.com/a b;$(rm -rf ~)'\"", true },
        { "briveldiscovery://open_preferences", true },
        { "-e", false },
        { "--help", false },
        { "/etc/passwd", false },
        { "", false },
        { ":nothing", false },
        { "1http://x", false },
        { "https://example.com/\nsecond", false },
        { std::string("https://example.com/\0x", 22), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto requestsBefore = desktop->openRequests().size();
        bool completed = false;
        platform::foundation::ErrorPointer error;
        workspace.openURL(c.url, [&](auto, auto failure) {
            completed = true;
            error = failure;
        });
        EXPECT_FALSE(completed) << "never inside the call";
        queue.runUntilIdle();
        EXPECT_TRUE(completed);
        EXPECT_EQ(error == nullptr, c.openable);
        // Rejected texts never reach the backend, so the request count grows only for openable
        // ones.
        EXPECT_EQ(desktop->openRequests().size(), requestsBefore + (c.openable ? 1 : 0));
        if (!c.openable) {
            EXPECT_EQ(error->domain(), kWorkspaceErrorDomain);
            EXPECT_EQ(error->code(), static_cast<std::int64_t>(WorkspaceErrorCode::invalidURL));
            // Named by its length: a link may hold what the user typed.
            EXPECT_EQ(error->localizedDescription(),
                "Not a URL that can be opened (a text of " + std::to_string(c.url.size()) + " bytes)");
        }
    }
    // The first recorded request comes from the first case.
    EXPECT_EQ(desktop->openRequests().front().urls, std::vector<std::string> { "brivel://launch/42" });
}

TEST_F(WorkspaceTest, OpeningAnApplicationLaunchesItOrReportsTheScriptedError)
{
    std::shared_ptr<RunningApplication> opened;
    OpenConfiguration configuration;
    configuration.arguments = { "--new-window" };
    // With no scripted error, the opened application is launched under the next free pid and can
    // then be found by that pid.
    workspace.open({ "brivelAssistant://open?q=x" }, "/opt/assistant/bin/assistant", configuration,
        [&](auto application, auto) { opened = application; });
    queue.runUntilIdle();
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->executablePath(), "/opt/assistant/bin/assistant");
    EXPECT_EQ(workspace.runningApplication(opened->processIdentifier()), opened);
    auto request = desktop->openRequests().back();
    EXPECT_EQ(request.applicationPath, "/opt/assistant/bin/assistant");
    EXPECT_EQ(request.configuration.arguments, std::vector<std::string> { "--new-window" });

    // From now on opens fail, and the scripted error is passed through unchanged, as code 4 shows.
    desktop->setOpenResult(platform::foundation::Error::make(platform::foundation::Error("test", 4)));
    platform::foundation::ErrorPointer error;
    workspace.openApplication("/opt/missing", {}, [&](auto, auto failure) { error = failure; });
    queue.runUntilIdle();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), 4);
}

TEST_F(WorkspaceTest, ScreensComeFromTheBackendPrimaryFirst)
{
    EXPECT_TRUE(workspace.screens().empty());
    std::vector<Screen> screens { { { { 0, 0 }, { 1920, 1080 } }, { { 0, 32 }, { 1920, 1048 } }, 2.0 },
        { { { 1920, 0 }, { 1280, 1024 } }, { { 1920, 0 }, { 1280, 1024 } }, 1.0 } };
    desktop->setScreens(screens);
    // Screens come back in the order they were set.
    EXPECT_EQ(workspace.screens(), screens);
}
