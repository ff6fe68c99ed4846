/*
 * Tests an observer made through Accessibility over an in-memory desktop: registrations answer
 * with the desktop's codes, deliveries wait until the manual main queue is run, and nothing
 * arrives after removal, release or leaving the queue. The fixture creates one observer for
 * process 42 whose callback records each delivery into `received`, noting whether it ran on the
 * main thread. Each test drives the desktop and then calls `runUntilIdle` to let the deliveries
 * run.
 */
#include "platform/accessibility/Accessibility.h"
#include "platform/accessibility/inmemory/InMemoryDesktop.h"
#include "platform/dispatch/manual/ManualMainQueue.h"

#include <gtest/gtest.h>

#include <thread>

using namespace platform::accessibility;
using platform::dispatch::ManualMainQueue;

namespace {

// One recorded delivery; `onMainThread` is sampled inside the callback, so it shows which thread
// ran the callback.
struct Received {
    AXUIElement element;
    std::string notification;
    std::shared_ptr<void> context;
    bool onMainThread;
};

class AXObserverTest : public ::testing::Test {
protected:
    // Members are initialized before this body runs, so `queue`, `desktop` and the element
    // fixtures already exist when the observer is created.
    AXObserverTest()
    {
        // Process 42 owns `application` and `window`, so registrations on them are accepted; an
        // element of another process gets illegalArgument, as the registration test shows.
        auto created = accessibility.createObserver(42,
            [this](const AXUIElement& element, const std::string& notification,
                const std::shared_ptr<void>& context) {
                received.push_back({ element, notification, context, queue.isMainThread() });
            });
        observer = std::move(created.observer);
        // An observer off the queue drops its notifications rather than holding them, as the
        // context test shows.
        observer->addToMainQueue(queue);
    }

    ManualMainQueue queue;
    std::shared_ptr<InMemoryDesktop> desktop = InMemoryDesktop::create();
    Accessibility accessibility { desktop };
    AXUIElement application = desktop->addApplication(42);
    AXUIElement window = desktop->addWindow(42, { { 0, 0 }, { 800, 600 } });
    // The context passed with each registration; delivered contexts are compared against this
    // pointer.
    std::shared_ptr<int> context = std::make_shared<int>(7);
    std::unique_ptr<AXObserver> observer;
    std::vector<Received> received;
};

} // namespace

TEST_F(AXObserverTest, DeliversOnTheMainQueueInOrderWithTheElementInsideTheApplication)
{
    ASSERT_EQ(observer->addNotification(application, "AXFocusedWindowChanged", context), AXError::success);
    ASSERT_EQ(observer->addNotification(window, "AXWindowMoved", context), AXError::success);
    // `other` is never registered for AXWindowMoved, so its move produces nothing, while its focus
    // change still arrives through the application's registration.
    AXUIElement other = desktop->addWindow(42, {});

    desktop->focusWindow(window);
    desktop->moveWindow(window, { 5, 6 });
    desktop->focusWindow(other);
    desktop->moveWindow(other, { 1, 1 }); // not registered on that window
    EXPECT_TRUE(received.empty()) << "delivery waits for the main queue";

    queue.runUntilIdle();
    // Three deliveries: the focus of `window`, the move of `window` and the focus of `other`; the
    // move of `other` is absent.
    ASSERT_EQ(received.size(), 3u);
    // For a focus change registered on the application, the delivered element is the newly focused
    // window, not the application.
    EXPECT_EQ(received[0].element, window);
    EXPECT_EQ(received[0].notification, "AXFocusedWindowChanged");
    EXPECT_EQ(received[1].notification, "AXWindowMoved");
    EXPECT_EQ(received[2].element, other);
    for (const auto& r : received) {
        EXPECT_TRUE(r.onMainThread);
        EXPECT_EQ(r.context, context);
    }
}

