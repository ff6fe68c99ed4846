/*
 * Exercises the store directly and synchronously: order and the trim to the bound, the default
 * path and bound, the size limits applied on append, and which stored entries events() skips.
 */
#include "frameworks/BrivelAnalytics/QVXUserDefaultsAnalyticsStorage.h"

#include "frameworks/BrivelInterface/tests/support/TemporaryXDGHome.h"

#include <gtest/gtest.h>

#include <fstream>

using BrivelAnalytics::QVXAnalyticsEvent;
using BrivelAnalytics::QVXUserDefaultsAnalyticsStorage;
using BrivelInterface::testing::TemporaryXDGHome;
using platform::foundation::Date;

namespace {

// Each event carries its number in its date and as a parameter, and numbers() reads the parameter
// back to compare order.
QVXAnalyticsEvent numbered(int number)
{
    return { "BrivelExtension", Date(1000 + number), { { "number", std::to_string(number) } } };
}

std::vector<int> numbers(const std::vector<QVXAnalyticsEvent>& events)
{
    std::vector<int> result;
    for (const auto& event : events)
        result.push_back(std::stoi(event.parameters.at("number")));
    return result;
}

} // namespace

TEST(QVXUserDefaultsAnalyticsStorage, KeepsEventsInOrderAndDropsTheOldestPastItsBound)
{
    struct Case {
        const char* name;
        std::vector<std::vector<int>> appends;
        std::vector<int> kept;
    };
    // Every case uses a bound of 5: seven single appends keep 2 to 6, and one batch of eight keeps
    // 3 to 7, showing the trim applies within one append.
    const Case cases[] = {
        { "under the bound", { { 0 }, { 1, 2 } }, { 0, 1, 2 } },
        { "one at a time past it", { { 0 }, { 1 }, { 2 }, { 3 }, { 4 }, { 5 }, { 6 } }, { 2, 3, 4, 5, 6 } },
        { "a batch past it", { { 0, 1, 2 }, { 3, 4, 5, 6 } }, { 2, 3, 4, 5, 6 } },
        { "one batch larger than the bound", { { 0, 1, 2, 3, 4, 5, 6, 7 } }, { 3, 4, 5, 6, 7 } },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        // Made inside the loop, so each case starts from a missing file.
        TemporaryXDGHome home;
        QVXUserDefaultsAnalyticsStorage storage(home.state() / "events.json", 5);
        for (const auto& append : entry.appends) {
            std::vector<QVXAnalyticsEvent> batch;
            for (int number : append)
                batch.push_back(numbered(number));
            storage.append(batch);
        }
        EXPECT_EQ(numbers(storage.events()), entry.kept);
    }
}

TEST(QVXUserDefaultsAnalyticsStorage, DefaultStoreIsBoundedUnderTheStateHomeAndKeepsEventsWhole)
{
    TemporaryXDGHome home;
    QVXUserDefaultsAnalyticsStorage storage;
    // Expects storeStateDirectory() to be brivel under the state home.
    EXPECT_EQ(storage.path(), home.state() / "brivel" / "analytics" / "events.json");
    EXPECT_EQ(storage.maximumEventCount(), QVXUserDefaultsAnalyticsStorage::kDefaultMaximumEventCount);

    // The empty value and the fractional date must survive the JSON round trip unchanged.
    QVXAnalyticsEvent event { "BrivelExtension", Date(123.5), { { "event_action", "click" }, { "empty", "" } } };
    storage.append({ event });
    // A second store on the same file, as after a restart, reads it back.
    EXPECT_EQ(QVXUserDefaultsAnalyticsStorage().events(), std::vector<QVXAnalyticsEvent> { event });
}

TEST(QVXUserDefaultsAnalyticsStorage, CutsLongTextsAndManyParameters)
{
    TemporaryXDGHome home;
    QVXUserDefaultsAnalyticsStorage storage(home.state() / "events.json", 10);
    QVXAnalyticsEvent event { "BrivelExtension", Date(1), {} };
    // Twenty names a to t with 1000-byte values: 16 of them, a to p, should be kept, each value
    // cut to 256 bytes.
    for (int i = 0; i < 20; ++i)
        event.parameters[std::string(1, static_cast<char>('a' + i))] = std::string(1000, 'x');
    storage.append({ event });

    auto stored = storage.events();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].parameters.size(), QVXUserDefaultsAnalyticsStorage::kMaximumParameterCount);
    EXPECT_EQ(stored[0].parameters.begin()->first, "a");
    for (const auto& [name, value] : stored[0].parameters)
        EXPECT_EQ(value.size(), QVXUserDefaultsAnalyticsStorage::kMaximumTextLength);
}

TEST(QVXUserDefaultsAnalyticsStorage, SkipsStoredEntriesOfTheWrongShape)
{
    TemporaryXDGHome home;
    auto path = home.state() / "events.json";
    // Of six entries only the first and last are well formed; a numeric application, a text date,
    // a numeric parameter value and a bare string are each skipped whole.
    std::ofstream(path) << R"({"events": [
        {"application": "A", "date": 1, "parameters": {"number": "1"}},
        {"application": 7, "date": 1, "parameters": {}},
        {"application": "A", "date": "soon", "parameters": {}},
        {"application": "A", "date": 1, "parameters": {"number": 2}},
        "not an event",
        {"application": "A", "date": 2, "parameters": {"number": "3"}}
    ]})";
    QVXUserDefaultsAnalyticsStorage storage(path, 10);
    EXPECT_EQ(numbers(storage.events()), (std::vector<int> { 1, 3 }));
}
