#include "IPCCore/model/key-paths/KeyPath.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <unordered_set>

using namespace IPCCore;

namespace {

struct Inner {
    std::int64_t count = 0;
};

struct Outer {
    static constexpr std::string_view typeName = "KeyPathTests.Outer";
    Inner inner;
    std::int64_t count = 0;
    std::string label;
};

struct Other {
    static constexpr std::string_view typeName = "KeyPathTests.Other";
    std::int64_t count = 0;
};

const WritableKeyPath<Outer, Inner> innerPath(&Outer::inner, "inner");
const WritableKeyPath<Inner, std::int64_t> innerCountPath(&Inner::count, "count");
const WritableKeyPath<Outer, std::int64_t> countPath(&Outer::count, "count");

} // namespace

TEST(KeyPath, ReadsAndWritesThroughAChainOfProperties)
{
    auto nested = innerPath.appending(innerCountPath);
    Outer value;
    nested.set(value, 5);
    EXPECT_EQ(value.inner.count, 5);
    EXPECT_EQ(nested.get(value), 5);
    nested.reference(value) += 1;
    EXPECT_EQ(value.inner.count, 6);
    EXPECT_EQ(value.count, 0);

    auto whole = WritableKeyPath<Outer, Outer>::identity();
    whole.set(value, Outer { {}, 9, "x" });
    EXPECT_EQ(value.count, 9);
    EXPECT_EQ(whole.get(value).label, "x");

    KeyPath<Outer, std::size_t> length("length", [](const Outer& outer) { return outer.label.size(); });
    EXPECT_EQ(length.get(value), 1u);
    EXPECT_FALSE(length.isWritable());
    EXPECT_TRUE(nested.isWritable());
}

TEST(KeyPath, IsEqualAndHashesAlikeForTheSamePropertyPathOfTheSameRoot)
{
    const AnyKeyPath same = WritableKeyPath<Outer, std::int64_t>(&Outer::count, "count");
    const AnyKeyPath nested = innerPath.appending(innerCountPath);
    const AnyKeyPath nestedAgain
        = WritableKeyPath<Outer, Inner>(&Outer::inner, "inner")
              .appending(WritableKeyPath<Inner, std::int64_t>(&Inner::count, "count"));
    const AnyKeyPath otherRoot = WritableKeyPath<Other, std::int64_t>(&Other::count, "count");
    const AnyKeyPath innerOnly = innerCountPath;

    EXPECT_EQ(same, countPath);
    EXPECT_EQ(nested, nestedAgain);
    EXPECT_EQ(nested.hash(), nestedAgain.hash());
    EXPECT_NE(nested, countPath);
    EXPECT_NE(otherRoot, countPath);
    EXPECT_NE(innerOnly, countPath);
    using OuterSelf = WritableKeyPath<Outer, Outer>;
    EXPECT_EQ(OuterSelf::identity(), OuterSelf::identity());
    using OtherSelf = WritableKeyPath<Other, Other>;
    EXPECT_NE(AnyKeyPath(OuterSelf::identity()), AnyKeyPath(OtherSelf::identity()));

    std::unordered_set<AnyKeyPath> paths { same, nested, otherRoot };
    EXPECT_EQ(paths.size(), 3u);
    EXPECT_TRUE(paths.contains(nestedAgain));
    EXPECT_TRUE(paths.contains(countPath));
}

TEST(KeyPath, DescribesItsRootAndChain)
{
    EXPECT_EQ(countPath.description(), "\\Outer.count");
    EXPECT_EQ(innerPath.appending(innerCountPath).description(), "\\Outer.inner.count");
    using OuterSelf = WritableKeyPath<Outer, Outer>;
    EXPECT_EQ(OuterSelf::identity().description(), "\\Outer.self");
    EXPECT_EQ(countPath.rootTypeName(), "Outer");
}

TEST(KeyPath, ReadsADynamicValueOnlyFromItsRootType)
{
    std::optional<DynamicValue> read = countPath.read(DynamicValue::make(Outer { {}, 7, "" }));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read->getIf<std::int64_t>(), 7);
    EXPECT_FALSE(countPath.read(DynamicValue::make(Other { 7 })));
    EXPECT_FALSE(countPath.read(DynamicValue::make<std::int64_t>(7)));
}
