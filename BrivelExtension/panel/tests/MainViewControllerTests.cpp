/*
 * Drives `MainViewController` with a fake window that records visibility and every frame change,
 * and a fixture queue that runs blocks only on `runUntilIdle`. The tests check that shows and
 * hides are deferred and that the last one wins. They check the log lines, the host's frame rule
 * on reposition, and the weakly held manager callbacks. A last test joins the real prompt manager,
 * with a controllable clock, to the row click.
 */
#include "BrivelExtension/panel/MainViewController.h"

#include "BrivelExtension/manager/ApplicationPromptManager.h"
#include "BrivelExtension/tests/PanelFixture.h"

#include "frameworks/BrivelInterface/tests/support/TemporaryXDGHome.h"

#include <gtest/gtest.h>

using namespace BrivelExtension;
using namespace BrivelExtension::testing;
using ApplicationManagementInterface::Application;
using ApplicationManagementInterface::ApplicationPlatform;
using platform::foundation::CGPoint;
using platform::foundation::CGSize;
using Tracewell::LogLevel;

namespace {

// Begins hidden, with a 320 by 210 frame at the origin; `frames` lists each `setFrame` call with
// its flags.
class FakePanelWindow final : public PanelWindow {
public:
    CGRect frame() const override { return m_frame; }
    void setFrame(const CGRect& frame, bool display, bool animate) override
    {
        m_frame = frame;
        frames.push_back({ frame, display, animate });
    }
    void setIsVisible(bool visible) override { this->visible = visible; }

    struct FrameChange {
        CGRect frame;
        bool display;
        bool animate;
    };
    bool visible = false;
    std::vector<FrameChange> frames;

private:
    CGRect m_frame { { 0, 0 }, { 320, 210 } };
};

// The last argument gives `id * 10`, which the rows show as `navigationID`, and the icon URL is
// built from the ID, so id 7 yields 70 and ".../7.png".
Application application(std::int64_t id, std::string name, std::string call)
{
    return Application(platform::foundation::Number(static_cast<double>(id)), std::move(name), std::move(call),
        *platform::foundation::URL::fromString("https://icons.example/" + std::to_string(id) + ".png"),
        ApplicationPlatform::desktop, {}, id * 10);
}

// The default rule is empty; only the tests that reposition pass one.
std::shared_ptr<const TrackedApplication> host(TrackedBundleID bundleID, TrackedApplication::FrameCalculator rule = {})
{
    TrackedApplication::Rules rules;
    rules.extensionFrameCalculator = std::move(rule);
    return std::make_shared<const TrackedApplication>(bundleID, "Host", std::nullopt, std::nullopt, 42, rules);
}

// Members are initialized in declaration order, so `model` and `window` exist before `controller`
// is created from them, and `header` and `list` refer into `model`.
class MainViewControllerTest : public ::testing::Test, protected PanelFixture {
protected:
    std::shared_ptr<ExtensionMainViewModel> model = std::make_shared<ExtensionMainViewModel>(services);
    std::shared_ptr<FakePanelWindow> window = std::make_shared<FakePanelWindow>();
    std::shared_ptr<MainViewController> controller
        = MainViewController::create(model, window, queue, capture->logger("brivel-extension"));
    ExtensionHeaderViewModel& header = model->extensionHeaderViewModel();
    SearchedApplicationsVStackViewModel& list = model->searchedApplicationsVStackViewModel();
};

} // namespace

TEST_F(MainViewControllerTest, ShowUpdatesTheModelsAndShowsOnTheNextTurnWithTitleFromTheCallToAction)
{
    controller->show("find maps", { application(7, "Maps", "Find places"), application(9, "Atlas", "Browse") },
        host(TrackedBundleID::chrome));
    // Nothing changes before the queue runs: the window is still hidden and the list still empty.
    EXPECT_FALSE(window->visible);
    EXPECT_TRUE(list.searchedApplications.value().empty());
    queue.runUntilIdle();
    EXPECT_TRUE(window->visible);
    const std::vector<SearchedApplicationViewModel> rows {
        { 7, 70, "Find places", "Maps", "https://icons.example/7.png" },
        { 9, 90, "Browse", "Atlas", "https://icons.example/9.png" },
    };
    EXPECT_EQ(list.searchedApplications.value(), rows);
    EXPECT_EQ(header.title.value(), "These apps can help!");
    EXPECT_EQ(header.queryString.value(), "find maps");
    EXPECT_EQ(header.trackedApplicationBundleID, TrackedBundleID::chrome);
    // The prompt manager was asked once, with both IDs in result order and the host.
    EXPECT_EQ(promptManager->asked, (std::vector<RecordingPromptManager::Mark> { { { 7, 9 }, TrackedBundleID::chrome } }));
    EXPECT_TRUE(window->frames.empty()) << "a show does not place the window";
}

