// The program end to end: its start-up on the in-memory desktop, the panel
// window on the offscreen display, and searches answered by the development
// store service in another process, which is restarted mid-session.

#include "BrivelExtension/app/AppDelegate.h"

#include "BrivelExtension/SharedIPCClient.h"
#include "BrivelExtension/tests/ManagerFixture.h"

#include "contracts/search-extension/SearchApplicationsRequest.h"
#include "frameworks/BrivelInterface/QVXFullSizeContentWindow.h"
#include "tools/store-service/tests/support/StoreServiceProcess.h"

#include "IPCCore/connection/tests/support/Waiting.h"

#include "BrivelExtension/tests/QtTestApplication.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace std::chrono_literals;
using StoreService::testing::StoreServiceProcess;

namespace BrivelExtension {
namespace {

class ProgramEndToEndTest : public testing::ManagerFixture {
protected:
    void SetUp() override
    {
        testing::qtTestApplication();
        ASSERT_TRUE(service.start()) << service.output();
        client = makeSharedIPCClient(service.serviceName());
        workspaceDesktop->setScreens({ { .frame = { { 0, 0 }, { 1600, 1000 } }, .visibleFrame = { { 0, 25 }, { 1600, 975 } } } });
        center = platform::notifications::DistributedNotificationCenter::create();
        delegate = std::make_unique<AppDelegate>(AppDelegate::Environment { .queue = queue,
            .accessibility = accessibility,
            .workspace = workspace,
            .notificationCenter = *center,
            .search = [client = client](std::string query) {
                return SearchExtensionInterface::performSearchApplicationsRequest(client, std::move(query));
            } });
        delegate->applicationDidFinishLaunching();
        queue.runUntilIdle();
    }
    void TearDown() override
    {
        delegate.reset();
        EXPECT_TRUE(IPCCore::testing::releaseAndWait(client));
    }

    // Types `text` after what the field holds, one key every 100 ms of the
    // queue's time, then lets the throttle pass the last value.
    void type(const platform::accessibility::AXUIElement& field, const std::string& text)
    {
        for (char key : text) {
            queue.advance(100ms);
            typed += key;
            accessibilityDesktop->setValue(field, typed);
            queue.runUntilIdle();
        }
        queue.advance(400ms);
    }
    BrivelInterface::QVXFullSizeContentWindow& panel() { return delegate->windowController(); }

    StoreServiceProcess service { STORE_SERVICE_PATH, StoreServiceProcess::uniqueServiceName("program-e2e") };
    std::shared_ptr<IPCCore::IPCClient> client;
    std::unique_ptr<platform::notifications::DistributedNotificationCenter> center;
    std::unique_ptr<AppDelegate> delegate;
    std::string typed;
};

TEST_F(ProgramEndToEndTest, ThePanelShowsBesideTheFieldFollowsTheWindowHidesOnFocusLossAndOutlivesAServiceRestart)
{
    auto omnibox = addChrome(42);
    auto page = accessibilityDesktop->addElement(*chromeWindow, "AXWebArea");
    workspaceDesktop->activate(42);
    queue.runUntilIdle();
    EXPECT_FALSE(panel().isVisible());

    type(omnibox, "photo");
    ASSERT_TRUE(pumpUntil([&] { return panel().isVisible(); }));
    const QRect shownAt = panel().geometry();
    // Beside the field (x 200..800, y 80..110): level with it or below it,
    // overlapping its span.
    EXPECT_LT(shownAt.left(), 800);
    EXPECT_GT(shownAt.right(), 200);
    EXPECT_GE(shownAt.top(), 80);

    // The window moves by (120, 60); the panel moves with the field.
    accessibilityDesktop->setAttribute(omnibox, "AXPosition", platform::foundation::CGPoint { 320, 140 });
    accessibilityDesktop->moveWindow(*chromeWindow, { 220, 110 });
    ASSERT_TRUE(pumpUntil([&] { return panel().geometry() == shownAt.translated(120, 60); }))
        << "at " << panel().geometry().x() << "," << panel().geometry().y();

    // The field loses the focus: hidden.
    accessibilityDesktop->focusElement(page);
    ASSERT_TRUE(pumpUntil([&] { return !panel().isVisible(); }));

    // Back in the field, with the service gone: the search fails and the
    // panel stays hidden; nothing is shown for the failed query.
    accessibilityDesktop->focusElement(omnibox);
    type(omnibox, "s");
    ASSERT_TRUE(pumpUntil([&] { return panel().isVisible(); }));
    ASSERT_TRUE(service.stop(SIGTERM).has_value());
    type(omnibox, "h");
    ASSERT_TRUE(pumpUntil([&] { return !panel().isVisible(); }, 90s));

    // The service comes back: searches work again without a restart of ours.
    ASSERT_TRUE(service.start()) << service.output();
    // The client reconnects on its own time: keep typing until it has.
    ASSERT_TRUE(pumpUntil(
        [&] {
            typed = typed == "photo" ? "photos" : "photo";
            accessibilityDesktop->setValue(omnibox, typed);
            queue.advance(400ms);
            queue.runUntilIdle();
            std::this_thread::sleep_for(200ms);
            return panel().isVisible();
        },
        90s));
}

} // namespace
} // namespace BrivelExtension
