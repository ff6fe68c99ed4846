#include "platform/accessibility/atspi/AtspiDesktop.h"

#include "DesktopSession.h"
#include "LiveTesting.h"

#include <gtest/gtest.h>

#include <sdbus-c++/sdbus-c++.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace platform::accessibility;
using namespace platform::accessibility::testing;
using namespace std::chrono_literals;

namespace {

std::string describe(const CGRect& r)
{
    return "[" + std::to_string(r.origin.x) + "," + std::to_string(r.origin.y) + " "
        + std::to_string(r.size.width) + "x" + std::to_string(r.size.height) + "]";
}

// A Qt window with a line edit on the private desktop, driven through its
// standard input.
class AtspiDesktopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifndef ATSPI_TEST_HOST_PATH
        GTEST_SKIP() << "the Qt test host is not built (Qt 6 Widgets missing)";
#else
        std::string whyNot;
        session = DesktopSession::shared(whyNot);
        if (!session)
            GTEST_SKIP() << "no private desktop: " << whyNot;
        // After the session: libatspi finds its bus through the environment.
        desktop = AtspiDesktop::create();
        accessibility.emplace(desktop);
        hostPid = session->spawn({ ATSPI_TEST_HOST_PATH }, "qt-host", &hostInput);
        ASSERT_GT(hostPid, 0);
        application = desktop->applicationElement(hostPid);
        ASSERT_TRUE(waitUntil(
            [&] {
                auto windows = readAs<std::vector<AXUIElement>>(*application, "AXWindows");
                if (!windows || windows->empty())
                    return false;
                window = windows->front();
                field = findElement(
                    *window, [](const AXUIElement& e) { return text(e, "AXRole") == "AXTextField"; });
                return field.has_value();
            },
            10s))
            << "the host's window and field never appeared on the accessibility bus (AXWindows: "
            << code(application->copyAttributeValue("AXWindows").error) << ")\n"
            << describeTree(*application) << session->log("qt-host");
        // The host focuses its field once its window is shown, which can come
        // after the window is listed; every test starts from there.
        ASSERT_TRUE(waitUntil([&] { return readAs<bool>(*field, "AXFocused") == true; }, 10s))
            << session->log("qt-host");
#endif
    }

    void TearDown() override
    {
        if (hostInput >= 0)
            close(hostInput);
        if (session && hostPid > 0)
            session->stop(hostPid);
    }

    void send(const std::string& line)
    {
        std::string withEnd = line + "\n";
        ASSERT_EQ(write(hostInput, withEnd.data(), withEnd.size()), ssize_t(withEnd.size()));
    }

    DesktopSession* session = nullptr;
    std::shared_ptr<AtspiDesktop> desktop;
    std::optional<Accessibility> accessibility;
    pid_t hostPid = -1;
    int hostInput = -1;
    std::optional<AXUIElement> application, window, field;
};

} // namespace

TEST_F(AtspiDesktopTest, ReadsTheHostsTreeWithStableIdentities)
{
    EXPECT_EQ(text(*application, "AXRole"), "AXApplication");
    EXPECT_EQ(text(*window, "AXRole"), "AXWindow");
    EXPECT_EQ(text(*window, "AXSubrole"), "AXStandardWindow");
    EXPECT_EQ(text(*window, "AXTitle"), "Accessibility test host");
    EXPECT_EQ(text(*field, "AXTitle"), "Query");
    EXPECT_EQ(text(*field, "AXValue"), "");

    // The same element reached two ways is one element.
    ASSERT_TRUE(
        waitUntil([&] { return readAs<AXUIElement>(*application, "AXFocusedWindow") == window; }, 5s));
    ASSERT_TRUE(
        waitUntil([&] { return readAs<AXUIElement>(*application, "AXFocusedUIElement") == field; }, 5s));
    EXPECT_EQ(readAs<AXUIElement>(*application, "AXFocusedUIElement")->hash(), field->hash());
    EXPECT_EQ(readAs<bool>(*field, "AXFocused"), true);
    EXPECT_EQ(accessibility->createApplication(hostPid), *application);

    struct Absent {
        const AXUIElement* element;
        const char* attribute;
        AXError error;
    };
    const Absent absent[] = {
        { &*application, "AXPosition", AXError::attributeUnsupported },
        { &*field, "AXWindows", AXError::attributeUnsupported },
        { &*field, "AXNoSuchAttribute", AXError::attributeUnsupported },
        { &*field, "AXKeyShortcutsValue", AXError::noValue },
    };
    for (const auto& a : absent) {
        auto copied = a.element->copyAttributeValue(a.attribute);
        EXPECT_EQ(copied.error, a.error) << a.attribute;
        EXPECT_FALSE(copied.value.has_value()) << a.attribute;
    }

    send("text maps");
    EXPECT_TRUE(waitUntil([&] { return text(*field, "AXValue") == "maps"; }, 5s)) << text(*field, "AXValue");
}

