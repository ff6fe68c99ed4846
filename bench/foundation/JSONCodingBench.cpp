// Encode + decode of a typical wire record through the JSON coding layer,
// beside raw Boost.JSON parse + serialize of the same text.

#include "platform/foundation/JSONDecoder.h"
#include "platform/foundation/JSONEncoder.h"

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

using namespace platform::foundation;

namespace {

// Its fields span strings, integers, an optional double, a date, raw bytes, a URL, a string array,
// a bool and a small integer, so one encode or decode passes through many kinds of field at once.
struct TypicalRecord {
    UUID identifier;
    std::string name;
    std::int64_t count = 0;
    std::optional<double> ratio;
    Date created;
    Data payload;
    URL iconURL;
    std::vector<std::string> tags;
    bool enabled = false;
    std::uint8_t priority = 0;

    // Each entry pairs a JSON key with a member pointer; the key is what appears in the text, so
    // `identifier` is written and read as "id".
    static constexpr auto codingFields = std::tuple {
        codingField("id", &TypicalRecord::identifier),
        codingField("name", &TypicalRecord::name),
        codingField("count", &TypicalRecord::count),
        codingField("ratio", &TypicalRecord::ratio),
        codingField("created", &TypicalRecord::created),
        codingField("payload", &TypicalRecord::payload),
        codingField("iconURL", &TypicalRecord::iconURL),
        codingField("tags", &TypicalRecord::tags),
        codingField("enabled", &TypicalRecord::enabled),
        codingField("priority", &TypicalRecord::priority),
    };
};

// Fixed values make every benchmark encode the same text; the UUID and URL literals must parse, as
// their results are dereferenced without a check.
TypicalRecord makeRecord()
{
    TypicalRecord record;
    record.identifier = *UUID::fromString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    record.name = "Photo Editor Pro";
    record.count = 1234567;
    record.ratio = 0.75;
    record.created = Date(725846400.25);
    record.payload = Data(64);
    // The byte at index i is i * 7 cut to 8 bits, e.g. index 40 gives 280, stored as 24, so the
    // payload is not uniform.
    for (std::size_t i = 0; i < record.payload.size(); ++i)
        record.payload[i] = static_cast<std::uint8_t>(i * 7);
    record.iconURL = *URL::fromString("https://cdn.example.com/icons/photo-editor-pro/512.png");
    record.tags = { "photo", "editor", "graphics" };
    record.enabled = true;
    record.priority = 25;
    return record;
}

// A fresh encoder and decoder are built on each iteration, so their construction is timed along
// with the string encode and decode.
void LayerEncodeDecode(benchmark::State& state)
{
    auto record = makeRecord();
    for (auto _ : state) {
        std::string text = JSONEncoder().encodeToString(record);
        auto decoded = JSONDecoder().decode<TypicalRecord>(text);
        benchmark::DoNotOptimize(decoded);
    }
}
BENCHMARK(LayerEncodeDecode);

// The same round trip through the byte-buffer overloads, to compare them with the string ones.
void LayerEncodeDecodeAsData(benchmark::State& state)
{
    auto record = makeRecord();
    for (auto _ : state) {
        Data bytes = JSONEncoder().encode(record);
        auto decoded = JSONDecoder().decode<TypicalRecord>(bytes);
        benchmark::DoNotOptimize(decoded);
    }
}
BENCHMARK(LayerEncodeDecodeAsData);

// The baseline: the same text through the raw library, parse then serialize.
void RawBoostJSONParseSerialize(benchmark::State& state)
{
    // The text is produced once by the layer, outside the loop, so the library parses exactly the
    // JSON the layer writes.
    std::string text = JSONEncoder().encodeToString(makeRecord());
    for (auto _ : state) {
        boost::json::value value = boost::json::parse(text);
        std::string output = boost::json::serialize(value);
        benchmark::DoNotOptimize(output);
    }
}
BENCHMARK(RawBoostJSONParseSerialize);

// The halves, for seeing where the time goes.
void LayerEncode(benchmark::State& state)
{
    auto record = makeRecord();
    for (auto _ : state)
        benchmark::DoNotOptimize(JSONEncoder().encodeToString(record));
}
BENCHMARK(LayerEncode);

void RawBoostJSONSerialize(benchmark::State& state)
{
    // Parsing happens once before the loop; only serialization is timed.
    boost::json::value value = boost::json::parse(JSONEncoder().encodeToString(makeRecord()));
    for (auto _ : state)
        benchmark::DoNotOptimize(boost::json::serialize(value));
}
BENCHMARK(RawBoostJSONSerialize);

void LayerDecode(benchmark::State& state)
{
    // Encoded once up front; the loop times only the layer's decode, to compare with the raw parse
    // below.
    std::string text = JSONEncoder().encodeToString(makeRecord());
    for (auto _ : state)
        benchmark::DoNotOptimize(JSONDecoder().decode<TypicalRecord>(text));
}
BENCHMARK(LayerDecode);

void RawBoostJSONParse(benchmark::State& state)
{
    std::string text = JSONEncoder().encodeToString(makeRecord());
    for (auto _ : state)
        benchmark::DoNotOptimize(boost::json::parse(text));
}
BENCHMARK(RawBoostJSONParse);

void URLValidation(benchmark::State& state)
{
    // Times the URL parse by itself, on the same string as the record's icon URL.
    for (auto _ : state)
        benchmark::DoNotOptimize(URL::fromString("https://cdn.example.com/icons/photo-editor-pro/512.png"));
}
BENCHMARK(URLValidation);

} // namespace
