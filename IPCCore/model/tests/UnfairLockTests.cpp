/*
 * Checks that UnfairLock releases its lock and rethrows when the body throws. It also checks that
 * copies share one lock and one state, and that concurrent increments through withLock or through
 * lock and unlock are never lost.
 */
#include "IPCCore/model/UnfairLock.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

using IPCCore::UnfairLock;

TEST(UnfairLock, ReleasesTheLockAndRethrowsWhenTheBodyThrows)
{
    UnfairLock<int> lock(1);
    EXPECT_THROW(lock.withLock([](int& state) {
        state = 2;
        throw std::runtime_error("body failed");
    }),
        std::runtime_error);
    // Reading 2 shows that the change made before the throw was kept, and that this second
    // withLock could take the lock again.
    EXPECT_EQ(lock.withLock([](int& state) { return state; }), 2);

    UnfairLock<void> bare;
    EXPECT_THROW(bare.withLock([] { throw std::runtime_error("x"); }), std::runtime_error);
    bare.lock();
    bare.unlock();
}

TEST(UnfairLock, CopiesShareLockAndState)
{
    UnfairLock<std::vector<int>> original;
    auto copy = original;
    copy.withLock([](auto& list) { list.push_back(7); });
    EXPECT_EQ(original.withLock([](auto& list) { return list; }), std::vector<int> { 7 });
    // Both copies expose one storage address, so the copy refers to the original's state, not a
    // duplicate.
    EXPECT_EQ(&original.storage(), &copy.storage());
}

TEST(UnfairLock, SerialisesChangesUnderContention)
{
    UnfairLock<long> counter(0);
    UnfairLock<void> bare;
    long plain = 0;
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                counter.withLock([](long& value) { ++value; });
                bare.lock();
                ++plain;
                bare.unlock();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(counter.withLock([](long& value) { return value; }), kThreads * kRounds);
    // The plain counter is guarded only by bare, so 4 × 20000 = 80000 holds only if lock and
    // unlock exclude each other.
    EXPECT_EQ(plain, kThreads * kRounds);
}
