#pragma once

// ApplicationPromptManager: the turn-off and prompt rules of
// ApplicationPromptManagerProtocol as the program applies them.
//
// The turn-off date lives in the store's shared defaults
// (`QVXGlobals::brivelExtensionTurnedOffUntilDate`), so a period survives
// restarts and is seen by the store's other programs; a date that has passed
// stays stored and simply no longer counts. The record of lists acted on is
// in memory only: empty again after every restart.
//
//     auto promptManager = std::make_shared<ApplicationPromptManager>(Tracewell::Logger::module());
//     promptManager->setOnTurnOffOptionSelectedAction([weak] { if (auto m = weak.lock()) m->turnedOff(); });
//     promptManager->turnOff(kTurnOffForOneHour);
//
// Main thread only: the record has no lock.

#include "BrivelExtension/manager/ApplicationPromptManagerProtocol.h"

#include "logging/Logger.h"
#include "platform/foundation/Date.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace BrivelExtension {

class ApplicationPromptManager final : public ApplicationPromptManagerProtocol {
public:
    struct ApplicationShowAtDate {
        platform::foundation::Date shownDate;
        std::vector<std::int64_t> applicationsIDs;
    };
    using Clock = std::function<platform::foundation::Date()>;

    // Logs turn-offs on `logger`; reads the time from `now` (the system
    // clock by default, a fixed one in tests).
    explicit ApplicationPromptManager(std::shared_ptr<Tracewell::Logger> logger, Clock now = platform::foundation::Date::now);

    bool isEnabled() override;
    void turnOff(double seconds) override;
    void setOnTurnOffOptionSelectedAction(std::function<void()> action) override;
    bool shouldShow(const std::vector<std::int64_t>& applicationIDs, TrackedBundleID bundleID) override;
    void markShown(const std::vector<std::int64_t>& applicationIDs, TrackedBundleID bundleID) override;

    // What the record holds for `bundleID`.
    std::optional<ApplicationShowAtDate> shownPrompt(TrackedBundleID bundleID) const;

private:
    const std::shared_ptr<Tracewell::Logger> m_logger;
    const Clock m_now;
    std::map<TrackedBundleID, ApplicationShowAtDate> m_shownPromptCache;
    std::function<void()> m_onTurnOffOptionSelectedAction;
};

// A prompt manager without rules: always enabled, every list shown, turning
// off and marking do nothing (and the action given is not kept).
class ApplicationPromptManagerMock final : public ApplicationPromptManagerProtocol {
public:
    bool isEnabled() override { return true; }
    void turnOff(double) override { }
    void setOnTurnOffOptionSelectedAction(std::function<void()>) override { }
    bool shouldShow(const std::vector<std::int64_t>&, TrackedBundleID) override { return true; }
    void markShown(const std::vector<std::int64_t>&, TrackedBundleID) override { }
};

// The date as the platform describes one: "2026-12-15 05:00:00 +0000" (UTC,
// whole seconds).
std::string dateDescription(platform::foundation::Date date);

} // namespace BrivelExtension
