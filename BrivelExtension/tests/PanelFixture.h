/*
 * Provides a test environment for a panel. The fixture extends the workspace fixture with a prompt
 * manager and an analytics service that record every call instead of acting on it. It wires these,
 * a deep-link opener, a discovery launcher, the workspace and a captured logger into one
 * PanelServices value. Tests hand `services` to the view models, act as a user would, and then
 * read the recorded turn-offs, prompt questions, marks and analytics lines. A helper builds a list
 * row from a single id.
 */
#pragma once

// A panel's view models over recording services, an in-memory workspace and
// a manual main queue, for tests that check what the user's actions do.

#include "BrivelExtension/panel/PanelViewModels.h"
#include "BrivelExtension/services/tests/support/WorkspaceFixture.h"

#include "platform/testing/LogCapture.h"

#include <memory>
#include <string>
#include <vector>

namespace BrivelExtension::testing {

// Reports itself as always enabled and answers every shouldShow from `answer`. turnOff only
// records the seconds it was given, so after the close button a test reads 3600.
class RecordingPromptManager final : public ApplicationPromptManagerProtocol {
public:
    struct Mark {
        std::vector<std::int64_t> ids;
        TrackedBundleID bundleID;
        // Defaulted equality lets tests compare recorded marks directly with EXPECT_EQ.
        bool operator==(const Mark&) const = default;
    };
    bool isEnabled() override { return true; }
    void turnOff(double seconds) override { turnOffs.push_back(seconds); }
    // The option-selected callback is dropped, so nothing a test does can fire it.
    void setOnTurnOffOptionSelectedAction(std::function<void()>) override { }
    bool shouldShow(const std::vector<std::int64_t>& ids, TrackedBundleID bundleID) override
    {
        asked.push_back({ ids, bundleID });
        return answer;
    }
    void markShown(const std::vector<std::int64_t>& ids, TrackedBundleID bundleID) override
    {
        marks.push_back({ ids, bundleID });
    }

    // Set to false to make the view models decide not to show the panel.
    bool answer = true;
    std::vector<double> turnOffs;
    std::vector<Mark> marks;
    std::vector<Mark> asked;
};

// Each event as one line: "app|<second label>|<id>", "close|<second label>",
// "logo|<second label>|<label>".
class RecordingAnalytics final : public AnalyticsServiceProtocol {
public:
    void trackClickApp(const std::string& secondLabel, std::int64_t id) override
    {
        events.push_back("app|" + secondLabel + "|" + std::to_string(id));
    }
    void trackClickClose(const std::string& secondLabel) override { events.push_back("close|" + secondLabel); }
    void trackClickLogo(const std::string& secondLabel, const std::string& label) override
    {
        events.push_back("logo|" + secondLabel + "|" + label);
    }
    std::vector<std::string> events;
};

struct PanelFixture : WorkspaceFixture {
    PanelFixture()
        : promptManager(std::make_shared<RecordingPromptManager>())
        , analytics(std::make_shared<RecordingAnalytics>())
    {
        services.promptManager = promptManager;
        services.analyticsService = analytics;
        // The lambda reads supportFolder each time the opener calls it, not now, so a test may
        // change or clear the folder after construction.
        services.deeplinkOpener = std::make_shared<DeepLinkOpener>(workspace, queue, [this] { return supportFolder; });
        services.discoveryLauncher = std::make_shared<BrivelDiscoveryLauncher>(workspace);
        // This is a raw pointer into the fixture's own workspace, so `services` must not be used
        // after the fixture is gone.
        services.workspace = &workspace;
        services.logger = capture->logger("brivel-extension");
    }

    std::shared_ptr<RecordingPromptManager> promptManager;
    std::shared_ptr<RecordingAnalytics> analytics;
    // Its default initializer runs before the constructor's body, which already asks it for a
    // logger.
    std::shared_ptr<platform::testing::LogCapture> capture
        = std::make_shared<platform::testing::LogCapture>();
    std::optional<std::string> supportFolder = std::string("/home/user/.local/share");
    PanelServices services;
};

inline SearchedApplicationViewModel row(std::int64_t id, std::string title = "Find places", std::string name = "Maps")
{
    // The second id is id + 1000 and the icon name comes from the id: row(7) gives 7, 1007 and an
    // icon named 7.png.
    return { id, id + 1000, std::move(title), std::move(name), "https://icons.example/" + std::to_string(id) + ".png" };
}

} // namespace BrivelExtension::testing
