// The program against a real Chromium on a private desktop (Xvfb, the
// accessibility bus), with the development store service in another
// process: typing into the address bar shows the panel beside it, and
// leaving the field hides it. Everything runs as separate processes, as on
// a user's desktop; the test reads the browser through the accessibility bus
// and the panel's window through the X server.

#include "BrivelExtension/SharedIPCClient.h"
#include "platform/accessibility/atspi/AtspiDesktop.h"
#include "platform/accessibility/atspi/tests/DesktopSession.h"
#include "platform/accessibility/atspi/tests/LiveTesting.h"
#include "tools/store-service/tests/support/StoreServiceProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

using namespace platform::accessibility;
using namespace platform::accessibility::testing;
using namespace std::chrono_literals;
using platform::foundation::CGRect;

namespace BrivelExtension {
namespace {

// Generous: the suite runs on loaded two-core machines, under sanitizers.
constexpr auto kStartDeadline = 90s;
constexpr auto kShowDeadline = 30s;

struct WindowGeometry {
    long id = 0;
    CGRect frame;
};

class ChromiumEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        chromium = findInPath("chromium");
        if (!chromium)
            GTEST_SKIP() << "chromium is not installed (tools/setup-deps.sh installs it)";
        xdotool = findInPath("xdotool");
        ASSERT_TRUE(xdotool) << "needs xdotool (tools/setup-deps.sh installs it)";
        std::string whyNot;
        session = DesktopSession::shared(whyNot);
        ASSERT_TRUE(session) << "no private desktop: " << whyNot;

        // After the session: the service's socket goes under its private
        // runtime folder, where the program looks for it.
        service = std::make_unique<StoreService::testing::StoreServiceProcess>(
            STORE_SERVICE_PATH, std::string(kSharedServiceName));
        ASSERT_TRUE(service->start(kStartDeadline)) << service->output();

        // The panel is a window on the X server, whatever the test
        // environment chose for the in-process GUI tests.
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        program = session->spawn({ BRIVEL_EXTENSION_PATH }, "program");
        ASSERT_GT(program, 0);
        ASSERT_TRUE(waitUntil([&] { return programLog().find("accessibilityPermissionsIsGranted: true") != std::string::npos; },
            kStartDeadline))
            << programLog();

        browser = session->spawn(chromiumCommand(*chromium, session->directory() + "/chromium"), "chromium");
        ASSERT_GT(browser, 0);
        desktop = std::make_unique<Accessibility>(AtspiDesktop::create());
        AXUIElement application = desktop->createApplication(browser);
        ASSERT_TRUE(waitUntil(
            [&] {
                window = readAs<AXUIElement>(application, "AXFocusedWindow");
                field = window ? findAddressBar(*window) : std::nullopt;
                return field.has_value();
            },
            kStartDeadline))
            << session->log("chromium");
        // The program follows the browser once it has found the field's
        // window; keys typed before would reach no observer.
        ASSERT_TRUE(waitUntil([&] { return programLog().find("SearchFieldObserver initial window is") != std::string::npos; },
            kStartDeadline))
            << programLog();
    }

    void TearDown() override
    {
        if (session) {
            if (browser > 0)
                session->stop(browser);
            if (program > 0)
                session->stop(program);
        }
        desktop.reset();
        service.reset();
    }

    std::string programLog() const { return session->log("program"); }

    bool xdo(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> argv { *xdotool };
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return session->run(argv, "xdotool") == 0;
    }

    // The program's visible windows, as the X server places them.
    std::vector<WindowGeometry> visiblePanels()
    {
        std::vector<WindowGeometry> found;
        auto ids = session->output({ *xdotool, "search", "--onlyvisible", "--pid", std::to_string(program) });
        if (!ids)
            return found; // xdotool fails when nothing matches
        std::istringstream lines(*ids);
        for (std::string line; std::getline(lines, line);) {
            if (line.empty() || line.find_first_not_of("0123456789") != std::string::npos)
                continue;
            auto shell = session->output({ *xdotool, "getwindowgeometry", "--shell", line });
            if (!shell)
                continue;
            WindowGeometry geometry { std::stol(line), {} };
            std::istringstream values(*shell);
            for (std::string entry; std::getline(values, entry);) {
                auto equals = entry.find('=');
                if (equals == std::string::npos)
                    continue;
                std::string name = entry.substr(0, equals);
                double value = std::atof(entry.c_str() + equals + 1);
                if (name == "X")
                    geometry.frame.origin.x = value;
                else if (name == "Y")
                    geometry.frame.origin.y = value;
                else if (name == "WIDTH")
                    geometry.frame.size.width = value;
                else if (name == "HEIGHT")
                    geometry.frame.size.height = value;
            }
            found.push_back(geometry);
        }
        return found;
    }

