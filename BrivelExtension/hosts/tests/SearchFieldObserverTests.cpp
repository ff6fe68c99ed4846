/*
 * Tests SearchFieldObserver against an in-memory desktop whose hand-run main queue decides when
 * queued work is delivered. Each test builds the observer from a tracked-application profile and
 * subscribes to its position and field-value publishers. It then scripts focus, window and value
 * changes, drains the queue, and compares what was published. The tests also check creation
 * failures, the desktop's registration counts and the captured log lines, so that registrations
 * neither pile up nor outlive the observer.
 */
#include "BrivelExtension/hosts/SearchFieldObserver.h"

#include "BrivelExtension/accessibility/AXErrorObject.h"
#include "BrivelExtension/hosts/TrackedApplicationFactory.h"
#include "BrivelExtension/tests/ShippedChromeExtractor.h"

#include "platform/accessibility/inmemory/InMemoryDesktop.h"
#include "platform/dispatch/manual/ManualMainQueue.h"
#include "platform/testing/ModuleLogCapture.h"

#include <gtest/gtest.h>

using namespace BrivelExtension;
using platform::accessibility::Accessibility;
using platform::accessibility::InMemoryDesktop;
using platform::dispatch::ManualMainQueue;
using platform::reactive::AnyCancellable;
using Tracewell::LogLevel;

namespace {

using Position = SearchFieldObserver::Position;
using OptionalItem = SearchFieldObserver::OptionalItem;

// Safari's field criteria take a focused element that carries this AXIdentifier, so the fixture's
// field is Safari's search field from the start.
const std::string kAddressField = "WEB_BROWSER_ADDRESS_AND_SEARCH_FIELD";

// A Safari with one standard window holding its focused address field.
class SearchFieldObserverTest : public ::testing::Test {
protected:
    // Standard-window subrole plus focus on both the window and the field gives every test a
    // followed window and field before the observer exists.
    SearchFieldObserverTest()
    {
        desktop->setAttribute(window, "AXSubrole", std::string("AXStandardWindow"));
        desktop->setAttribute(field, "AXIdentifier", kAddressField);
        desktop->setAttribute(field, "AXValue", std::string("maps"));
        desktop->focusWindow(window);
        desktop->focusElement(field);
    }

    // Pid 42 matches the application added in the fixture's fields, so the profile points at this
    // desktop's application.
    std::shared_ptr<const TrackedApplication> profile(TrackedBundleID host = TrackedBundleID::safari)
    {
        return factory.make(std::string(rawValue(host)), "Safari", "17", "17000", 42);
    }

    std::unique_ptr<SearchFieldObserver> create(TrackedBundleID host = TrackedBundleID::safari)
    {
        return SearchFieldObserver::create(profile(host), accessibility, queue);
    }

    // Subscribes as the manager does: position first, then values.
    void subscribe(const SearchFieldObserver& observer)
    {
        // Each sink appends to a fixture vector, and its cancellable is kept in watches so the
        // subscription lives as long as the fixture.
        watches.push_back(observer.positionPublisher().sink([this](const Position& pair) { positions.push_back(pair); }));
        watches.push_back(observer.searchFieldValuePublisher().sink(
            [this](const std::optional<std::string>& value) { values.push_back(value); }));
    }

    // Static and taking the desktop explicitly, so capture-less case lambdas on a fresh desktop
    // can use it; the AXStandardWindow subrole is what Safari's window criteria accept.
    static AXUIElement addStandardWindowOf(InMemoryDesktop& desktop, pid_t pid)
    {
        auto added = desktop.addWindow(pid, { { 10, 10 }, { 500, 400 } });
        desktop.setAttribute(added, "AXSubrole", std::string("AXStandardWindow"));
        return added;
    }

    // Counts error-level lines captured since the fixture was built, including any logged during
    // creation.
    std::size_t errorLines() const
    {
        return logs.count(LogLevel::error);
    }