// Guards against passing a toolkit's window-relative coordinates on as
// screen ones: the field must lie inside its window, wherever the window is.
TEST_F(AtspiDesktopTest, FramesAreInScreenCoordinatesAndFollowTheWindow)
{
    ASSERT_TRUE(
        waitUntil([&] { return frameOf(*window).origin.x == 120 && frameOf(*window).origin.y == 90; }, 5s))
        << frameOf(*window).origin.x << "," << frameOf(*window).origin.y;
    auto inside = [&] {
        CGRect outer = frameOf(*window), inner = frameOf(*field);
        return inner.size.width > 0 && inner.origin.x >= outer.origin.x && inner.origin.y >= outer.origin.y
            && inner.origin.x + inner.size.width <= outer.origin.x + outer.size.width
            && inner.origin.y + inner.size.height <= outer.origin.y + outer.size.height;
    };
    EXPECT_TRUE(inside()) << describe(frameOf(*window)) << " " << describe(frameOf(*field));
    CGRect before = frameOf(*field);

    send("move 300 200");
    ASSERT_TRUE(
        waitUntil([&] { return frameOf(*window).origin.x == 300 && frameOf(*window).origin.y == 200; }, 5s));
    ASSERT_TRUE(waitUntil([&] { return frameOf(*field).origin.x == before.origin.x + 180; }, 5s))
        << frameOf(*field).origin.x;
    EXPECT_EQ(frameOf(*field).origin.y, before.origin.y + 110);
    EXPECT_TRUE(inside());
}

TEST_F(AtspiDesktopTest, DeliversTheHostsNotificationsOnTheMainQueue)
{
    Recorder recorder(*accessibility, hostPid);
    ASSERT_NE(recorder.observer, nullptr);
    ASSERT_EQ(recorder.add(*field, "AXValueChanged"), AXError::success);
    ASSERT_EQ(recorder.add(*application, "AXFocusedUIElementChanged"), AXError::success);
    ASSERT_EQ(recorder.add(*window, "AXWindowMoved"), AXError::success);
    ASSERT_EQ(recorder.add(*window, "AXWindowResized"), AXError::success);
    ASSERT_EQ(recorder.add(*window, "AXUIElementDestroyed"), AXError::success);
    auto isField = [&](const AXUIElement& e) { return e == *field; };
    auto isWindow = [&](const AXUIElement& e) { return e == *window; };

    send("text photo");
    EXPECT_TRUE(recorder.await("AXValueChanged", isField));
    EXPECT_EQ(text(*field, "AXValue"), "photo");

    send("blur");
    EXPECT_TRUE(recorder.await("AXFocusedUIElementChanged",
        [&](const AXUIElement& e) { return e != *field && text(e, "AXRole") == "AXButton"; }));
    send("focus");
    EXPECT_TRUE(recorder.await("AXFocusedUIElementChanged", isField));
    EXPECT_EQ(readAs<AXUIElement>(*application, "AXFocusedUIElement"), field);

    send("move 200 150");
    EXPECT_TRUE(recorder.await("AXWindowMoved", isWindow));
    send("resize 500 240");
    EXPECT_TRUE(recorder.await("AXWindowResized", isWindow));

    // Removed: typing is no longer heard, while focus still is.
    ASSERT_EQ(recorder.observer->removeNotification(*field, "AXValueChanged"), AXError::success);
    send("text other");
    send("blur");
    EXPECT_TRUE(recorder.await("AXFocusedUIElementChanged", [](const AXUIElement&) { return true; }));
    for (const auto& entry : recorder.heard)
        EXPECT_NE(entry.notification, "AXValueChanged");
    recorder.heard.clear();

    // The host quits: its window is destroyed, and reads of it fail.
    send("quit");
    EXPECT_TRUE(recorder.await("AXUIElementDestroyed", isWindow));
    EXPECT_TRUE(waitUntil(
        [&] { return window->copyAttributeValue("AXRole").error == AXError::invalidUIElement; }, 5s));
    EXPECT_EQ(application->copyAttributeValue("AXWindows").error, AXError::invalidUIElement);
}

