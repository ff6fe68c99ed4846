#include "platform/accessibility/atspi/AtspiDesktop.h"

#include "DesktopSession.h"
#include "LiveTesting.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <vector>

using namespace platform::accessibility;
using namespace platform::accessibility::testing;
using namespace std::chrono_literals;

namespace {

// The sockets the process's default GLib main context watches.
std::vector<int> socketsWatchedByTheDefaultContext()
{
    GMainContext* context = g_main_context_default();
    std::vector<int> sockets;
    if (!g_main_context_acquire(context))
        return sockets;
    gint priority = 0, timeout = 0;
    g_main_context_prepare(context, &priority);
    std::array<GPollFD, 64> fds {};
    const int count = g_main_context_query(context, G_MAXINT, &timeout, fds.data(), int(fds.size()));
    g_main_context_release(context);
    for (int i = 0; i < std::min<int>(count, int(fds.size())); ++i) {
        struct stat status {};
        if (fstat(fds[i].fd, &status) == 0 && S_ISSOCK(status.st_mode))
            sockets.push_back(fds[i].fd);
    }
    return sockets;
}

} // namespace

// A real browser on the private desktop: its address bar is found the way
// the program finds it (a focused text field whose shortcut reads "⌘L"), and
// typing into it is heard.
TEST(AtspiChromium, ReadsTheAddressBarAndHearsTyping)
{
    std::string whyNot;
    DesktopSession* session = DesktopSession::shared(whyNot);
    if (!session)
        GTEST_SKIP() << "no private desktop: " << whyNot;
    auto chromium = findInPath("chromium");
    auto xdotool = findInPath("xdotool");
    if (!chromium || !xdotool)
        GTEST_SKIP() << "needs chromium and xdotool";

    auto desktop = AtspiDesktop::create();
    Accessibility accessibility(desktop);
    auto started = std::chrono::steady_clock::now();
    pid_t pid = session->spawn(chromiumCommand(*chromium, session->directory() + "/chromium"), "chromium");
    ASSERT_GT(pid, 0);
    AXUIElement application = accessibility.createApplication(pid);

    std::optional<AXUIElement> window, field;
    // Generous for a loaded machine; on an idle one it takes 1 to 2.5 s.
    ASSERT_TRUE(waitUntil(
        [&] {
            auto found = readAs<AXUIElement>(application, "AXFocusedWindow");
            if (!found)
                return false;
            window = found;
            field = findAddressBar(*window);
            return field.has_value();
        },
        30s))
        << session->log("chromium");
    std::cout << "address bar readable after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - started)
                     .count()
              << " ms\n";

    EXPECT_EQ(text(*window, "AXRole"), "AXWindow");
    EXPECT_EQ(text(*window, "AXSubrole"), "AXStandardWindow");
    EXPECT_TRUE(text(*field, "AXIdentifier").starts_with("view_")) << text(*field, "AXIdentifier");
    EXPECT_TRUE(waitUntil([&] { return readAs<bool>(*field, "AXFocused") == true; }, 5s));
    EXPECT_EQ(readAs<AXUIElement>(application, "AXFocusedUIElement"), field);

    Recorder recorder(accessibility, pid);
    ASSERT_EQ(recorder.add(*field, "AXValueChanged"), AXError::success);
    ASSERT_EQ(session->run({ *xdotool, "key", "ctrl+l" }, "xdotool"), 0);
    ASSERT_EQ(session->run({ *xdotool, "type", "--delay", "30", "photo" }, "xdotool"), 0);
    EXPECT_TRUE(recorder.await("AXValueChanged", [&](const AXUIElement& e) { return e == *field; }));
    EXPECT_TRUE(waitUntil([&] { return text(*field, "AXValue") == "photo"; }, 5s)) << text(*field, "AXValue");

    // The field lies inside its window, in screen coordinates, and its frame
    // settles (the browser lays out once more shortly after start).
    CGRect outer = frameOf(*window), inner = frameOf(*field);
    EXPECT_GT(inner.size.width, 100);
    EXPECT_GT(inner.size.height, 10);
    EXPECT_GE(inner.origin.x, outer.origin.x);
    EXPECT_GE(inner.origin.y, outer.origin.y);
    EXPECT_LE(inner.origin.x + inner.size.width, outer.origin.x + outer.size.width);
    EXPECT_LE(inner.origin.y + inner.size.height, outer.origin.y + outer.size.height);

    // libatspi has the default main context, the GUI thread's in the program,
    // watch its own connection to the browser: that thread then woke for
    // every reply and ran libatspi's reply handlers beside the backend's.
    EXPECT_TRUE(socketsWatchedByTheDefaultContext().empty())
        << ::testing::PrintToString(socketsWatchedByTheDefaultContext());

    session->stop(pid);
}