    // Members are built in declaration order: the log capture comes first so creation logs are
    // caught, and application, window and field must follow desktop because they are added to it.
    platform::testing::ModuleLogCapture logs;
    ManualMainQueue queue;
    std::shared_ptr<InMemoryDesktop> desktop = InMemoryDesktop::create();
    Accessibility accessibility { desktop };
    AXUIElement application = desktop->addApplication(42);
    AXUIElement window = desktop->addWindow(42, { { 100, 50 }, { 1000, 700 } });
    AXUIElement field = desktop->addElement(window, "AXTextField");
    // The screen provider returns no screens, so frames are never computed against a real screen
    // in these tests.
    TrackedApplicationFactory factory { [] { return std::vector<CGRect>(); }, BrivelExtension::testing::shippedChromeExtractor };
    std::vector<AnyCancellable> watches;
    std::vector<Position> positions;
    std::vector<std::optional<std::string>> values;
};

// Wraps each present element in an AccessibilityItem, so an expected Position can be written as,
// for example, pair(std::nullopt, field).
Position pair(std::optional<AXUIElement> window, std::optional<AXUIElement> field)
{
    return { window ? OptionalItem(AccessibilityItem { *window }) : std::nullopt,
        field ? OptionalItem(AccessibilityItem { *field }) : std::nullopt };
}

} // namespace

TEST_F(SearchFieldObserverTest, CreationFailsWithoutAWindowToFollowOrWhenTheDesktopRefuses)
{
    struct Case {
        const char* name;
        std::function<void(InMemoryDesktop&, pid_t)> script;
        std::optional<SearchFieldObserver::Failure> failure;
        std::optional<AXError> axError;
        std::string errorLine;
    };
    // The first two cases fail with a FailureError and log nothing further; the last two surface
    // the desktop's AXError through AXErrorObject and log exactly one error line.
    const Case cases[] = {
        { "no windows", [](InMemoryDesktop&, pid_t) {}, SearchFieldObserver::Failure::applicationWindowNotFound, {}, "" },
        { "no matching window",
            [](InMemoryDesktop& desktop, pid_t pid) {
                auto dialog = desktop.addWindow(pid, {});
                desktop.setAttribute(dialog, "AXSubrole", std::string("AXDialog"));
            },
            SearchFieldObserver::Failure::noMatchingWindowFound, {}, "" },
        { "observer refused",
            [](InMemoryDesktop& desktop, pid_t pid) {
                addStandardWindowOf(desktop, pid);
                desktop.failObserverCreation(pid, AXError::cannotComplete);
            },
            {}, AXError::cannotComplete, "Couldn't create SearchFieldObserver instance with error: AXError.CannotComplete" },
        { "registration refused",
            [](InMemoryDesktop& desktop, pid_t pid) {
                addStandardWindowOf(desktop, pid);
                desktop.failRegistration("AXFocusedWindowChanged", AXError::notificationUnsupported);
            },
            {}, AXError::notificationUnsupported,
            "Couldn't create SearchFieldObserver instance with error: AXError.NotificationUnsupported" },
    };
    // Pre-incremented per case, so the cases use pids 101 to 104 and never reuse the fixture's pid
    // 42.
    pid_t pid = 100;
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        platform::testing::ModuleLogCapture capture;
        // A new desktop per case keeps each script's windows, failures and registrations away from
        // the other cases and from the fixture's desktop.
        auto fresh = InMemoryDesktop::create();
        Accessibility freshAccessibility { fresh };
        fresh->addApplication(++pid);
        entry.script(*fresh, pid);
        auto host = factory.make("com.apple.Safari", "Safari", {}, {}, pid);
        try {
            SearchFieldObserver::create(host, freshAccessibility, queue);
            ADD_FAILURE() << "created";
        } catch (const SearchFieldObserver::FailureError& error) {
            EXPECT_EQ(error.failure(), entry.failure);
        } catch (const AXErrorObject& error) {
            EXPECT_EQ(error.axError(), entry.axError);
        }
        auto lines = capture.capture().lines();
        ASSERT_FALSE(lines.empty());
        // Creation logs the resolved application first, whichever way it later fails.
        EXPECT_TRUE(lines.front().message.starts_with("Accessibility application for pid " + std::to_string(pid) + " is: "))
            << lines.front().message;
        if (entry.errorLine.empty()) {
            EXPECT_EQ(lines.size(), 1u) << "nothing logged after the application line";
        } else {
            EXPECT_EQ(capture.capture().count(LogLevel::error, entry.errorLine), 1u);
        }
        // Even when only registration is refused, no earlier registration is left behind on the
        // desktop.
        EXPECT_EQ(fresh->registrationCount(), 0u) << "a failed creation leaves no registration";
    }
}

