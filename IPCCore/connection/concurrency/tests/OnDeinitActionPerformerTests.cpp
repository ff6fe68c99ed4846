/*
 * Checks that an OnDeinitActionPerformer runs its action exactly once, on the thread that drops
 * the last shared reference, and not at all when no action was set or it was removed.
 */
#include "IPCCore/connection/concurrency/OnDeinitActionPerformer.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using namespace IPCCore;

TEST(OnDeinitActionPerformer, RunsItsActionOnceOnTheReleasingThreadUnlessRemoved)
{
    struct Case {
        const char* name;
        bool setAction;
        bool removeAction;
        int expectedRuns;
    };
    const Case cases[] = {
        { "no action", false, false, 0 },
        { "action set", true, false, 1 },
        { "action removed", true, true, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int runs = 0;
        std::thread::id ranOn;
        auto performer = std::make_shared<OnDeinitActionPerformer>();
        if (c.setAction)
            performer->setAction([&] {
                ++runs;
                ranOn = std::this_thread::get_id();
            });
        // The second reference keeps the performer alive, so resetting the first must not run the
        // action; runs is checked to still be 0.
        auto copy = performer;
        if (c.removeAction)
            copy->removeAction();
        performer.reset();
        EXPECT_EQ(runs, 0);
        std::thread::id releaser;
        // The last reference is moved into another thread and released there, so matching thread
        // ids prove the action runs on the releasing thread.
        std::thread([&, last = std::move(copy)]() mutable {
            releaser = std::this_thread::get_id();
            last.reset();
        }).join();
        EXPECT_EQ(runs, c.expectedRuns);
        if (c.expectedRuns) {
            EXPECT_EQ(ranOn, releaser);
        }
    }
}