TEST_F(MainViewControllerTest, TheLastEnqueuedActionWins)
{
    struct Case {
        std::vector<bool> shows; // true: show, false: hide, in order
        bool visible;
    };
    // The cases run one after another on the same window, so each one starts from the visibility
    // the previous case left; only the last enqueued action decides.
    const Case cases[] = {
        { { false, true }, true },
        { { true, false }, false },
        { { true, false, true }, true },
        { { false, false }, false },
    };
    for (const auto& entry : cases) {
        for (bool show : entry.shows) {
            if (show)
                controller->show("maps", { application(1, "Maps", "Go") }, host(TrackedBundleID::safari));
            else
                controller->hide();
        }
        queue.runUntilIdle();
        EXPECT_EQ(window->visible, entry.visible);
    }
}

TEST_F(MainViewControllerTest, HideKeepsTheLastShowInTheModelsUntilTheNextShowReplacesIt)
{
    // The hide is enqueued after the show block, so the model is updated and then hidden; one row
    // gives the one-app title.
    controller->show("first", { application(1, "One", "Do one") }, host(TrackedBundleID::safari));
    controller->hide();
    queue.runUntilIdle();
    EXPECT_FALSE(window->visible);
    EXPECT_EQ(header.queryString.value(), "first");
    EXPECT_EQ(header.title.value(), "There's an app for that!");
    EXPECT_EQ(list.searchedApplications.value().size(), 1u);

    controller->show("second", { application(2, "Two", "Do two"), application(3, "Three", "Do three") },
        host(TrackedBundleID::appStore));
    queue.runUntilIdle();
    EXPECT_EQ(header.queryString.value(), "second");
    EXPECT_EQ(header.title.value(), "These apps can help!");
    EXPECT_EQ(list.trackedApplicationBundleID, TrackedBundleID::appStore);
}

TEST_F(MainViewControllerTest, ARefusedShowHidesAVisiblePanelAndLeavesTheModels)
{
    controller->show("maps", { application(1, "Maps", "Go") }, host(TrackedBundleID::chrome));
    queue.runUntilIdle();
    // The second show is refused, so its enqueued hide runs while the model keeps the first query.
    promptManager->answer = false;
    controller->show("other", { application(2, "Atlas", "Browse") }, host(TrackedBundleID::chrome));
    queue.runUntilIdle();
    EXPECT_FALSE(window->visible);
    EXPECT_EQ(header.queryString.value(), "maps");
}

TEST_F(MainViewControllerTest, ShowLogLineCarriesTheQueryLengthAndRowCountNotTheText)
{
    // The length counts characters, as the manager's lines do (it counted
    // bytes once, so the two disagreed for any query beyond ASCII).
    struct Case {
        std::string query;
        std::size_t characters;
    };
    // Counts are in characters, not bytes; for example, the first query is 33 ASCII characters, so
    // its length and its byte count agree.
    const Case cases[] = {
        { "https://example.com/?token=SECRET", 33 },
        { "caf\xc3\xa9 SECRET", 11 },
        { "e\xcc\x81t\xc3\xa9 SECRET", 10 }, // a combining accent counts with its letter
        { "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd SECRET", 8 }, // an emoji with its skin tone
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.characters);
        // Cleared for each case; the queue is never run here because both log lines are written
        // synchronously.
        capture->clear();
        controller->show(entry.query, { application(1, "Maps", "Go"), application(2, "Atlas", "Browse") },
            host(TrackedBundleID::chrome));
        controller->hide();
        EXPECT_EQ(capture->count(LogLevel::info,
                      "MainViewController onWindowAction: show(query length: " + std::to_string(entry.characters)
                          + ", applications: 2, trackedApplication: chrome)"),
            1u);
        EXPECT_EQ(capture->count(LogLevel::info, "MainViewController onWindowAction: hide"), 1u);
        EXPECT_EQ(
            capture->countWhere([](const auto& line) { return line.message.find("SECRET") != std::string::npos; }), 0u);
    }
}

