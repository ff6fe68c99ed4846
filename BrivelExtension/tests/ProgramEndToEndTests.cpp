// The program end to end: its start-up on the in-memory desktop, the panel
// in its window on the offscreen display, and searches answered by the
// development store service in another process (icons from its loopback
// HTTP server), which is restarted mid-session.

#include "BrivelExtension/app/AppDelegate.h"

#include "BrivelExtension/services/SharedIPCClient.h"
#include "BrivelExtension/tests/ManagerFixture.h"
#include "BrivelExtension/panel/ui/PanelViews.h"
#include "BrivelExtension/panel/ui/QtPanelWindow.h"

#include "ImageDownloader/SUIImage.h"
#include "contracts/search-extension/SearchApplicationsRequest.h"
#include "frameworks/BrivelAnalytics/QVXAnalyticsConstants.h"
#include "frameworks/BrivelAnalytics/QVXUserDefaultsAnalyticsStorage.h"
#include "frameworks/BrivelInterface/QVXFullSizeContentWindow.h"
#include "platform/concurrency/BlockingBridge.h"
#include "tools/store-service/tests/support/StoreServiceProcess.h"

#include "IPCCore/connection/tests/support/Waiting.h"

#include "BrivelExtension/tests/QtTestApplication.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollBar>
#include <QWindow>

#include <gtest/gtest.h>

#include <csignal>
#include <set>

using namespace std::chrono_literals;
using StoreService::testing::StoreServiceProcess;