TEST_F(SearchFieldObserverTest, PublishesTheFollowedWindowAndFocusedFieldAsTheyChange)
{
    auto observer = create();
    subscribe(*observer);
    queue.runUntilIdle();
    // Draining the queue once gives exactly one initial pair, the fixture's window and field.
    ASSERT_EQ(positions, (std::vector<Position> { pair(window, field) }));

    struct Step {
        const char* name;
        std::function<void()> script;
        std::vector<Position> published;
    };
    // The sheet gets no AXStandardWindow subrole, so Safari does not follow it; the button sits in
    // the followed window but is not a search field.
    auto sheet = desktop->addWindow(42, {});
    auto button = desktop->addElement(window, "AXButton");
    const Step steps[] = {
        { "moved", [&] { desktop->moveWindow(window, { 120, 60 }); }, { pair(window, field) } },
        { "resized", [&] { desktop->resizeWindow(window, { 900, 600 }); }, { pair(window, field) } },
        { "miniaturised", [&] { desktop->post(window, "AXWindowMiniaturized"); }, { pair(std::nullopt, field) } },
        { "deminiaturised", [&] { desktop->post(window, "AXWindowDeminiaturized"); }, { pair(window, field) } },
        // The focused window does not count: absent, with the latest field,
        // then with the field found anew.
        { "focus to a sheet", [&] { desktop->focusWindow(sheet); },
            { pair(std::nullopt, field), pair(std::nullopt, std::nullopt) } },
        { "focus back", [&] { desktop->focusWindow(window); }, { pair(window, std::nullopt), pair(window, field) } },
        { "focus leaves the field", [&] { desktop->focusElement(button); }, { pair(window, std::nullopt) } },
        { "focus returns", [&] { desktop->focusElement(field); }, { pair(window, field) } },
        { "closed", [&] { desktop->destroyElement(window); }, { pair(std::nullopt, field) } },
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // Positions are cleared per step so each step is judged only by what its own change
        // published.
        positions.clear();
        step.script();
        queue.runUntilIdle();
        EXPECT_EQ(positions, step.published);
    }
    EXPECT_EQ(errorLines(), 0u) << "the second registration on the application logs nothing";
}

TEST_F(SearchFieldObserverTest, PublishesTheFieldsRawTextThenEachEditThroughTheHostsReader)
{
    // Chrome's field criteria accept a focused element with this shortcut value, so the Chrome
    // profile takes the fixture's field despite its Safari identifier.
    desktop->setAttribute(field, "AXKeyShortcutsValue", std::string("\xe2\x8c\x98L"));
    desktop->setAttribute(field, "AXValue", std::string("photo search suggestion"));
    auto observer = create(TrackedBundleID::chrome);
    subscribe(*observer);
    queue.runUntilIdle();
    // Both edits are queued before the next drain and each is published; the second, already
    // plain, passes through Chrome's reader unchanged and is published again as a duplicate.
    desktop->setValue(field, "photoshop search suggestion, 2 of 5");
    desktop->setValue(field, "photoshop");
    auto button = desktop->addElement(window, "AXButton");
    desktop->focusElement(button);
    queue.runUntilIdle();
    // Edits of a field no longer focused are not followed.
    desktop->setValue(field, "lost search suggestion");
    // The new field has the same shortcut but no AXValue, so focusing it publishes an empty string
    // rather than nullopt.
    auto other = desktop->addElement(window, "AXTextField");
    desktop->setAttribute(other, "AXKeyShortcutsValue", std::string("\xe2\x8c\x98L"));
    desktop->focusElement(other);
    queue.runUntilIdle();

    // Trace: raw initial text, then "photoshop search suggestion, 2 of 5" read as "photoshop",
    // then "photoshop", then nullopt for the button, nothing for the unfocused edit, then "" for
    // the new field.
    EXPECT_EQ(values,
        (std::vector<std::optional<std::string>> {
            "photo search suggestion", "photoshop", "photoshop", std::nullopt, "" }));
}

