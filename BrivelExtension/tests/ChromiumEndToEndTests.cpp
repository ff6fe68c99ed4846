// The program against a real Chromium on a private desktop (Xvfb, the
// accessibility bus), with the development store service in another
// process: typing into the address bar shows the panel with the service's
// rows beside it, and leaving the field hides it; what is typed reaches no
// output or file of the program or the service, even when the search times
// out. Everything runs as separate processes, as on a user's desktop; the
// test reads the browser through the accessibility bus and the panel's
// window through the X server.

#include "BrivelExtension/services/SharedIPCClient.h"
#include "BrivelExtension/tests/SecretSearch.h"
#include "platform/accessibility/atspi/AtspiDesktop.h"
#include "platform/accessibility/atspi/tests/DesktopSession.h"
#include "platform/accessibility/atspi/tests/LiveTesting.h"
#include "tools/store-service/tests/support/StoreServiceProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace platform::accessibility;
using namespace platform::accessibility::testing;
using namespace std::chrono_literals;
using platform::foundation::CGRect;

namespace BrivelExtension {
namespace {

// Generous: the suite runs on loaded two-core machines, under sanitizers.
constexpr auto kStartDeadline = 90s;
constexpr auto kShowDeadline = 30s;

// A page with content, whose title tells when the browser shows it.
constexpr std::string_view kStartPage = "data:text/html,<title>Start</title><p>Start</p>";
constexpr std::string_view kStartPageTitle = "Start";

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
    }

