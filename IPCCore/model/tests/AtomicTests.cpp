#include "IPCCore/model/Atomic.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

using IPCCore::Atomic;

TEST(Atomic, ReadsAndWritesWholeValues)
{
    Atomic<std::string> text("a");
    EXPECT_EQ(text.wrappedValue(), "a");
    text.setWrappedValue("b");
    EXPECT_EQ(text.wrappedValue(), "b");
    EXPECT_EQ(text.mutate([](std::string& value) {
        value += "c";
        return value.size();
    }),
        2u);
    EXPECT_EQ(text.wrappedValue(), "bc");
}

TEST(Atomic, KeepsInPlaceChangesWholeUnderContention)
{
    Atomic<std::map<int, int>> table;
    constexpr int kThreads = 4;
    constexpr int kRounds = 5000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                table.mutate([&](auto& map) {
                    ++map[i % 10];
                    map[100 + t] = i;
                });
                auto snapshot = table.wrappedValue();
                EXPECT_GE(snapshot.size(), 2u);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    auto result = table.wrappedValue();
    int total = 0;
    for (int key = 0; key < 10; ++key)
        total += result[key];
    EXPECT_EQ(total, kThreads * kRounds);
}