// A text change's new value is read as its event arrives and answers the
// reads after its notification. Guards against a read older than a change
// already announced (a slow read of an earlier change landing last), and
// against a value kept once nobody hears the field's changes.
TEST_F(AtspiDesktopTest, ReadsAValueAtLeastAsNewAsEachAnnouncedChange)
{
    std::vector<std::string> readAtNotification;
    auto created = accessibility->createObserver(
        hostPid, [&](const AXUIElement& element, const std::string&, const std::shared_ptr<void>&) {
            readAtNotification.push_back(text(element, "AXValue"));
        });
    platform::dispatch::ManualMainQueue queue;
    created.observer->addToMainQueue(queue);
    auto context = std::make_shared<int>(0);
    ASSERT_EQ(created.observer->addNotification(*field, "AXValueChanged", context), AXError::success);

    for (int i = 0; i < 30; ++i)
        send("text burst " + std::to_string(i));
    ASSERT_TRUE(waitUntil(
        [&] { return !readAtNotification.empty() && readAtNotification.back() == "burst 29"; }, 5s,
        [&] { queue.runUntilIdle(); }))
        << ::testing::PrintToString(readAtNotification);
    int newest = -1;
    for (const auto& value : readAtNotification) {
        if (value.starts_with("burst ")) {
            int index = std::stoi(value.substr(6));
            EXPECT_GE(index, newest) << ::testing::PrintToString(readAtNotification);
            newest = std::max(newest, index);
        }
    }

    // Unheard, a change is read from the application at once: another
    // desktop, with nothing known beforehand, tells when it has happened.
    ASSERT_EQ(created.observer->removeNotification(*field, "AXValueChanged"), AXError::success);
    send("text unheard");
    auto other = AtspiDesktop::create();
    auto otherField = readAs<AXUIElement>(other->applicationElement(hostPid), "AXFocusedUIElement");
    ASSERT_TRUE(otherField);
    ASSERT_TRUE(waitUntil([&] { return text(*otherField, "AXValue") == "unheard"; }, 5s));
    EXPECT_EQ(text(*field, "AXValue"), "unheard");
}

TEST_F(AtspiDesktopTest, RegistrationAnswersTheDesktopCodes)
{
    Recorder recorder(*accessibility, hostPid);
    EXPECT_EQ(recorder.add(*field, "AXValueChanged"), AXError::success);
    EXPECT_EQ(recorder.add(*field, "AXValueChanged"), AXError::notificationAlreadyRegistered);
    EXPECT_EQ(recorder.observer->removeNotification(*field, "AXValueChanged"), AXError::success);
    EXPECT_EQ(
        recorder.observer->removeNotification(*field, "AXValueChanged"), AXError::notificationNotRegistered);
    EXPECT_EQ(recorder.add(*field, "AXSelectedTextChanged"), AXError::notificationUnsupported);
    // Accepted though the desktop never sends it.
    EXPECT_EQ(recorder.add(*application, "AXApplicationShown"), AXError::success);

    // A process without an accessible application, and an element the
    // backend never handed out.
    AXUIElement nobody = desktop->applicationElement(hostPid + 100000);
    EXPECT_EQ(nobody.copyAttributeValue("AXRole").error, AXError::invalidUIElement);
    AXUIElement forged(desktop, hostPid, ":1.999/org/a11y/atspi/accessible/1");
    EXPECT_EQ(forged.copyAttributeValue("AXRole").error, AXError::invalidUIElement);
    EXPECT_EQ(recorder.add(forged, "AXValueChanged"), AXError::invalidUIElement);
}

// Reads and registrations come from any thread at once; libatspi itself is
// not thread-safe, so this is what the backend's own thread is for.
TEST_F(AtspiDesktopTest, ReadsFromManyThreadsAtOnce)
{
    std::atomic<int> failures = 0;
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                if (text(*field, "AXRole") != "AXTextField")
                    ++failures;
                if (frameOf(*window).size.width <= 0)
                    ++failures;
                if (t % 2 == 0 && !readAs<AXUIElement>(*application, "AXFocusedWindow"))
                    ++failures;
            }
        });
    }
    for (int i = 0; i < 20; ++i)
        send("text " + std::to_string(i));
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(waitUntil([&] { return text(*field, "AXValue") == "19"; }, 5s));
}

