// Event types with key-path tables for the key-path and filter tests.
#pragma once

#include "IPCCore/model/values/AnyCodable.h"
#include "IPCCore/model/key-paths/CodableKeyPath.h"
#include "IPCCore/model/filters/FilterConditions.h"
#include "IPCCore/model/key-paths/KeyPath.h"
#include "IPCCore/model/RegistrableTypes.h"
#include "IPCCore/model/values/Set.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace FilterTests {

// A value without equality or ordering.
struct Opaque {
    int bits = 0;
};

struct TestEvent {
    static constexpr std::string_view typeName = "FilterTests.TestEvent";

    std::int64_t progress = 0;
    std::optional<std::int64_t> maybe;
    double ratio = 0;
    std::string name;
    std::vector<std::int64_t> numbers;
    IPCCore::Set<std::int64_t> numberSet;
    std::vector<std::string> tags;
    std::map<std::string, std::int64_t> table;
    std::vector<Opaque> opaques;
    bool flag = false;

    static const IPCCore::CodableKeyPathTable& codableKeyPaths();
};

inline const IPCCore::WritableKeyPath<TestEvent, std::int64_t> progressPath { &TestEvent::progress,
    "progress" };
inline const IPCCore::WritableKeyPath<TestEvent, std::optional<std::int64_t>> maybePath { &TestEvent::maybe,
    "maybe" };
inline const IPCCore::WritableKeyPath<TestEvent, double> ratioPath { &TestEvent::ratio, "ratio" };
inline const IPCCore::WritableKeyPath<TestEvent, std::string> namePath { &TestEvent::name, "name" };
inline const IPCCore::WritableKeyPath<TestEvent, std::vector<std::int64_t>> numbersPath { &TestEvent::numbers,
    "numbers" };
inline const IPCCore::WritableKeyPath<TestEvent, IPCCore::Set<std::int64_t>> numberSetPath {
    &TestEvent::numberSet, "numberSet"
};
inline const IPCCore::WritableKeyPath<TestEvent, std::vector<std::string>> tagsPath { &TestEvent::tags,
    "tags" };
inline const IPCCore::WritableKeyPath<TestEvent, std::map<std::string, std::int64_t>> tablePath {
    &TestEvent::table, "table"
};
inline const IPCCore::WritableKeyPath<TestEvent, std::vector<Opaque>> opaquesPath { &TestEvent::opaques,
    "opaques" };
inline const IPCCore::WritableKeyPath<TestEvent, bool> flagPath { &TestEvent::flag, "flag" };
// In no table.
inline const IPCCore::KeyPath<TestEvent, std::int64_t> doubledPath { "doubled",
    [](const TestEvent& event) { return event.progress * 2; } };

inline const IPCCore::CodableKeyPathTable& TestEvent::codableKeyPaths()
{
    using IPCCore::CodableKeyPath;
    static const IPCCore::CodableKeyPathTable table = IPCCore::makeCodableKeyPathTable({
        CodableKeyPath(IPCCore::WritableKeyPath<TestEvent, TestEvent>::identity(), "self"),
        CodableKeyPath(progressPath, "TestEvent.progress"),
        CodableKeyPath(maybePath, "TestEvent.maybe"),
        CodableKeyPath(ratioPath, "TestEvent.ratio"),
        CodableKeyPath(namePath, "TestEvent.name"),
        CodableKeyPath(numbersPath, "TestEvent.numbers"),
        CodableKeyPath(numberSetPath, "TestEvent.numberSet"),
        CodableKeyPath(tagsPath, "TestEvent.tags"),
        CodableKeyPath(tablePath, "TestEvent.table"),
        CodableKeyPath(opaquesPath, "TestEvent.opaques"),
        CodableKeyPath(flagPath, "TestEvent.flag"),
    });
    return table;
}

// Another event type: the key paths of TestEvent read nothing from it.
struct OtherEvent {
    static constexpr std::string_view typeName = "FilterTests.OtherEvent";
    std::int64_t progress = 0;
};

inline IPCCore::DynamicValue event(TestEvent value)
{
    return IPCCore::DynamicValue::make(std::move(value));
}

inline void registerForFilters()
{
    testing::internal::CaptureStdout();
    IPCCore::RegistrableTypes::registerType();
    testing::internal::GetCapturedStdout();
    IPCCore::registerKeyPathCoding<TestEvent>();
}

// Registers the library's types and TestEvent's key paths before each test.
class FilterTest : public testing::Test {
protected:
    void SetUp() override { registerForFilters(); }
};

inline TestEvent withProgress(std::int64_t progress)
{
    TestEvent value;
    value.progress = progress;
    return value;
}

inline std::string encode(const IPCCore::CodableFilter& filter)
{
    return IPCCore::Coders::xpcEncoder().encodeToString(filter);
}

inline IPCCore::CodableFilter decodeFilter(std::string_view json)
{
    return IPCCore::Coders::xpcDecoder().decode<IPCCore::CodableFilter>(json);
}

// A filter whose root condition is the given AnyCodable JSON.
inline IPCCore::CodableFilter filterOf(const std::string& conditionJSON)
{
    return decodeFilter(R"({"c":)" + conditionJSON + "}");
}

// Runs `evaluate` and describes its outcome: "true", "false", or the
// filter error as "invalidValueForOperation(<value>, <expected>)" or
// "typeMismatch".
template<typename Evaluate> std::string outcome(Evaluate&& evaluate)
{
    try {
        return evaluate() ? "true" : "false";
    } catch (const IPCCore::FilterConditions::Error& error) {
        switch (error.kind()) {
        case IPCCore::FilterConditions::Error::Kind::invalidValueForOperation:
            return "invalidValueForOperation(" + error.value() + ", " + error.expected() + ")";
        case IPCCore::FilterConditions::Error::Kind::invalidKeyPath:
            return "invalidKeyPath";
        case IPCCore::FilterConditions::Error::Kind::typeMismatch:
            return "typeMismatch";
        }
    }
    return "?";
}

template<typename Root>
std::string outcome(const IPCCore::ConditionBuilder<Root>& builder, const IPCCore::DynamicValue& value)
{
    IPCCore::CodableFilter filter(builder);
    return outcome([&] { return filter.evaluate(value); });
}

inline std::string outcome(const IPCCore::CodableFilter& filter, const IPCCore::DynamicValue& value)
{
    return outcome([&] { return filter.evaluate(value); });
}

} // namespace FilterTests