    // Starts the service with `serviceOptions`, the program (waiting
    // `requestTimeout` seconds for each search when given) and the browser,
    // and waits until the program follows the browser's address bar.
    void launch(std::vector<std::string> serviceOptions = {}, std::optional<std::string> requestTimeout = std::nullopt)
    {
        // After the session: the service's socket goes under its private
        // runtime folder, where the program looks for it.
        service = std::make_unique<StoreService::testing::StoreServiceProcess>(
            STORE_SERVICE_PATH, std::string(kSharedServiceName), std::move(serviceOptions));
        ASSERT_TRUE(service->start(kStartDeadline)) << service->output();

        // The panel is a window on the X server, whatever the test
        // environment chose for the in-process GUI tests.
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        if (requestTimeout)
            setenv(std::string(kRequestTimeoutVariable).c_str(), requestTimeout->c_str(), 1);
        // Logs of their own: the session's logs outlive each test, and the
        // lines waited for below must be this program's.
        ++launches;
        program = session->spawn({ BRIVEL_EXTENSION_PATH }, "program-" + std::to_string(launches));
        unsetenv(std::string(kRequestTimeoutVariable).c_str());
        ASSERT_GT(program, 0);
        ASSERT_TRUE(waitUntil([&] { return programLog().find("accessibilityPermissionsIsGranted: true") != std::string::npos; },
            kStartDeadline))
            << programLog();

        browser = session->spawn(chromiumCommand(*chromium, session->directory() + "/chromium", std::string(kStartPage)),
            "chromium-" + std::to_string(launches));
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
            << session->log("chromium-" + std::to_string(launches));
        // Chromium reports no focus change into an empty page that has not
        // finished loading, and a busy machine loads even a blank one late:
        // the clicks into the page wait for its content.
        ASSERT_TRUE(waitUntil(
            [&] {
                auto page = findElement(
                    *window, [](const AXUIElement& element) { return text(element, "AXRole") == "AXWebArea"; });
                return page && text(*page, "AXTitle") == kStartPageTitle;
            },
            kStartDeadline))
            << describeTree(*window);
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

    std::string programLog() const { return session->log("program-" + std::to_string(launches)); }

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

    // The frame of `element`, read again until the browser answers both
    // parts: a busy browser lets a read time out.
    std::optional<CGRect> answeredFrame(const AXUIElement& element)
    {
        std::optional<CGRect> frame;
        waitUntil(
            [&] {
                auto origin = readAs<CGPoint>(element, "AXPosition");
                auto size = readAs<CGSize>(element, "AXSize");
                if (origin && size)
                    frame = CGRect { *origin, *size };
                return frame.has_value();
            },
            kShowDeadline);
        return frame;
    }

    // What the address bar holds, for failure messages: its length only, as
    // the program logs it.
    std::string addressBarLength() const
    {
        return std::to_string(text(*field, "AXValue").size()) + " characters in the address bar";
    }

    void typeQuery(const std::string& query)
    {
        ASSERT_TRUE(xdo({ "key", "ctrl+l" }));
        // Keys reach the page while it has the keyboard: Chromium hands the
        // address bar the focus only once the page has passed the shortcut
        // back, late on a busy machine.
        ASSERT_TRUE(waitUntil([&] { return readAs<bool>(*field, "AXFocused") == true; }, kShowDeadline));
        ASSERT_TRUE(xdo({ "type", "--delay", "40", query }));
        ASSERT_TRUE(waitUntil([&] { return text(*field, "AXValue") == query; }, kShowDeadline)) << addressBarLength();
    }

    DesktopSession* session = nullptr;
    std::optional<std::string> chromium, xdotool;
    std::unique_ptr<StoreService::testing::StoreServiceProcess> service;
    std::unique_ptr<Accessibility> desktop;
    pid_t program = -1, browser = -1;
    // Programs and browsers started in this process so far; the session
    // lives as long as the process.
    static inline int launches = 0;
    std::optional<AXUIElement> window, field;
};

TEST_F(ChromiumEndToEndTest, TypingShowsThePanelBesideTheAddressBarAndLeavingTheFieldHidesIt)
{
    ASSERT_NO_FATAL_FAILURE(launch());
    EXPECT_TRUE(visiblePanels().empty());

    typeQuery("photo");
    // The panel shows the service's answer to the typed query: the sample
    // catalogue's photo applications, as rows. It may show first for a part
    // of the query, typed before the rest.
    const std::string shown = "onWindowAction: show(query length: 5, applications: ";
    ASSERT_TRUE(waitUntil([&] { return programLog().find(shown) != std::string::npos; }, kShowDeadline))
        << programLog();
    auto panel = awaitPanel();
    ASSERT_TRUE(panel) << programLog();
    EXPECT_NE(programLog().find("performing request: SearchApplicationsRequest(query: 5 characters)"), std::string::npos)
        << programLog();
    EXPECT_NE(programLog().find(R"(appName: "Photos")"), std::string::npos) << programLog();
    EXPECT_GT(std::atoi(programLog().c_str() + programLog().find(shown) + shown.size()), 0) << programLog();

    // Beside the address bar, as the program places it in a browser: its
    // right edge 20 points inside the window's, its top edge 14 points above
    // the field's; below the field instead (top edge 12 points under it,
    // 10 points further right) when it would cover more than half of the
    // field. Both frames are read now: the browser lays out once more
    // shortly after start.
    auto windowFrame = answeredFrame(*window), fieldFrame = answeredFrame(*field);
    ASSERT_TRUE(windowFrame && fieldFrame);
    const CGRect browserWindow = *windowFrame, addressBar = *fieldFrame;
    const CGRect& frame = panel->frame;
    const double windowRight = browserWindow.origin.x + browserWindow.size.width;
    const double fieldRight = addressBar.origin.x + addressBar.size.width;
    const double fieldBottom = addressBar.origin.y + addressBar.size.height;
    double x = windowRight - frame.size.width - 20, top = addressBar.origin.y - 14;
    if (fieldRight - x > addressBar.size.width / 2) {
        x += 10;
        top = fieldBottom + 12;
    }
    EXPECT_NEAR(frame.origin.x, x, 1) << "window " << browserWindow.origin.x << "+" << browserWindow.size.width
                                      << ", field " << addressBar.origin.x << "+" << addressBar.size.width;
    EXPECT_NEAR(frame.origin.y, top, 1) << "field " << addressBar.origin.y << "+" << addressBar.size.height;
    EXPECT_GT(frame.size.width, 0);
    EXPECT_GT(frame.size.height, 0);
    // On the screen, wholly: the catalogue's photo applications are more
    // rows than fit below the field, so the panel ends at the screen's
    // bottom and its list scrolls.
    auto display = session->output({ *xdotool, "getdisplaygeometry" });
    ASSERT_TRUE(display);
    double screenWidth = 0, screenHeight = 0;
    std::istringstream(*display) >> screenWidth >> screenHeight;
    ASSERT_GT(screenHeight, 0) << *display;
    EXPECT_LE(frame.origin.x + frame.size.width, screenWidth);
    EXPECT_NEAR(frame.origin.y + frame.size.height, screenHeight, 1) << "panel " << frame.origin.y << "+"
                                                                     << frame.size.height;

    // A click into the page, away from the panel, takes the focus from the
    // address bar.
    // Left of the field (the back button's column), well down in the page,
    // and on the screen whatever the window's height.
    double clickX = browserWindow.origin.x + 20, clickY = std::min(fieldBottom + 200, 780.0);
    ASSERT_FALSE(clickX >= frame.origin.x && clickX < frame.origin.x + frame.size.width && clickY >= frame.origin.y
        && clickY < frame.origin.y + frame.size.height);
    ASSERT_TRUE(xdo({ "mousemove", std::to_string(int(clickX)), std::to_string(int(clickY)), "click", "1" }));
    EXPECT_TRUE(awaitHidden()) << programLog() << "\naddress bar focused: "
                               << readAs<bool>(*field, "AXFocused").value_or(false);

    // Back into the address bar, typing shows it again; Escape closes the
    // browser's suggestions, a second one takes the typed text back, which
    // hides the panel.
    typeQuery("photo");
    ASSERT_TRUE(awaitPanel()) << programLog();
    ASSERT_TRUE(xdo({ "key", "Escape", "Escape" }));
    EXPECT_TRUE(awaitHidden()) << programLog() << "\n" << addressBarLength();
}

TEST_F(ChromiumEndToEndTest, WhatIsTypedIntoTheAddressBarReachesNoLogAndNoFileEvenWhenTheSearchTimesOut)
{
    // The service answers each search only after the program gave up on it.
    ASSERT_NO_FATAL_FAILURE(launch({ "--delay-ms", "3000" }, "1"));
    const std::string typed = "zq7Sx hunter2 4929381760527743";
    typeQuery(typed);
    ASSERT_TRUE(waitUntil(
        [&] {
            return programLog().find("BrivelExtension failed IPCClient request with error: XPC request of type: "
                                     "\"SearchApplicationsRequest(query: 30 characters), timeout: 1.0\" is timed out")
                != std::string::npos;
        },
        kShowDeadline))
        << programLog();
    // The field gives the text back and shows the page's address again.
    ASSERT_TRUE(xdo({ "key", "Escape", "Escape" }));
    session->stop(program);
    program = -1;
    service->stop(SIGTERM);

    // The program's output and its folders (the browser's own are not its),
    // and the service's output.
    testing::SecretSearch search({ typed });
    search.inText("the program's output", programLog());
    search.inText("the store service's output", service->output());
    const std::filesystem::path home = std::getenv("HOME");
    for (const auto* folder : { ".config/brivel", ".local/state/brivel", ".cache/brivel" })
        search.inFolder(home / folder);
    EXPECT_GE(search.filesSearched(), 1u);
    EXPECT_TRUE(search.findings().empty()) << search.report();
}

} // namespace
} // namespace BrivelExtension
