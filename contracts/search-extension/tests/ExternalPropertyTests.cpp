#include "contracts/search-extension/ReadableExternalProperty.h"
#include "contracts/search-extension/WritableExternalProperty.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using SearchExtensionInterface::ReadableExternalProperty;
using SearchExtensionInterface::WritableExternalProperty;

namespace {

// A stored flag that counts how it is reached.
struct CountingStore {
    bool value = false;
    int reads = 0;
    std::vector<bool> writes;

    WritableExternalProperty<bool> property()
    {
        return WritableExternalProperty<bool>(
            [this] {
                ++reads;
                return value;
            },
            [this](bool newValue) {
                writes.push_back(newValue);
                value = newValue;
            });
    }
};

} // namespace

TEST(ReadableExternalProperty, CallsTheReaderOnEveryRead)
{
    int reads = 0;
    const ReadableExternalProperty<int> property([&] { return ++reads; });
    EXPECT_EQ(property.wrappedValue(), 1);
    EXPECT_EQ(property.wrappedValue(), 2);
    EXPECT_EQ(reads, 2);
}

TEST(WritableExternalProperty, ReadsAndWritesThroughItsClosuresEveryTime)
{
    CountingStore store;
    const auto property = store.property(); // written through although const
    EXPECT_FALSE(property.wrappedValue());
    EXPECT_FALSE(property.wrappedValue());
    EXPECT_EQ(store.reads, 2);

    // Setting the value it already has still writes, without reading.
    property.setWrappedValue(false);
    property.setWrappedValue(true);
    EXPECT_EQ(store.writes, (std::vector<bool> { false, true }));
    EXPECT_EQ(store.reads, 2);
}

TEST(WritableExternalProperty, InPlaceChangeReadsOnceAndWritesBackOnce)
{
    CountingStore store;
    const auto property = store.property();
    property.modify([](bool& flag) { flag = !flag; });
    EXPECT_EQ(store.reads, 1);
    EXPECT_EQ(store.writes, (std::vector<bool> { true }));

    int answer = property.modify([](bool& flag) {
        flag = false;
        return 42;
    });
    EXPECT_EQ(answer, 42);
    EXPECT_EQ(store.reads, 2);
    EXPECT_EQ(store.writes, (std::vector<bool> { true, false }));
}

TEST(WritableExternalProperty, InPlaceChangeThatThrowsStillWritesBackOnce)
{
    CountingStore store;
    const auto property = store.property();
    EXPECT_THROW(property.modify([](bool& flag) {
        flag = true;
        throw std::runtime_error("stop");
    }),
        std::runtime_error);
    EXPECT_EQ(store.reads, 1);
    EXPECT_EQ(store.writes, (std::vector<bool> { true }));
}