TEST_F(AXObserverTest, RegistrationAnswersTheDesktopCodes)
{
    EXPECT_EQ(observer->addNotification(application, "AXValueChanged", context), AXError::success);
    EXPECT_EQ(observer->addNotification(application, "AXValueChanged", context),
        AXError::notificationAlreadyRegistered);
    EXPECT_EQ(observer->removeNotification(application, "AXValueChanged"), AXError::success);
    EXPECT_EQ(
        observer->removeNotification(application, "AXValueChanged"), AXError::notificationNotRegistered);

    auto stranger = desktop->addApplication(43);
    EXPECT_EQ(observer->addNotification(stranger, "AXValueChanged", context), AXError::illegalArgument);

    desktop->failRegistration("AXWindowMoved", AXError::notificationUnsupported);
    EXPECT_EQ(observer->addNotification(window, "AXWindowMoved", context), AXError::notificationUnsupported);
    // Scripting success for the name lifts the injected failure.
    desktop->failRegistration("AXWindowMoved", AXError::success);
    // A failed registration leaves nothing behind to collide with.
    EXPECT_EQ(observer->addNotification(window, "AXWindowMoved", context), AXError::success);

    // Creating an observer for process 44 is scripted to fail, so the result carries the code and
    // a null observer.
    desktop->failObserverCreation(44, AXError::cannotComplete);
    auto failed = accessibility.createObserver(44, [](auto&&...) {});
    EXPECT_EQ(failed.error, AXError::cannotComplete);
    EXPECT_EQ(failed.observer, nullptr);
}

TEST_F(AXObserverTest, NothingArrivesAfterRemovalEvenWhenAlreadyPosted)
{
    observer->addNotification(window, "AXWindowMoved", context);

    struct Step {
        const char* name;
        std::function<void()> stop;
    };
    // Each step stops delivery in a different way after the move has been posted but before the
    // queue runs.
    const Step steps[] = {
        { "pair removed", [&] { observer->removeNotification(window, "AXWindowMoved"); } },
        { "taken off the queue", [&] { observer->removeFromMainQueue(); } },
        { "observer released", [&] { observer.reset(); } },
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // Step order matters: "observer released" leaves a null pointer that this line would
        // dereference, so that step must stay last.
        observer->removeFromMainQueue();
        observer = accessibility
                       .createObserver(42,
                           [this](auto& element, auto& name, auto& ctx) {
                               // This callback records `true` without checking the thread, since
                               // only the number of deliveries matters here.
                               received.push_back({ element, name, ctx, true });
                           })
                       .observer;
        observer->addToMainQueue(queue);
        ASSERT_EQ(observer->addNotification(window, "AXWindowMoved", context), AXError::success);
        desktop->moveWindow(window, { 1, 2 }); // posted, not yet run
        step.stop();
        queue.runUntilIdle();
        // A delivery leaked by an earlier step would also show up here, so an empty list means no
        // step let one through.
        EXPECT_TRUE(received.empty());
        if (!observer) {
            EXPECT_EQ(desktop->registrationCount(), 0u) << "a released observer leaves no registration";
        }
    }
}

TEST_F(AXObserverTest, AGoneContextArrivesAsNullAndOffQueueNothingArrives)
{
    auto shortLived = std::make_shared<int>(1);
    observer->addNotification(window, "AXWindowResized", shortLived);
    // The only strong reference is dropped before the resize, so the context is delivered as null
    // and the registration does not keep it alive.
    shortLived.reset();
    desktop->resizeWindow(window, { 10, 10 });
    queue.runUntilIdle();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].context, nullptr);

    // Off the queue, the resize is dropped rather than held: rejoining and running the queue
    // delivers nothing new.
    observer->removeFromMainQueue();
    desktop->resizeWindow(window, { 20, 20 });
    observer->addToMainQueue(queue);
    queue.runUntilIdle();
    EXPECT_EQ(received.size(), 1u) << "a notification while off the queue is dropped";
}

TEST_F(AXObserverTest, NotificationsFromAnotherThreadRunOnTheMainThread)
{
    // Registered on the application, so value changes of a field inside its window arrive as well.
    observer->addNotification(application, "AXValueChanged", context);
    AXUIElement field = desktop->addElement(window, "AXTextField");
    std::thread script([&] {
        for (int i = 0; i < 50; ++i)
            desktop->setValue(field, std::to_string(i));
    });
    // Joining first means all 50 postings are queued before the queue runs, and each callback then
    // runs on the thread that runs the queue.
    script.join();
    queue.runUntilIdle();
    ASSERT_EQ(received.size(), 50u);
    for (const auto& r : received)
        EXPECT_TRUE(r.onMainThread);
}
