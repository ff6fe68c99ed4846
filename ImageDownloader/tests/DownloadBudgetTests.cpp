#include "ImageDownloader/detail/DownloadBudget.h"

#include <gtest/gtest.h>

using ImageDownloader::detail::DownloadBudget;

// Ceiling 10, cap of one body 4: the others leave the download that joined
// first room to reach its cap, so that it always finishes and the next one
// can.
TEST(DownloadBudget, LeavesTheFirstToJoinRoomToFinishAndWakesTheWaitingOnRelease)
{
    int wakes = 0;
    auto budget = std::make_shared<DownloadBudget>(10, 4, [&] { ++wakes; });
    for (std::uint64_t place : { 1, 2, 3 })
        EXPECT_EQ(budget->join(), place);
    const struct {
        std::uint64_t place;
        std::int64_t bytes;
        bool granted;
    } steps[] = {
        { 2, 3, true }, // 3 held, 4 kept for the first
        { 3, 3, true }, // 6 held, 4 kept
        { 3, 1, false }, // would eat into the first's room
        { 1, 4, true }, // the first grows to its cap: 10 held
        { 1, 1, false }, // past the ceiling, first or not
    };
    for (const auto& step : steps)
        EXPECT_EQ(budget->reserve(step.place, step.bytes), step.granted) << step.place << " asks " << step.bytes;
    EXPECT_EQ(budget->held(), 10);

    // The first ends with a body to process: its bytes stay counted, and
    // the next in line (3 held) is kept its room to the cap.
    auto processing = budget->handOff(1);
    EXPECT_FALSE(budget->wouldFit(3, 1));
    EXPECT_EQ(wakes, 0);
    processing.reset();
    EXPECT_EQ(wakes, 1) << "a release wakes the waiting downloads";
    EXPECT_EQ(budget->held(), 6);
    EXPECT_TRUE(budget->reserve(3, 1)); // 7 held, 1 kept for download 2
    EXPECT_FALSE(budget->reserve(3, 3));
    EXPECT_TRUE(budget->reserve(2, 1)); // the first's own room

    // A download that ends without a body frees its bytes at once.
    budget->remove(2);
    EXPECT_EQ(budget->held(), 4);
    EXPECT_EQ(budget->heldBy(3), 4);
    EXPECT_EQ(budget->peak(), 10);
}

TEST(DownloadBudget, RaisesACeilingBelowTheCapOfOneBody)
{
    auto budget = std::make_shared<DownloadBudget>(2, 4, nullptr);
    auto place = budget->join();
    EXPECT_TRUE(budget->reserve(place, 4));
    EXPECT_FALSE(budget->reserve(place, 1));
}
