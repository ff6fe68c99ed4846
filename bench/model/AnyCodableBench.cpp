// A small record through AnyCodable (erase, encode with the type name,
// decode through the type registry, read back typed), beside coding the
// record directly with the same coders.

#include "IPCCore/model/values/AnyCodable.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace IPCCore;
using platform::foundation::codingField;

namespace {

struct SmallRecord {
    // Written beside the erased value and looked up in the registry when an AnyCodable is decoded.
    static constexpr std::string_view typeName = "ModelBench.SmallRecord";

    std::int64_t appID = 0;
    std::string appName;
    double progress = 0;
    std::vector<std::string> platforms;

    // The keys and members that both coders walk, in both benchmarks.
    static constexpr auto codingFields = std::tuple {
        codingField("appID", &SmallRecord::appID),
        codingField("appName", &SmallRecord::appName),
        codingField("progress", &SmallRecord::progress),
        codingField("platforms", &SmallRecord::platforms),
    };
    IPCCORE_ANY_CODABLE_SUPPORT(SmallRecord)
};

SmallRecord makeRecord()
{
    return { 1234567, "Photo Editor Pro", 0.75, { "desktop", "mobile" } };
}

void registerOnce()
{
    // A function-local static is initialized once, so registerType runs only on the first call,
    // however often the library reruns the benchmark.
    static const bool registered = [] {
        SmallRecord::registerType();
        return true;
    }();
    benchmark::DoNotOptimize(registered);
}

void DirectRoundTrip(benchmark::State& state)
{
    auto record = makeRecord();
    for (auto _ : state) {
        // Coders are obtained in every iteration in both benchmarks, so the gap between them is
        // erasure, the type name and the registry lookup.
        std::string text = Coders::xpcEncoder().encodeToString(record);
        SmallRecord decoded = Coders::xpcDecoder().decode<SmallRecord>(text);
        benchmark::DoNotOptimize(decoded);
    }
}
BENCHMARK(DirectRoundTrip);

void AnyCodableRoundTrip(benchmark::State& state)
{
    registerOnce();
    auto record = makeRecord();
    for (auto _ : state) {
        std::string text = Coders::xpcEncoder().encodeToString(erasedToAnyCodable(record));
        AnyCodable decoded = Coders::xpcDecoder().decode<AnyCodable>(text);
        // Reading a field through get checks that the decoded value came back typed.
        benchmark::DoNotOptimize(decoded.get<SmallRecord>()->appID);
    }
}
BENCHMARK(AnyCodableRoundTrip);

} // namespace