// The program follows the first window of "AXWindows" that suits it: listed
// in the order the bus gives, a browser's second window was never followed,
// and the panel was placed by the first window's frame.
TEST_F(AtspiDesktopTest, ListsTheWindowLastActivatedFirst)
{
    auto titles = [&] {
        std::vector<std::string> result;
        for (const auto& each : readAs<std::vector<AXUIElement>>(*application, "AXWindows").value_or(
                 std::vector<AXUIElement> {}))
            result.push_back(text(each, "AXTitle"));
        return result;
    };
    const std::vector<std::string> secondFirst { "Second window", "Accessibility test host" };
    const std::vector<std::string> firstFirst { "Accessibility test host", "Second window" };

    send("second");
    EXPECT_TRUE(waitUntil([&] { return titles() == secondFirst; }, 10s)) << ::testing::PrintToString(titles());
    auto windows = readAs<std::vector<AXUIElement>>(*application, "AXWindows");
    ASSERT_TRUE(windows && windows->size() == 2);
    EXPECT_EQ(readAs<AXUIElement>(*application, "AXFocusedWindow"), windows->front());

    send("activate");
    EXPECT_TRUE(waitUntil([&] { return titles() == firstFirst; }, 10s)) << ::testing::PrintToString(titles());
    EXPECT_EQ(readAs<AXUIElement>(*application, "AXFocusedWindow"), window);
}

// What the desktop workspace learns the frontmost application from: each
// activation once, from either of the bus's two events for it.
TEST_F(AtspiDesktopTest, ReportsEachWindowActivationOnceWithItsProcess)
{
    std::mutex mutex;
    std::vector<pid_t> activations;
    desktop->setActivationHandler([&](pid_t pid) {
        // The fixture's host may announce its own start-up activation only
        // now, on a loaded machine.
        if (pid == hostPid)
            return;
        std::lock_guard lock(mutex);
        activations.push_back(pid);
    });
    auto seen = [&] {
        std::lock_guard lock(mutex);
        return activations;
    };

    // Each new host takes the focus as it starts.
    int inputs[2] = { -1, -1 };
    pid_t second = session->spawn({ ATSPI_TEST_HOST_PATH }, "qt-host-2", &inputs[0]);
    ASSERT_TRUE(waitUntil([&] { return !seen().empty() && seen().back() == second; }, 10s))
        << "activations: " << ::testing::PrintToString(seen()) << ", second host " << second << "\n"
        << session->log("qt-host-2");
    pid_t third = session->spawn({ ATSPI_TEST_HOST_PATH }, "qt-host-3", &inputs[1]);
    ASSERT_TRUE(waitUntil([&] { return seen().back() == third; }, 10s))
        << "activations: " << ::testing::PrintToString(seen());
    // The bus's second event of each activation has arrived by now.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(seen(), (std::vector<pid_t> { second, third }));

    desktop->setActivationHandler(nullptr);
    for (int input : inputs)
        close(input);
    session->stop(third);
    session->stop(second);
}

TEST(AtspiDesktop, TrustFollowsTheAccessibilityBusSwitch)
{
    std::string whyNot;
    if (!DesktopSession::shared(whyNot))
        GTEST_SKIP() << "no private desktop: " << whyNot;
    auto desktop = AtspiDesktop::create();
    auto set = [](bool enabled) {
        auto connection = sdbus::createSessionBusConnection();
        sdbus::createProxy(*connection, "org.a11y.Bus", "/org/a11y/bus")
            ->setProperty("IsEnabled")
            .onInterface("org.a11y.Status")
            .toValue(enabled);
    };
    EXPECT_TRUE(desktop->isProcessTrusted());
    set(false);
    EXPECT_FALSE(desktop->isProcessTrusted());
    set(true);
    EXPECT_TRUE(desktop->isProcessTrusted());
}

// The session's own clean-up: a process's whole group goes, helpers that
// ignore SIGTERM too, and the leader is reaped (after the group's last kill,
// while its id could not yet name another group).
TEST(DesktopSession, StopEndsTheWholeGroupAndReapsItsLeader)
{
    std::string whyNot;
    DesktopSession* session = DesktopSession::shared(whyNot);
    if (!session)
        GTEST_SKIP() << "no private desktop: " << whyNot;
    const std::string helperFile = session->directory() + "/stop-helper.pid";
    pid_t leader = session->spawn({ "/bin/sh", "-c",
                                      "sh -c 'trap \"\" TERM; exec sleep 60' & echo $! > " + helperFile + "; wait" },
        "stop-leader");
    ASSERT_GT(leader, 0);
    pid_t helper = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            std::ifstream file(helperFile);
            return bool(file >> helper) && helper > 0;
        },
        10s));
    // Gone, or a zombie its new parent has yet to reap.
    auto isGone = [](pid_t pid) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(status, line))
            return true;
        auto state = line.find(") ");
        return state != std::string::npos && line[state + 2] == 'Z';
    };
    ASSERT_FALSE(isGone(helper));

    session->stop(leader);

    EXPECT_EQ(waitpid(leader, nullptr, WNOHANG), -1) << "the leader is reaped";
    EXPECT_EQ(errno, ECHILD);
    EXPECT_TRUE(waitUntil([&] { return isGone(helper); }, 10s)) << "the helper that ignores SIGTERM ends too";
}
