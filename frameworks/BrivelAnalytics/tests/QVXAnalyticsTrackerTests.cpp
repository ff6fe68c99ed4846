/*
 * Drives the tracker end to end against a real store under a temporary XDG home. Each test tracks
 * events, waits with flush() or by destroying the tracker, and then reads back through the
 * storage's events(), because tracking returns before anything is written.
 */
#include "frameworks/BrivelAnalytics/QVXAnalyticsTracker.h"

#include "frameworks/BrivelInterface/tests/support/TemporaryXDGHome.h"
#include "platform/testing/ModuleLogCapture.h"

#include <gtest/gtest.h>

#include <thread>

using BrivelAnalytics::QVXAnalyticsTracker;
using BrivelAnalytics::QVXAnalyticsURLSessionWrapper;
using BrivelAnalytics::QVXNetworkService;
using BrivelAnalytics::QVXUserDefaultsAnalyticsStorage;
using BrivelInterface::testing::TemporaryXDGHome;
using platform::foundation::Date;
using platform::testing::ModuleLogCapture;

namespace {

// The wrapper holds the session's shared pointer, so the session outlives networkService leaving
// scope.
std::unique_ptr<QVXAnalyticsTracker> makeTracker(std::shared_ptr<QVXUserDefaultsAnalyticsStorage> storage)
{
    QVXNetworkService networkService;
    return QVXAnalyticsTracker::trackerWithApplicationName("BrivelExtension", std::move(storage),
        std::make_shared<QVXAnalyticsURLSessionWrapper>(networkService.urlSession()));
}

} // namespace

TEST(QVXAnalyticsTracker, StoresEachEventWithItsApplicationNameAndTime)
{
    TemporaryXDGHome home;
    auto storage = std::make_shared<QVXUserDefaultsAnalyticsStorage>();
    auto tracker = makeTracker(storage);
    // Each stamped date must fall between these two readings, which bracket the moment its event
    // was queued.
    auto before = Date::now();
    tracker->trackEventWithParameters({ { "event_action", "first" } });
    tracker->trackEventWithParameters({ { "event_action", "second" }, { "event_label", "" } });
    // Without this flush the store could still be empty when read, since tracking only queues.
    tracker->flush();
    auto after = Date::now();

    auto events = storage->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].parameters, (std::map<std::string, std::string> { { "event_action", "first" } }));
    EXPECT_EQ(events[1].parameters,
        (std::map<std::string, std::string> { { "event_action", "second" }, { "event_label", "" } }));
    for (const auto& event : events) {
        EXPECT_EQ(event.applicationName, "BrivelExtension");
        EXPECT_LE(before, event.date);
        EXPECT_LE(event.date, after);
    }
}

TEST(QVXAnalyticsTracker, EventsFromManyThreadsAreAllStoredInEachThreadsOrderByTheEnd)
{
    TemporaryXDGHome home;
    auto storage = std::make_shared<QVXUserDefaultsAnalyticsStorage>();
    // Four threads of 25 events give 100, well under the default bound of 1000, so none are
    // trimmed; only each thread's own order is checked, since the threads interleave freely.
    constexpr int kThreads = 4;
    constexpr int kEvents = 25;
    {
        auto tracker = makeTracker(storage);
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kEvents; ++i)
                    tracker->trackEventWithParameters({ { "thread", std::to_string(t) }, { "index", std::to_string(i) } });
            });
        }
        // Clearing the vector joins every jthread, so all events are queued before the tracker is
        // destroyed.
        threads.clear();
        // Destroyed without a flush: what is queued is still stored.
    }
    auto events = storage->events();
    ASSERT_EQ(events.size(), static_cast<std::size_t>(kThreads * kEvents));
    std::vector<int> next(kThreads, 0);
    for (const auto& event : events) {
        int thread = std::stoi(event.parameters.at("thread"));
        EXPECT_EQ(std::stoi(event.parameters.at("index")), next[thread]++);
    }
}

TEST(QVXAnalyticsTracker, ABatchThatCannotBeStoredIsLoggedAndDropped)
{
    TemporaryXDGHome home;
    ModuleLogCapture log;
    auto path = home.state() / "events.json";
    // The link names itself, so the file behind it cannot be opened; the store's update throws
    // before anything is moved or written, and the tracker must log and drop the batch of one.
    std::filesystem::create_symlink(path.filename(), path);
    auto storage = std::make_shared<QVXUserDefaultsAnalyticsStorage>(path, 10);
    auto tracker = makeTracker(storage);
    tracker->trackEventWithParameters({ { "event_action", "lost" } });
    tracker->flush();
    EXPECT_EQ(log.capture().countWhere([](const auto& line) {
        return line.level == Tracewell::LogLevel::error && line.message.starts_with("Analytics events dropped (1)");
    }),
        1u);
    // The link is still in place, so a file that cannot be opened is not moved aside as damaged.
    EXPECT_TRUE(std::filesystem::is_symlink(path));
}
