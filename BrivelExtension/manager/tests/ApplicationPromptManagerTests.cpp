#include "BrivelExtension/manager/ApplicationPromptManager.h"

#include "frameworks/BrivelInterface/QVXGlobals.h"
#include "frameworks/BrivelInterface/tests/support/TemporaryXDGHome.h"
#include "platform/testing/LogCapture.h"

#include <gtest/gtest.h>


using namespace BrivelExtension;
using BrivelInterface::QVXGlobals;
using platform::foundation::Date;
using platform::testing::LogCapture;

namespace {

// A settings folder of its own, and a clock the test moves.
class ApplicationPromptManagerTest : public ::testing::Test {
protected:
    std::unique_ptr<ApplicationPromptManager> make()
    {
        return std::make_unique<ApplicationPromptManager>(capture->logger("brivel-extension"), [this] { return now; });
    }

    std::shared_ptr<LogCapture> capture = std::make_shared<LogCapture>();
    Date now = Date(787'500'000); // 2025-12-15 14:00:00 UTC

private:
    BrivelInterface::testing::TemporaryXDGHome m_home;
};

} // namespace

TEST_F(ApplicationPromptManagerTest, IsEnabledOnlyOnceTheStoredDateHasPassed)
{
    struct Case {
        std::optional<double> offset;
        bool enabled;
    };
    const Case cases[] = {
        { std::nullopt, true },
        { -86400, true },
        { -0.001, true },
        { 0, false },
        { 1, false },
    };
    auto promptManager = make();
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.offset.value_or(-1e9));
        QVXGlobals::setBrivelExtensionTurnedOffUntilDate(
            entry.offset ? std::optional(Date(now.timeIntervalSinceReferenceDate() + *entry.offset)) : std::nullopt);
        EXPECT_EQ(promptManager->isEnabled(), entry.enabled);
    }
}

TEST_F(ApplicationPromptManagerTest, EachTurnOffReplacesThePeriodRunsTheActionAndLogsTheEnd)
{
    auto promptManager = make();
    int actions = 0;
    promptManager->setOnTurnOffOptionSelectedAction([&] {
        ++actions;
        // The new end is stored before the action runs.
        EXPECT_FALSE(QVXGlobals::brivelExtensionTurnedOffUntilDate() < Date(now.timeIntervalSinceReferenceDate() + 1));
    });
    for (double period : { kTurnOffForOneDay, kTurnOffForOneWeek, kTurnOffForOneHour }) {
        promptManager->turnOff(period);
        EXPECT_EQ(QVXGlobals::brivelExtensionTurnedOffUntilDate(), Date(now.timeIntervalSinceReferenceDate() + period));
        EXPECT_FALSE(promptManager->isEnabled());
    }
    EXPECT_EQ(actions, 3);
    EXPECT_EQ(capture->count(Tracewell::LogLevel::info, "BrivelExtension turnOff untill date: 2025-12-15 15:00:00 +0000"), 1u);

    now = Date(now.timeIntervalSinceReferenceDate() + kTurnOffForOneHour + 1);
    EXPECT_TRUE(promptManager->isEnabled());
    // An expired date stays stored.
    EXPECT_TRUE(QVXGlobals::brivelExtensionTurnedOffUntilDate());
}

TEST_F(ApplicationPromptManagerTest, ATurnOffHoldsAcrossARestartButTheRecordOfShownListsDoesNot)
{
    auto first = make();
    first->markShown({ 7, 9 }, TrackedBundleID::chrome);
    EXPECT_FALSE(first->shouldShow({ 7, 9 }, TrackedBundleID::chrome));
    first->turnOff(kTurnOffForOneHour);
    first.reset();

    now = Date(now.timeIntervalSinceReferenceDate() + 1800);
    auto restarted = make();
    EXPECT_FALSE(restarted->isEnabled());
    EXPECT_TRUE(restarted->shouldShow({ 7, 9 }, TrackedBundleID::chrome));
    now = Date(now.timeIntervalSinceReferenceDate() + 1800);
    EXPECT_FALSE(restarted->isEnabled());
    now = Date(now.timeIntervalSinceReferenceDate() + 0.5);
    EXPECT_TRUE(restarted->isEnabled());
}

TEST_F(ApplicationPromptManagerTest, RefusesTheSameListForAnHourPerHost)
{
    struct Step {
        double at; // seconds after the click on [7, 9] for Chrome
        std::vector<std::int64_t> ids;
        TrackedBundleID host;
        bool shown;
    };
    const std::vector<std::vector<Step>> sessions {
        { { 0, { 7, 9 }, TrackedBundleID::chrome, false },
            { 3599, { 7, 9 }, TrackedBundleID::chrome, false },
            { 3600, { 7, 9 }, TrackedBundleID::chrome, true },
            // The entry is kept after the hour.
            { 3601, { 7, 9 }, TrackedBundleID::chrome, true } },
        // Another order, or another list, is shown and forgets the entry.
        { { 1, { 9, 7 }, TrackedBundleID::chrome, true }, { 2, { 7, 9 }, TrackedBundleID::chrome, true } },
        { { 1, { 7 }, TrackedBundleID::chrome, true }, { 2, { 7, 9 }, TrackedBundleID::chrome, true } },
        // Other hosts are untouched.
        { { 1, { 7, 9 }, TrackedBundleID::safari, true }, { 2, { 7, 9 }, TrackedBundleID::chrome, false } },
    };
    const Date click = now;
    for (std::size_t index = 0; index < sessions.size(); ++index) {
        SCOPED_TRACE(index);
        now = click;
        auto promptManager = make();
        EXPECT_TRUE(promptManager->shouldShow({ 7, 9 }, TrackedBundleID::chrome));
        promptManager->markShown({ 7, 9 }, TrackedBundleID::chrome);
        for (const auto& step : sessions[index]) {
            now = Date(click.timeIntervalSinceReferenceDate() + step.at);
            EXPECT_EQ(promptManager->shouldShow(step.ids, step.host), step.shown) << step.at;
        }
    }
}

TEST(ApplicationPromptManagerMock, AlwaysShowsAndNeverTurnsOff)
{
    ApplicationPromptManagerMock mock;
    bool ran = false;
    mock.setOnTurnOffOptionSelectedAction([&] { ran = true; });
    mock.markShown({ 1 }, TrackedBundleID::safari);
    mock.turnOff(kTurnOffForOneWeek);
    EXPECT_TRUE(mock.isEnabled());
    EXPECT_TRUE(mock.shouldShow({ 1 }, TrackedBundleID::safari));
    EXPECT_FALSE(ran);
}

TEST(ApplicationPromptManager, DescribesDatesAsThePlatformDoes)
{
    EXPECT_EQ(dateDescription(Date(0)), "2001-01-01 00:00:00 +0000");
    EXPECT_EQ(dateDescription(Date(787'500'000.75)), "2025-12-15 14:00:00 +0000");
    EXPECT_EQ(dateDescription(Date(-1)), "2000-12-31 23:59:59 +0000");
}
