#include "BrivelExtension/manager/ApplicationPromptManager.h"

#include "frameworks/BrivelInterface/QVXGlobals.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>

namespace BrivelExtension {

using platform::foundation::Date;

namespace {

// Whole seconds of an hour that a shown list stays refused.
constexpr double kPromptHoldSeconds = 3600;

} // namespace

std::string dateDescription(Date date)
{
    using namespace std::chrono;
    const sys_seconds instant(std::chrono::seconds(static_cast<long long>(std::floor(date.timeIntervalSince1970()))));
    const auto day = floor<days>(instant);
    const year_month_day ymd(day);
    const hh_mm_ss time(instant - day);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02lld:%02lld:%02lld +0000", static_cast<int>(ymd.year()),
        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
        static_cast<long long>(time.hours().count()), static_cast<long long>(time.minutes().count()),
        static_cast<long long>(time.seconds().count()));
    return text;
}

ApplicationPromptManager::ApplicationPromptManager(std::shared_ptr<Tracewell::Logger> logger, Clock now)
    : m_logger(std::move(logger))
    , m_now(std::move(now))
{
}

bool ApplicationPromptManager::isEnabled()
{
    auto until = BrivelInterface::QVXGlobals::brivelExtensionTurnedOffUntilDate();
    // A date equal to now still means off.
    return !until || *until < m_now();
}

void ApplicationPromptManager::turnOff(double seconds)
{
    const Date until(m_now().timeIntervalSinceReferenceDate() + seconds);
    BrivelInterface::QVXGlobals::setBrivelExtensionTurnedOffUntilDate(until);
    if (m_onTurnOffOptionSelectedAction)
        m_onTurnOffOptionSelectedAction();
    m_logger->log(Tracewell::LogLevel::info, "BrivelExtension turnOff untill date: " + dateDescription(until));
}

void ApplicationPromptManager::setOnTurnOffOptionSelectedAction(std::function<void()> action)
{
    m_onTurnOffOptionSelectedAction = std::move(action);
}

bool ApplicationPromptManager::shouldShow(const std::vector<std::int64_t>& applicationIDs, TrackedBundleID bundleID)
{
    auto found = m_shownPromptCache.find(bundleID);
    if (found == m_shownPromptCache.end())
        return true;
    if (found->second.applicationsIDs != applicationIDs) {
        m_shownPromptCache.erase(found);
        return true;
    }
    return m_now().timeIntervalSince(found->second.shownDate) >= kPromptHoldSeconds;
}

void ApplicationPromptManager::markShown(const std::vector<std::int64_t>& applicationIDs, TrackedBundleID bundleID)
{
    m_shownPromptCache[bundleID] = ApplicationShowAtDate { m_now(), applicationIDs };
}

std::optional<ApplicationPromptManager::ApplicationShowAtDate> ApplicationPromptManager::shownPrompt(
    TrackedBundleID bundleID) const
{
    auto found = m_shownPromptCache.find(bundleID);
    if (found == m_shownPromptCache.end())
        return std::nullopt;
    return found->second;
}

} // namespace BrivelExtension
