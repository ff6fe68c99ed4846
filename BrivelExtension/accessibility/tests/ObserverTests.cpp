/*
 * Tests Observer for process 42 over the in-memory desktop, with a manual main queue. The first
 * test registers notifications on the application element, then changes focus, value and title. It
 * expects only the focus and value changes to reach the subject, both on the main queue, and the
 * unknown title change to be logged. It also expects nothing after release and no registrations
 * left on the desktop. The second test checks that a desktop failure at creation is thrown as an
 * AXErrorObject carrying the same code.
 */
#include "BrivelExtension/accessibility/AXErrorObject.h"
#include "BrivelExtension/accessibility/Observer.h"

#include "platform/accessibility/inmemory/InMemoryDesktop.h"
#include "platform/dispatch/manual/ManualMainQueue.h"

#include <gtest/gtest.h>

using namespace BrivelExtension;
using platform::accessibility::Accessibility;
using platform::accessibility::InMemoryDesktop;
using platform::dispatch::ManualMainQueue;

namespace {

class ObserverTest : public ::testing::Test {
protected:
    // Work sent to this queue runs only inside runUntilIdle, so the test decides when deliveries
    // happen.
    ManualMainQueue queue;
    std::shared_ptr<InMemoryDesktop> desktop = InMemoryDesktop::create();
    Accessibility accessibility { desktop };
    AXUIElement application = desktop->addApplication(42);
    AXUIElement window = desktop->addWindow(42, {});
    AXUIElement field = desktop->addElement(window, "AXTextField");
};

} // namespace

TEST_F(ObserverTest, SendsKnownNotificationsOnTheMainQueueAndNothingAfterRelease)
{
    auto observer = Observer::create(42, accessibility, queue);
    EXPECT_EQ(observer->pid(), 42);
    std::vector<std::pair<AccessibilityItem, AXNotification>> received;
    bool allOnMain = true;
    // The sink stays subscribed for as long as `watch` lives, and it records whether each delivery
    // ran on the main queue.
    auto watch = observer->elementSubject().sink([&](const auto& pair) {
        received.push_back(pair);
        allOnMain = allOnMain && queue.isMainThread();
    });
    ASSERT_EQ(
        observer->axObserver().addNotification(application, "AXValueChanged", observer), AXError::success);
    ASSERT_EQ(
        observer->axObserver().addNotification(application, "AXTitleChanged", observer), AXError::success);
    ASSERT_EQ(observer->axObserver().addNotification(application, "AXFocusedUIElementChanged", observer),
        AXError::success);

    desktop->focusElement(field);
    desktop->setValue(field, "m");
    ::testing::internal::CaptureStderr();
    // The title change is registered but is not a name the observer knows, so it reaches no
    // subscriber.
    desktop->post(window, "AXTitleChanged");
    queue.runUntilIdle();
    std::string logged = ::testing::internal::GetCapturedStderr();

    ASSERT_EQ(received.size(), 2u) << "an unknown name reaches no subscriber";
    EXPECT_EQ(
        received[0], std::make_pair(AccessibilityItem { field }, AXNotification::focusedUIElementChanged));
    // Deliveries keep the order of the desktop's changes: focus first, then value.
    EXPECT_EQ(received[1], std::make_pair(AccessibilityItem { field }, AXNotification::valueChanged));
    EXPECT_TRUE(allOnMain);
    EXPECT_NE(logged.find("Unknown AX notification AXTitleChanged received"), std::string::npos) << logged;

    desktop->setValue(field, "ma"); // on its way when the observer goes
    // The value change is still queued when the observer is released. It must not be delivered,
    // and the desktop must hold no registrations afterwards.
    observer.reset();
    queue.runUntilIdle();
    EXPECT_EQ(received.size(), 2u);
    EXPECT_EQ(desktop->registrationCount(), 0u);
}

TEST_F(ObserverTest, CreationThrowsTheDesktopsCode)
{
    desktop->failObserverCreation(42, AXError::cannotComplete);
    try {
        Observer::create(42, accessibility, queue);
        FAIL() << "no error";
    } catch (const AXErrorObject& error) {
        EXPECT_EQ(error.axError(), AXError::cannotComplete);
        // The error's description puts the code's name after the "AXError." prefix.
        EXPECT_EQ(description(error.axError()), "AXError.CannotComplete");
    }
}