// The field's edits used to be heard only from after its first read: an
// edit made while that read was on its way was lost, and the search stayed
// on the older text until the next keystroke.
TEST_F(SearchFieldObserverTest, PublishesAnEditMadeWhileTheFocusedFieldIsFirstRead)
{
    auto observer = create();
    subscribe(*observer);
    queue.runUntilIdle();
    auto button = desktop->addElement(window, "AXButton");
    desktop->focusElement(button);
    queue.runUntilIdle();
    // Only what the re-focus publishes is checked from here on.
    values.clear();

    // The hook changes the value right after the observer's first AXValue read of the re-focused
    // field, so the change lands between that read and the edit being followed.
    desktop->afterNextRead(field, "AXValue", [&] { desktop->setValue(field, "maps of"); });
    desktop->focusElement(field);
    queue.runUntilIdle();
    ASSERT_FALSE(values.empty());
    // The last value must be the edit, not the "maps" returned by the read itself.
    EXPECT_EQ(values.back(), "maps of");
}

// Each window or field change used to add a subscription for the
// observer's life, so one edit was published once per change so far and the
// registrations piled up.
TEST_F(SearchFieldObserverTest, FollowsOnlyTheLatestWindowAndFieldHoweverOftenTheyChange)
{
    auto observer = create();
    subscribe(*observer);
    queue.runUntilIdle();
    auto second = addStandardWindowOf(*desktop, 42);
    auto button = desktop->addElement(window, "AXButton");
    // Baseline taken after the observer registered for the first window and field, before any
    // churn.
    const auto registrationsAtStart = desktop->registrationCount();
    // Each round ends with the original window and field focused again, as they were at the start,
    // so the count must return to the baseline.
    for (int round = 0; round < 20; ++round) {
        desktop->focusWindow(second);
        desktop->focusWindow(window);
        desktop->focusElement(button);
        desktop->focusElement(field);
    }
    queue.runUntilIdle();
    EXPECT_EQ(desktop->registrationCount(), registrationsAtStart);

    positions.clear();
    values.clear();
    // The value is unchanged text, yet the edit notification still publishes it exactly once.
    desktop->setValue(field, "maps");
    desktop->moveWindow(window, { 1, 1 });
    queue.runUntilIdle();
    EXPECT_EQ(values, (std::vector<std::optional<std::string>> { "maps" }));
    EXPECT_EQ(positions, (std::vector<Position> { pair(window, field) }));
}

TEST_F(SearchFieldObserverTest, ReleasingTheObserverEndsEveryRegistrationAndValue)
{
    auto observer = create();
    subscribe(*observer);
    queue.runUntilIdle();
    EXPECT_GT(desktop->registrationCount(), 0u);
    // The edit is posted but not drained, so its delivery is still pending when the observer is
    // destroyed.
    desktop->setValue(field, "on its way");
    observer.reset();
    queue.runUntilIdle();
    desktop->setValue(field, "after");
    desktop->moveWindow(window, { 3, 3 });
    queue.runUntilIdle();
    // Only the initial read survives; neither the pending edit nor the later ones are published.
    EXPECT_EQ(values, (std::vector<std::optional<std::string>> { "maps" }));
    EXPECT_EQ(positions.size(), 1u);
    EXPECT_EQ(desktop->registrationCount(), 0u);
}