TEST_F(MainViewControllerTest, RepositionAppliesTheHostsFrameRuleToTheCurrentFrameWithDisplayAndAnimation)
{
    std::vector<std::vector<CGRect>> calls;
    auto rule = [&](const CGRect& windowFrame, const CGRect& fieldFrame, const CGRect& panelFrame) {
        calls.push_back({ windowFrame, fieldFrame, panelFrame });
        // Flips the field's y to screen coordinates on a 1080-point screen. The field's right edge
        // is 300 + 600 = 900, and its bottom is 90 + 30 = 120. So y = 1080 - 120 - 210 = 750,
        // giving the frame at 900, 750 checked below.
        return CGRect { { fieldFrame.maxX(), 1080 - fieldFrame.maxY() - panelFrame.size.height }, panelFrame.size };
    };
    const CGRect windowFrame { { 100, 50 }, { 1200, 800 } };
    const CGRect fieldFrame { { 300, 90 }, { 600, 30 } };
    controller->reposition(host(TrackedBundleID::chrome, rule), windowFrame, fieldFrame);
    // The rule has not run yet, but the log line is already written.
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(capture->count(LogLevel::info,
                  "MainViewController onWindowShouldReposition: PositionInfo(application: chrome, applicationWindowFrame: "
                  "{{100, 50}, {1200, 800}}, searchFieldFrame: {{300, 90}, {600, 30}})"),
        1u);
    queue.runUntilIdle();
    ASSERT_EQ(calls.size(), 1u);
    // The rule receives the fake window's initial frame as the panel's current frame.
    EXPECT_EQ(calls[0], (std::vector<CGRect> { windowFrame, fieldFrame, CGRect { { 0, 0 }, { 320, 210 } } }));
    ASSERT_EQ(window->frames.size(), 1u);
    EXPECT_EQ(window->frames[0].frame, (CGRect { { 900, 750 }, { 320, 210 } }));
    EXPECT_TRUE(window->frames[0].display);
    EXPECT_TRUE(window->frames[0].animate);
}

TEST_F(MainViewControllerTest, ManagerCallbacksHoldTheControllerWeaklyAndARepositionIsLoggedEvenWhenItIsGone)
{
    // The `shared_ptr` converts to the weak pointer the handlers take.
    auto onAction = MainViewController::windowActionHandler(controller);
    auto onReposition = MainViewController::repositionHandler(controller, capture->logger("brivel-extension"));
    onAction(BrivelExtensionManager::Show { "maps", { application(1, "Maps", "Go") }, host(TrackedBundleID::chrome) });
    queue.runUntilIdle();
    EXPECT_TRUE(window->visible);
    onAction(BrivelExtensionManager::Hide {});
    queue.runUntilIdle();
    EXPECT_FALSE(window->visible);

    int rules = 0;
    auto rule = [&](const CGRect&, const CGRect&, const CGRect& panel) {
        ++rules;
        return panel;
    };
    // The queue is already drained, so no block still holds the controller, and this reset
    // destroys it.
    controller.reset();
    const BrivelExtensionManager::PositionInfo info { host(TrackedBundleID::safari, rule), {}, {} };
    onReposition(info);
    onAction(BrivelExtensionManager::Show { "maps", { application(1, "Maps", "Go") }, host(TrackedBundleID::chrome) });
    queue.runUntilIdle();
    // Neither the frame rule nor the show reached the destroyed controller, yet the reposition
    // line was logged once.
    EXPECT_EQ(rules, 0);
    EXPECT_FALSE(window->visible);
    EXPECT_EQ(capture->countWhere([](const auto& line) {
        return line.message.starts_with("MainViewController onWindowShouldReposition: PositionInfo(application: safari");
    }),
        1u);
}

// The prompt rule and the row click together: a list the user clicked is not
// shown to that host again for an hour, and a different list is.
TEST(MainViewControllerPromptRule, AClickedListIsHeldForOneHourPerHost)
{
    // Gives the real prompt manager a temporary XDG home instead of the user's.
    BrivelInterface::testing::TemporaryXDGHome home;
    PanelFixture fixture;
    // The clock lambda reads `now` by reference, so assigning `now` later moves the manager's
    // time.
    platform::foundation::Date now(787'500'000);
    fixture.services.promptManager
        = std::make_shared<ApplicationPromptManager>(fixture.capture->logger("prompt"), [&] { return now; });
    auto model = std::make_shared<ExtensionMainViewModel>(fixture.services);
    auto window = std::make_shared<FakePanelWindow>();
    auto controller = MainViewController::create(model, window, fixture.queue, fixture.capture->logger("panel"));
    const std::vector<Application> list { application(7, "Maps", "Go"), application(9, "Atlas", "Browse") };

    controller->show("maps", list, host(TrackedBundleID::chrome));
    fixture.queue.runUntilIdle();
    // Clicking one row marks both IDs for the first host.
    model->searchedApplicationsVStackViewModel().applicationTapped(MainViewController::rows(list)[0]);
    fixture.queue.runUntilIdle();

    struct Step {
        double secondsLater;
        TrackedBundleID host;
        std::vector<Application> list;
        bool visible;
    };
    // At 0 and 3599 seconds the same list stays hidden for the clicked host; another host sees it
    // at once; at exactly 3600 seconds it shows again.
    const Step steps[] = {
        { 0, TrackedBundleID::chrome, list, false },
        { 0, TrackedBundleID::safari, list, true },
        { 3599, TrackedBundleID::chrome, list, false },
        { 3600, TrackedBundleID::chrome, list, true },
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.secondsLater);
        now = platform::foundation::Date(787'500'000 + step.secondsLater);
        controller->show("maps", step.list, host(step.host));
        fixture.queue.runUntilIdle();
        EXPECT_EQ(window->visible, step.visible);
    }
}
