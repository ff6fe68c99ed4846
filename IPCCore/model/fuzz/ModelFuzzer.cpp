// libFuzzer target: peer input through AnyCodable and filter decoding.
//
// The first byte chooses what the rest is decoded as: an AnyCodable (then
// encoded again and decoded once more), or a CodableFilter (then evaluated
// against a few events). Every failure must be one of the library's errors;
// anything else (a crash, a sanitizer report, another exception) is a bug.

#include "IPCCore/model/values/AnyCodable.h"
#include "IPCCore/model/key-paths/CodableKeyPath.h"
#include "IPCCore/model/filters/FilterConditions.h"
#include "IPCCore/model/RegistrableTypes.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace IPCCore;

namespace {

struct FuzzEvent {
    static constexpr std::string_view typeName = "Fuzz.FuzzEvent";
    std::int64_t progress = 0;
    std::optional<std::int64_t> maybe;
    double ratio = 0;
    std::string name;
    std::vector<std::int64_t> numbers;
    Set<std::string> tags;

    static const CodableKeyPathTable& codableKeyPaths();
};

const CodableKeyPathTable& FuzzEvent::codableKeyPaths()
{
    static const CodableKeyPathTable table = makeCodableKeyPathTable({
        CodableKeyPath(WritableKeyPath<FuzzEvent, FuzzEvent>::identity(), "self"),
        CodableKeyPath(WritableKeyPath(&FuzzEvent::progress, "progress"), "FuzzEvent.progress"),
        CodableKeyPath(WritableKeyPath(&FuzzEvent::maybe, "maybe"), "FuzzEvent.maybe"),
        CodableKeyPath(WritableKeyPath(&FuzzEvent::ratio, "ratio"), "FuzzEvent.ratio"),
        CodableKeyPath(WritableKeyPath(&FuzzEvent::name, "name"), "FuzzEvent.name"),
        CodableKeyPath(WritableKeyPath(&FuzzEvent::numbers, "numbers"), "FuzzEvent.numbers"),
        CodableKeyPath(WritableKeyPath(&FuzzEvent::tags, "tags"), "FuzzEvent.tags"),
    });
    return table;
}

std::vector<DynamicValue> makeEvents()
{
    FuzzEvent full { 5, 7, 0.5, "caf\xC3\xA9 *?", { 1, 2, 3 }, { "a", "b" } };
    return { DynamicValue::make(full), DynamicValue::make(FuzzEvent {}),
        DynamicValue::make<std::int64_t>(5) };
}

void fuzzAnyCodable(std::string_view json)
{
    AnyCodable value = Coders::xpcDecoder().decode<AnyCodable>(json);
    value.wrapped().description();
    std::string again;
    try {
        again = Coders::xpcEncoder().encodeToString(value);
    } catch (const platform::foundation::EncodingError&) {
        // Numbers that parse as doubles may not be finite ("1e999").
        return;
    }
    Coders::xpcDecoder().decode<AnyCodable>(again);
}

void fuzzFilter(std::string_view json)
{
    static const std::vector<DynamicValue> events = makeEvents();
    CodableFilter filter = Coders::xpcDecoder().decode<CodableFilter>(json);
    for (const DynamicValue& event : events) {
        try {
            filter.evaluate(event);
        } catch (const FilterConditions::Error&) {
        }
    }
    Coders::xpcEncoder().encodeToString(filter);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Registration logs one console line per type; keep the fuzzer's output readable.
    std::fflush(stdout);
    std::freopen("/dev/null", "w", stdout);
    RegistrableTypes::registerType();
    registerKeyPathCoding<FuzzEvent>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::string_view json(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        if (data[0] % 2 == 0)
            fuzzAnyCodable(json);
        else
            fuzzFilter(json);
    } catch (const platform::foundation::Error&) {
        // Refusing bad input with the library's own error is the expected outcome.
    }
    return 0;
}
