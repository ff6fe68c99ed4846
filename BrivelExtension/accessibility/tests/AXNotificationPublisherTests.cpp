#include "BrivelExtension/accessibility/AXNotificationPublisher.h"

#include "BrivelExtension/tests/TrackingFixture.h"

using namespace BrivelExtension;
using namespace platform::reactive;
using Kind = AXNotificationPublisher::Failure::Kind;

namespace {

class AXNotificationPublisherTest : public tracking::TrackingFixture { };

} // namespace

TEST_F(AXNotificationPublisherTest, CreationFailsInTheOrderOfItsChecks)
{
    launch(42, "com.example.running");
    struct Case {
        const char* name;
        pid_t pid;
        bool trusted;
        AXError observerCreation;
        Kind expected;
    };
    const Case cases[] = {
        { "no such application, even untrusted", 7, false, AXError::success, Kind::applicationNotFound },
        { "untrusted", 42, false, AXError::cannotComplete, Kind::accessibilityAPIDisabled },
        { "observer refused", 42, true, AXError::cannotComplete, Kind::axObserverCreationFailed },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        accessibilityDesktop->setTrusted(c.trusted);
        accessibilityDesktop->failObserverCreation(c.pid, c.observerCreation);
        try {
            AXNotificationPublisher::create(c.pid, accessibility, workspace, queue);
            ADD_FAILURE() << "created";
        } catch (const AXNotificationPublisher::Failure& failure) {
            EXPECT_EQ(failure.kind(), c.expected);
            if (c.expected == Kind::axObserverCreationFailed) {
                EXPECT_EQ(failure.code(), AXError::cannotComplete);
                EXPECT_STREQ(failure.what(), "axObserverCreationFailed(AXError.CannotComplete)");
            }
        }
    }
}

TEST_F(AXNotificationPublisherTest, PublishesKnownNotificationsOnTheMainQueueUntilReleased)
{
    auto window = launch(42, "com.example.running");
    auto application = accessibility.createApplication(42);
    auto publisher = AXNotificationPublisher::create(42, accessibility, workspace, queue);
    EXPECT_EQ(publisher->pid(), 42);
    for (const char* name : { "AXFocusedWindowChanged", "AXWindowMoved", "AXTitleChanged" })
        ASSERT_EQ(publisher->axObserver().addNotification(application, name, publisher), AXError::success);

    std::vector<AXNotificationPublisher::Output> received;
    auto watch
        = AnyPublisher<AXNotificationPublisher::Output, AXNotificationPublisher::Failure>(publisher).sink(
            [](const auto&) { ADD_FAILURE() << "the publisher never completes"; },
            [&](const AXNotificationPublisher::Output& pair) { received.push_back(pair); });
    accessibilityDesktop->focusWindow(window);
    accessibilityDesktop->post(window, "AXTitleChanged");
    accessibilityDesktop->moveWindow(window, { 3, 4 });
    EXPECT_TRUE(received.empty());
    queue.runUntilIdle();
    EXPECT_EQ(received,
        (std::vector<AXNotificationPublisher::Output> {
            { window, AXNotification::focusedWindowChanged }, { window, AXNotification::windowMoved } }));

    accessibilityDesktop->moveWindow(window, { 5, 6 });
    publisher.reset();
    queue.runUntilIdle();
    EXPECT_EQ(received.size(), 2u);
}