namespace BrivelExtension {
namespace {

using ApplicationManagementInterface::Application;

class ProgramEndToEndTest : public testing::ManagerFixture {
protected:
    void SetUp() override
    {
        testing::qtTestApplication();
        ASSERT_TRUE(service.start()) << service.output();
        client = makeSharedIPCClient(service.serviceName());
        // The desktop's screen is the display's, as on a real desktop, so
        // the panel lands where the frame rules put it. The display must hold
        // Chrome's window, or the panel is kept on it away from the rule's place.
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        ASSERT_TRUE(screen.contains(QRect(100, 50, 1000, 700)))
            << "a display of 1280 x 800 is needed: run through ctest, which gives the offscreen platform one";
        const CGRect frame { { double(screen.x()), double(screen.y()) }, { double(screen.width()), double(screen.height()) } };
        workspaceDesktop->setScreens({ { .frame = frame, .visibleFrame = frame } });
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

    // Runs the main queue and Qt's events (icon downloads) until `done`.
    bool settle(const std::function<bool()>& done, std::chrono::seconds deadline = 20s)
    {
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (true) {
            queue.runUntilIdle();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (done())
                return true;
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(1ms);
        }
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

    // A click at `point` of the panel's window, delivered as the display
    // would: to the window, which hands it to the widget under the pointer.
    void click(QPoint point)
    {
        auto* window = panel().windowHandle();
        ASSERT_NE(window, nullptr);
        const QPointF local(point);
        const QPointF global(panel().mapToGlobal(point));
        QMouseEvent press(QEvent::MouseButtonPress, local, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QGuiApplication::sendEvent(window, &press);
        QMouseEvent release(
            QEvent::MouseButtonRelease, local, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QGuiApplication::sendEvent(window, &release);
    }

    BrivelInterface::QVXFullSizeContentWindow& panel() { return *delegate->windowController().window(); }
    ExtensionMainView& mainView() { return *delegate->windowController().mainView(); }
    const std::vector<SearchedApplicationCell*>& cells() { return mainView().list()->cells(); }
    bool shows(const std::string& query)
    {
        return panel().isVisible()
            && delegate->extensionMainViewModel()->extensionHeaderViewModel().queryString.value() == query;
    }

    std::vector<Application> serviceResults(const std::string& query)
    {
        return platform::concurrency::runBlocking(SearchExtensionInterface::performSearchApplicationsRequest(client, query));
    }

    // A Chrome in front whose focused omnibox is at (200, 80) 600 x 30 in a
    // window at (100, 50) 1000 x 700, and the page beside it.
    platform::accessibility::AXUIElement startChrome()
    {
        auto omnibox = addChrome(42);
        page = accessibilityDesktop->addElement(*chromeWindow, "AXWebArea");
        workspaceDesktop->activate(42);
        queue.runUntilIdle();
        return omnibox;
    }

    StoreServiceProcess service { STORE_SERVICE_PATH, StoreServiceProcess::uniqueServiceName("program-e2e") };
    std::shared_ptr<IPCCore::IPCClient> client;
    std::unique_ptr<platform::notifications::DistributedNotificationCenter> center;
    std::unique_ptr<AppDelegate> delegate;
    std::optional<platform::accessibility::AXUIElement> page;
    std::string typed;
};

// Pixels of `area` in `picture` that are not `background`.
int pixelsOtherThan(const QImage& picture, const QRect& area, QColor background)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            QColor pixel = picture.pixelColor(x, y);
            if (std::abs(pixel.red() - background.red()) + std::abs(pixel.green() - background.green())
                    + std::abs(pixel.blue() - background.blue())
                > 30)
                ++count;
        }
    return count;
}

TEST_F(ProgramEndToEndTest, ThePanelShowsTheServicesRowsAndIconsBesideTheFieldFollowsTheWindowAndHidesOnFocusLoss)
{
    auto omnibox = startChrome();
    EXPECT_FALSE(panel().isVisible());

    type(omnibox, "photo");
    ASSERT_TRUE(settle([&] { return shows("photo"); }));

    // The service's rows, in its order: the call to action above the name.
    auto expected = serviceResults("photo");
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(cells().size(), expected.size());
    for (std::size_t index = 0; index < expected.size(); ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(cells()[index]->row().id, expected[index].appID);
        EXPECT_EQ(cells()[index]->row().title, expected[index].ctaDescription);
        EXPECT_EQ(cells()[index]->row().subtitle, expected[index].appName);
        EXPECT_FALSE(cells()[index]->shownSubtitle().isEmpty());
    }

    // Chrome's frame rule: right edge 20 inside the window's (1100), top 14
    // above the field's (80), in the one panel window the size of its views.
    const QRect shownAt = panel().geometry();
    EXPECT_EQ(shownAt.right() + 1, 1100 - 20);
    EXPECT_EQ(shownAt.top(), 80 - 14);
    EXPECT_EQ(shownAt.size(), mainView().size());
    EXPECT_EQ(shownAt.width(), 320);
    // The rows do not all fit below: the panel ends at the display's bottom
    // and its list scrolls.
    const int bottom = QGuiApplication::primaryScreen()->availableGeometry().bottom() + 1;
    ASSERT_GT(mainView().sizeHint().height(), bottom - shownAt.top());
    EXPECT_EQ(shownAt.bottom() + 1, bottom);

    // The icons the service serves (48 px tiles, drawn at their own size
    // inside the 60 pt frame) are drawn where each row's icon sits, once
    // the rows changed while typing have faded in: each row seen whole with
    // the list at its top or scrolled to its end.
    ASSERT_TRUE(settle([&] { return mainView().list()->iconsLoaded() && !mainView().list()->isAnimating(); }));
    auto* list = mainView().list();
    std::set<std::int64_t> seen;
    for (int offset : { 0, list->scrollBar()->maximum() }) {
        list->scrollBar()->setValue(offset);
        const QImage picture = panel().grab().toImage();
        for (auto* cell : cells()) {
            if (!QRect(QPoint(0, 0), list->size()).contains(cell->geometry()))
                continue;
            SCOPED_TRACE(cell->row().id);
            seen.insert(cell->row().id);
            const QRect icon(cell->icon()->mapTo(&panel(), QPoint(0, 0)), cell->icon()->size());
            const QColor background = picture.pixelColor(icon.right() + 4, icon.top() + 2);
            EXPECT_GT(pixelsOtherThan(picture, icon, background), icon.width() * icon.height() / 20);
        }
    }
    EXPECT_EQ(seen.size(), cells().size());

    // The window moves by (120, 60): the panel moves with it, and is as much
    // shorter.
    accessibilityDesktop->setAttribute(omnibox, "AXPosition", platform::foundation::CGPoint { 320, 140 });
    accessibilityDesktop->moveWindow(*chromeWindow, { 220, 110 });
    const QRect movedTo(shownAt.topLeft() + QPoint(120, 60), QPoint(shownAt.right() + 120, bottom - 1));
    ASSERT_TRUE(settle([&] { return panel().geometry() == movedTo; }))
        << "at " << panel().geometry().x() << "," << panel().geometry().y() << ", " << panel().height()
        << " high";
    EXPECT_TRUE(panel().isVisible());

    // The field loses the focus: hidden.
    accessibilityDesktop->focusElement(*page);
    ASSERT_TRUE(settle([&] { return !panel().isVisible(); }));
}

TEST_F(ProgramEndToEndTest, ARowClickOpensTheLaunchLinkThroughTheWorkspaceAndRecordsTheEvent)
{
    auto omnibox = startChrome();
    type(omnibox, "photo");
    ASSERT_TRUE(settle([&] { return shows("photo") && cells().size() >= 2; }));

    auto* cell = cells()[1];
    const auto id = cell->row().id;
    click(cell->mapTo(&panel(), cell->rect().center()));
    ASSERT_TRUE(settle([&] { return !workspaceDesktop->openRequests().empty(); }));
    ASSERT_EQ(workspaceDesktop->openRequests().size(), 1u);
    EXPECT_EQ(workspaceDesktop->openRequests()[0].urls, std::vector<std::string> { "brivel://launch/" + std::to_string(id) });

    // The tracker stores on its own thread.
    BrivelAnalytics::QVXUserDefaultsAnalyticsStorage storage;
    std::vector<BrivelAnalytics::QVXAnalyticsEvent> events;
    ASSERT_TRUE(settle([&] {
        events = storage.events();
        return !events.empty();
    }));
    ASSERT_EQ(events.size(), 1u);
    const auto& parameters = events[0].parameters;
    using namespace BrivelAnalytics;
    EXPECT_EQ(parameters.at(std::string(QVXAnalyticsParameterEventAction)), QVXAnalyticsEventSearchExtensionClickApp);
    EXPECT_EQ(parameters.at(std::string(QVXAnalyticsParameterEventSecondLabel)), "Google Chrome");
    EXPECT_EQ(parameters.at(std::string(QVXAnalyticsParameterSearchExtensionApplicaitonID)), std::to_string(id));
}

TEST_F(ProgramEndToEndTest, SearchesFailAndHideThePanelWhileTheServiceIsDownAndWorkAgainOnceItIsBack)
{
    auto omnibox = startChrome();
    type(omnibox, "photo");
    ASSERT_TRUE(settle([&] { return shows("photo"); }));

    // The service is killed: the next search fails and hides the panel.
    ASSERT_TRUE(service.stop(SIGKILL).has_value());
    type(omnibox, "s");
    ASSERT_TRUE(settle([&] { return !panel().isVisible(); }, 90s));

    // The service comes back: searches work again without a restart of ours.
    ASSERT_TRUE(service.start()) << service.output();
    // The client reconnects on its own time: keep typing until it has.
    ASSERT_TRUE(settle(
        [&] {
            typed = typed == "photo" ? "photos" : "photo";
            accessibilityDesktop->setValue(omnibox, typed);
            queue.advance(400ms);
            queue.runUntilIdle();
            std::this_thread::sleep_for(200ms);
            return panel().isVisible();
        },
        90s));
    EXPECT_FALSE(cells().empty());
}

} // namespace
} // namespace BrivelExtension
