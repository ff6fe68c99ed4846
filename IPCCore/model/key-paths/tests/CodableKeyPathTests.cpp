#include "IPCCore/model/key-paths/CodableKeyPath.h"

#include "IPCCore/model/values/Coders.h"

#include "platform/foundation/DecodingError.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using namespace IPCCore;
using platform::foundation::DecodingError;

namespace {

template<typename Progress> struct ProgressEvent {
    static std::string typeName()
    {
        return platform::foundation::genericTypeName<Progress>("KeyPathCoding.ProgressEvent");
    }
    Progress progress {};
    Progress other {};

    static const CodableKeyPathTable& codableKeyPaths()
    {
        static const CodableKeyPathTable table = makeCodableKeyPathTable({
            CodableKeyPath(WritableKeyPath<ProgressEvent, ProgressEvent>::identity(), "self"),
            CodableKeyPath(WritableKeyPath<ProgressEvent, Progress>(&ProgressEvent::progress, "progress"),
                "ProgressEvent.progress"),
        });
        return table;
    }
};

// Answers its own look-ups instead of the table's default.
struct Custom {
    static constexpr std::string_view typeName = "KeyPathCoding.Custom";
    std::int64_t value = 0;

    static const CodableKeyPathTable& codableKeyPaths()
    {
        static const CodableKeyPathTable table = makeCodableKeyPathTable({
            CodableKeyPath(WritableKeyPath<Custom, Custom>::identity(), "self"),
        });
        return table;
    }
    static std::optional<std::string> keyPathName(const AnyKeyPath&) { return "Custom.anything"; }
};

std::string encodeKeyPath(const CodableKeyPath& path)
{
    return Coders::xpcEncoder().encodeToString(path);
}
CodableKeyPath decodeKeyPath(std::string_view json)
{
    return Coders::xpcDecoder().decode<CodableKeyPath>(json);
}

} // namespace

TEST(CodableKeyPath, NamesAKeyPathFromItsRootTypesTableForEveryGenericArgument)
{
    CodableKeyPath integer(WritableKeyPath<ProgressEvent<std::int64_t>, std::int64_t>(
        &ProgressEvent<std::int64_t>::progress, "progress"));
    CodableKeyPath floating(
        WritableKeyPath<ProgressEvent<double>, double>(&ProgressEvent<double>::progress, "progress"));
    EXPECT_EQ(integer.name(), "ProgressEvent.progress");
    EXPECT_EQ(floating.name(), "ProgressEvent.progress");
    EXPECT_EQ(encodeKeyPath(integer), R"("ProgressEvent.progress")");
    EXPECT_EQ(
        CodableKeyPath(WritableKeyPath<ProgressEvent<double>, ProgressEvent<double>>::identity()).name(),
        "self");
    EXPECT_EQ(CodableKeyPath(WritableKeyPath<Custom, Custom>::identity()).name(), "Custom.anything");
}

TEST(CodableKeyPath, RefusesAKeyPathThatTheTableDoesNotName)
{
    using Event = ProgressEvent<std::int64_t>;
    try {
        CodableKeyPath path(WritableKeyPath<Event, std::int64_t>(&Event::other, "other"));
        FAIL() << path.name();
    } catch (const CodableKeyPath::Error& error) {
        EXPECT_EQ(error.path(), "\\ProgressEvent<Int>.other");
        EXPECT_EQ(error.root(), "ProgressEvent<Int>");
        EXPECT_EQ(error.domain(), "IPCCore.CodableKeyPath.Error");
        EXPECT_EQ(error.code(), 0);
    }
    EXPECT_FALSE(codableKeyPath<Event>("progress"));
    ASSERT_TRUE(codableKeyPath<Event>("ProgressEvent.progress"));
    EXPECT_EQ(*keyPathName<Event>(WritableKeyPath<Event, std::int64_t>(&Event::progress, "progress")),
        "ProgressEvent.progress");
}

TEST(CodableKeyPath, DecodesOnlyRegisteredNames)
{
    using Event = ProgressEvent<std::int64_t>;
    try {
        decodeKeyPath(R"("KeyPathCoding.never")");
        FAIL();
    } catch (const CodableKeyPath::Error& error) {
        EXPECT_EQ(error.path(), "KeyPathCoding.never");
        EXPECT_EQ(error.root(), "");
    }
    EXPECT_THROW(decodeKeyPath(R"("ProgressEvent.progress")"), CodableKeyPath::Error);

    registerKeyPathCoding<Event>();
    CodableKeyPath decoded = decodeKeyPath(R"("ProgressEvent.progress")");
    EXPECT_EQ(decoded.name(), "ProgressEvent.progress");
    Event event;
    event.progress = 4;
    EXPECT_EQ(*decoded.wrapped().read(DynamicValue::make(event))->getIf<std::int64_t>(), 4);

    try {
        decodeKeyPath("5");
        FAIL();
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind(), DecodingError::Kind::typeMismatch);
    }
}

TEST(CodableKeyPath, SelfBelongsToTheLastTableRegistered)
{
    registerKeyPathCoding<ProgressEvent<double>>();
    registerKeyPathCoding<ProgressEvent<std::int64_t>>();
    EXPECT_EQ(decodeKeyPath(R"("self")").wrapped(),
        AnyKeyPath(WritableKeyPath<ProgressEvent<std::int64_t>, ProgressEvent<std::int64_t>>::identity()));
    registerKeyPathCoding<Custom>();
    EXPECT_EQ(decodeKeyPath(R"("self")").wrapped(), AnyKeyPath(WritableKeyPath<Custom, Custom>::identity()));
}

TEST(CodableKeyPath, APathNamedByHandTravelsUnderThatName)
{
    CodableKeyPath path(WritableKeyPath<Custom, std::int64_t>(&Custom::value, "value"), "Custom.unlisted");
    EXPECT_EQ(encodeKeyPath(path), R"("Custom.unlisted")");
    EXPECT_THROW(decodeKeyPath(encodeKeyPath(path)), CodableKeyPath::Error);
}