    std::optional<WindowGeometry> awaitPanel()
    {
        std::optional<WindowGeometry> panel;
        waitUntil(
            [&] {
                auto panels = visiblePanels();
                if (panels.size() == 1)
                    panel = panels.front();
                return panel.has_value();
            },
            kShowDeadline);
        return panel;
    }

    bool awaitHidden()
    {
        return waitUntil([&] { return visiblePanels().empty(); }, kShowDeadline);
    }

    void typeQuery(const std::string& query)
    {
        ASSERT_TRUE(xdo({ "key", "ctrl+l" }));
        ASSERT_TRUE(xdo({ "type", "--delay", "40", query }));
        ASSERT_TRUE(waitUntil([&] { return text(*field, "AXValue") == query; }, kShowDeadline))
            << text(*field, "AXValue");
    }

    DesktopSession* session = nullptr;
    std::optional<std::string> chromium, xdotool;
    std::unique_ptr<StoreService::testing::StoreServiceProcess> service;
    std::unique_ptr<Accessibility> desktop;
    pid_t program = -1, browser = -1;
    std::optional<AXUIElement> window, field;
};

TEST_F(ChromiumEndToEndTest, TypingShowsThePanelBesideTheAddressBarAndLeavingTheFieldHidesIt)
{
    EXPECT_TRUE(visiblePanels().empty());

    typeQuery("photo");
    auto panel = awaitPanel();
    ASSERT_TRUE(panel) << programLog();
    // The service answered the typed query with its sample applications.
    EXPECT_NE(programLog().find(R"(SearchApplicationsRequest({"query":"photo"}))"), std::string::npos)
        << programLog();
    EXPECT_NE(programLog().find(R"(appName: "Photos")"), std::string::npos) << programLog();

    // Beside the address bar: the panel's top edge at most 12 points below
    // the field's bottom edge, over the field, inside the browser's window.
    // Both frames are read now: the browser lays out once more shortly after
    // start.
    CGRect browserWindow = frameOf(*window), addressBar = frameOf(*field);
    const CGRect& frame = panel->frame;
    const double fieldBottom = addressBar.origin.y + addressBar.size.height;
    EXPECT_GE(frame.origin.y, fieldBottom - 1) << "address bar y " << addressBar.origin.y << " height "
                                               << addressBar.size.height;
    EXPECT_LE(frame.origin.y, fieldBottom + 12 + 1);
    EXPECT_LT(frame.origin.x, addressBar.origin.x + addressBar.size.width);
    EXPECT_GT(frame.origin.x + frame.size.width, addressBar.origin.x);
    EXPECT_GE(frame.origin.x, browserWindow.origin.x - 1) << "window x " << browserWindow.origin.x;
    EXPECT_LE(frame.origin.x + frame.size.width, browserWindow.origin.x + browserWindow.size.width + 1)
        << "window width " << browserWindow.size.width;

    // A click into the page, away from the panel, takes the focus from the
    // address bar.
    // Left of the field (the back button's column), well down in the page,
    // and on the screen whatever the window's height.
    double x = browserWindow.origin.x + 20, y = std::min(fieldBottom + 200, 780.0);
    ASSERT_FALSE(x >= frame.origin.x && x < frame.origin.x + frame.size.width && y >= frame.origin.y
        && y < frame.origin.y + frame.size.height);
    ASSERT_TRUE(xdo({ "mousemove", std::to_string(int(x)), std::to_string(int(y)), "click", "1" }));
    EXPECT_TRUE(awaitHidden()) << programLog() << "\naddress bar focused: "
                               << readAs<bool>(*field, "AXFocused").value_or(false);

    // Back into the address bar, typing shows it again; Escape closes the
    // browser's suggestions, a second one takes the typed text back, which
    // hides the panel.
    typeQuery("photo");
    ASSERT_TRUE(awaitPanel()) << programLog();
    ASSERT_TRUE(xdo({ "key", "Escape", "Escape" }));
    EXPECT_TRUE(awaitHidden()) << programLog() << "\naddress bar: " << text(*field, "AXValue");
}

} // namespace
} // namespace BrivelExtension
