#pragma once

// JSONCoding<T>: how a type is written to and read from JSON, following the
// platform's default coders.
//
// A specialization has two static functions:
//
//     static void encode(JSONWriter&, const T&);
//     static T decode(const JSONReader&);
//
// Provided here:
// - Bool, integers, Float, Double, String: strict. 5.5, true or "5" is not an
//   integer; a whole number written 5.0 is; a number outside the integer's
//   range fails (dataCorrupted). Non-finite doubles cannot be encoded.
// - Data (`std::vector<std::uint8_t>`): Base64 text with padding.
// - Date: a number, seconds since 1 January 2001.
// - URL: its absolute text. UUID: upper-case canonical text.
// - std::optional<T>: null when absent (as a record member: left out).
// - vectors and sets: arrays. String-keyed maps: objects. Integer-keyed maps:
//   objects whose keys are the integers' decimal text.
// - boost::json::value: passed through.
// - Records: a type that lists its fields once,
//
//       struct AppInstance {
//           std::int64_t appID;
//           URL appURL;
//           std::optional<std::string> note;
//           static constexpr auto codingFields = std::tuple {
//               codingField("appID", &AppInstance::appID),
//               codingField("appURL", &AppInstance::appURL),
//               codingField("note", &AppInstance::note),
//           };
//       };
//
//   is an object with one member per field, in field order. Optional members
//   are left out when absent and read as absent when missing or null; unknown
//   members are ignored; the first missing or wrong field is the one
//   reported. A record must be default-constructible.
// - Enumerations without payload: declare the case names next to the enum,
//
//       enum class Platform { desktop, web };
//       constexpr auto codingCases(Platform)
//       {
//           return std::array { CodingCase { Platform::desktop, "desktop" }, CodingCase { Platform::web, "web" } };
//       }
//
//   and they travel as {"desktop":{}}. On decoding only members named after
//   cases count; any count but one fails with a typeMismatch "Invalid number
//   of keys found, expected one."; the chosen member's value must be an
//   object, whose contents are ignored.
// - Enumerations with raw values: `codingRawValues(E)` (an array of the valid
//   values; the integer raw value travels) or `codingStringValues(E)` (an
//   array of CodingCase; the text travels). Unknown raw values fail with
//   dataCorrupted.
//
// Error texts name types by their short names ("Int", "String").

#include "platform/foundation/Date.h"
#include "platform/foundation/JSONReader.h"
#include "platform/foundation/JSONWriter.h"
#include "platform/foundation/TypeName.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/UUID.h"
#include "platform/foundation/detail/Base64.h"

#include <charconv>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace platform::foundation {

// The name by which coding errors mention a type.
template<typename T>
std::string_view codingTypeName()
{
    if constexpr (Named<T>)
        return shortTypeName<T>();
    else
        return "value";
}

template<>
struct JSONCoding<bool> {
    static void encode(JSONWriter& writer, bool value) { writer.writeBool(value); }
    static bool decode(const JSONReader& reader) { return reader.boolean(); }
};

template<typename Integer>
    requires(std::integral<Integer> && !std::same_as<Integer, bool>)
struct JSONCoding<Integer> {
    static void encode(JSONWriter& writer, Integer value)
    {
        if constexpr (std::is_signed_v<Integer>)
            writer.writeInteger(value);
        else
            writer.writeUnsigned(value);
    }

    static Integer decode(const JSONReader& reader)
    {
        const auto& json = reader.json();
        switch (json.kind()) {
        case boost::json::kind::int64:
            if (std::in_range<Integer>(json.get_int64()))
                return static_cast<Integer>(json.get_int64());
            break;
        case boost::json::kind::uint64:
            if (std::in_range<Integer>(json.get_uint64()))
                return static_cast<Integer>(json.get_uint64());
            break;
        case boost::json::kind::double_: {
            // A whole number written with a fraction or an exponent is still
            // that number; anything else does not fit.
            double value = json.get_double();
            constexpr double lowest = static_cast<double>(std::numeric_limits<Integer>::min());
            constexpr double beyond = static_cast<double>(std::numeric_limits<Integer>::max()) + 1.0;
            if (std::trunc(value) == value && value >= lowest && value < beyond)
                return static_cast<Integer>(value);
            break;
        }
        case boost::json::kind::null:
            reader.valueNotFound(codingTypeName<Integer>());
        default:
            reader.typeMismatch(codingTypeName<Integer>());
        }
        reader.numberDoesNotFit(codingTypeName<Integer>());
    }
};

template<>
struct JSONCoding<double> {
    static void encode(JSONWriter& writer, double value) { writer.writeDouble(value); }
    static double decode(const JSONReader& reader) { return reader.number("Double"); }
};

template<>
struct JSONCoding<float> {
    static void encode(JSONWriter& writer, float value) { writer.writeFloat(value); }
    static float decode(const JSONReader& reader)
    {
        double value = reader.number("Float");
        if (!(std::fabs(value) <= std::numeric_limits<float>::max()))
            reader.numberDoesNotFit("Float");
        return static_cast<float>(value);
    }
};

template<>
struct JSONCoding<std::string> {
    static void encode(JSONWriter& writer, std::string_view value) { writer.writeString(value); }
    static std::string decode(const JSONReader& reader) { return std::string(reader.string()); }
};

template<>
struct JSONCoding<std::vector<std::uint8_t>> {
    static void encode(JSONWriter& writer, const std::vector<std::uint8_t>& bytes)
    {
        writer.writeBase64(bytes.data(), bytes.size());
    }
    static std::vector<std::uint8_t> decode(const JSONReader& reader)
    {
        auto bytes = detail::decodeBase64(reader.string());
        if (!bytes)
            reader.dataCorrupted("Encountered Data is not valid Base64.");
        return std::move(*bytes);
    }
};

template<>
struct JSONCoding<Date> {
    static void encode(JSONWriter& writer, Date date) { writer.writeDouble(date.timeIntervalSinceReferenceDate()); }
    static Date decode(const JSONReader& reader) { return Date(reader.number()); }
};

template<>
struct JSONCoding<URL> {
    // A valid URL reference holds only ASCII that JSON need not escape.
    static void encode(JSONWriter& writer, const URL& url) { writer.writePlainString(url.absoluteString()); }
    static URL decode(const JSONReader& reader)
    {
        auto url = URL::fromString(reader.string());
        if (!url)
            reader.dataCorrupted("Invalid URL string.");
        return std::move(*url);
    }
};

template<>
struct JSONCoding<UUID> {
    static void encode(JSONWriter& writer, const UUID& uuid)
    {
        auto text = uuid.uuidCharacters();
        writer.writePlainString(std::string_view(text.data(), text.size()));
    }
    static UUID decode(const JSONReader& reader)
    {
        auto uuid = UUID::fromString(reader.string());
        if (!uuid)
            reader.dataCorrupted("Attempted to decode UUID from invalid UUID string.");
        return *uuid;
    }
};

template<>
struct JSONCoding<boost::json::value> {
    static void encode(JSONWriter& writer, const boost::json::value& value) { writer.writeJSON(value); }
    static boost::json::value decode(const JSONReader& reader) { return reader.json(); }
};

template<typename T>
struct JSONCoding<std::optional<T>> {
    static void encode(JSONWriter& writer, const std::optional<T>& value)
    {
        if (value)
            writer.encode(*value);
        else
            writer.writeNull();
    }
    static std::optional<T> decode(const JSONReader& reader)
    {
        if (reader.isNull())
            return std::nullopt;
        return reader.decode<T>();
    }
};

namespace detail {

template<typename Container>
void encodeSequence(JSONWriter& writer, const Container& elements)
{
    writer.beginArray();
    std::size_t index = 0;
    for (const auto& element : elements)
        writer.encodeElement(index++, element);
    writer.endArray();
}

template<typename Element, typename Insert>
void decodeSequence(const JSONReader& reader, Insert&& insert)
{
    const auto& array = reader.array();
    for (std::size_t index = 0; index < array.size(); ++index)
        insert(JSONReader(array[index], reader, index).decode<Element>());
}

// Integer keys travel as their decimal text; "+7" and "007" read as 7, as
// the platform's integer parsing allows.
template<typename Integer>
std::optional<Integer> parseIntegerKey(std::string_view text)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    Integer value {};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

template<typename Key>
concept IntegerKey = std::integral<Key> && !std::same_as<Key, bool>;

template<typename Key, typename Map>
void encodeMap(JSONWriter& writer, const Map& map)
{
    writer.beginObject();
    for (const auto& [key, value] : map) {
        if constexpr (IntegerKey<Key>)
            writer.encodeMember(std::to_string(key), value);
        else
            writer.encodeMember(key, value);
    }
    writer.endObject();
}

template<typename Key, typename Value, typename Map>
Map decodeMap(const JSONReader& reader)
{
    Map map;
    for (const auto& member : reader.object()) {
        JSONReader valueReader(member.value(), reader, member.key());
        if constexpr (IntegerKey<Key>) {
            auto key = parseIntegerKey<Key>(member.key());
            if (!key)
                valueReader.typeMismatch(codingTypeName<Key>(),
                    "Expected " + std::string(codingTypeName<Key>()) + " key but found String key instead.");
            map.emplace(*key, valueReader.decode<Value>());
        } else {
            map.emplace(Key(member.key()), valueReader.decode<Value>());
        }
    }
    return map;
}

} // namespace detail

template<typename T, typename Allocator>
struct JSONCoding<std::vector<T, Allocator>> {
    static void encode(JSONWriter& writer, const std::vector<T, Allocator>& elements)
    {
        detail::encodeSequence(writer, elements);
    }
    static std::vector<T, Allocator> decode(const JSONReader& reader)
    {
        std::vector<T, Allocator> elements;
        elements.reserve(reader.array().size());
        detail::decodeSequence<T>(reader, [&](T&& element) { elements.push_back(std::move(element)); });
        return elements;
    }
};

template<typename T, typename Compare, typename Allocator>
struct JSONCoding<std::set<T, Compare, Allocator>> {
    static void encode(JSONWriter& writer, const std::set<T, Compare, Allocator>& elements)
    {
        detail::encodeSequence(writer, elements);
    }
    static std::set<T, Compare, Allocator> decode(const JSONReader& reader)
    {
        std::set<T, Compare, Allocator> elements;
        detail::decodeSequence<T>(reader, [&](T&& element) { elements.insert(std::move(element)); });
        return elements;
    }
};

template<typename T, typename Hash, typename Equal, typename Allocator>
struct JSONCoding<std::unordered_set<T, Hash, Equal, Allocator>> {
    using Set = std::unordered_set<T, Hash, Equal, Allocator>;
    static void encode(JSONWriter& writer, const Set& elements) { detail::encodeSequence(writer, elements); }
    static Set decode(const JSONReader& reader)
    {
        Set elements;
        detail::decodeSequence<T>(reader, [&](T&& element) { elements.insert(std::move(element)); });
        return elements;
    }
};

template<typename Key, typename Value, typename Compare, typename Allocator>
    requires(std::same_as<Key, std::string> || detail::IntegerKey<Key>)
struct JSONCoding<std::map<Key, Value, Compare, Allocator>> {
    using Map = std::map<Key, Value, Compare, Allocator>;
    static void encode(JSONWriter& writer, const Map& map) { detail::encodeMap<Key>(writer, map); }
    static Map decode(const JSONReader& reader) { return detail::decodeMap<Key, Value, Map>(reader); }
};

template<typename Key, typename Value, typename Hash, typename Equal, typename Allocator>
    requires(std::same_as<Key, std::string> || detail::IntegerKey<Key>)
struct JSONCoding<std::unordered_map<Key, Value, Hash, Equal, Allocator>> {
    using Map = std::unordered_map<Key, Value, Hash, Equal, Allocator>;
    static void encode(JSONWriter& writer, const Map& map) { detail::encodeMap<Key>(writer, map); }
    static Map decode(const JSONReader& reader) { return detail::decodeMap<Key, Value, Map>(reader); }
};

// Records.

template<typename Owner, typename Member>
struct CodingField {
    std::string_view key;
    Member Owner::*member;
};

template<typename Owner, typename Member>
constexpr CodingField<Owner, Member> codingField(std::string_view key, Member Owner::*member)
{
    return { key, member };
}

template<typename T>
concept CodingRecord = requires { std::tuple_size<std::remove_cvref_t<decltype(T::codingFields)>>::value; };

namespace detail {

template<typename T>
inline constexpr bool isOptional = false;
template<typename T>
inline constexpr bool isOptional<std::optional<T>> = true;

template<typename Owner, typename Member>
void encodeField(JSONWriter& writer, const Owner& record, const CodingField<Owner, Member>& field)
{
    if constexpr (isOptional<Member>)
        writer.encodeMemberIfPresent(field.key, record.*field.member);
    else
        writer.encodeMember(field.key, record.*field.member);
}

// Finds a record's member. Objects usually arrive with their members in field
// order, so the member after the previous match is tried before a search.
inline const boost::json::value* findMember(
    const boost::json::object& object, std::size_t& cursor, std::string_view key)
{
    if (cursor < object.size()) {
        const auto& candidate = object.begin()[cursor];
        if (candidate.key() == key) {
            ++cursor;
            return &candidate.value();
        }
    }
    return object.if_contains(key);
}

template<typename Owner, typename Member>
void decodeField(const JSONReader& reader, const boost::json::object& object, std::size_t& cursor, Owner& record,
    const CodingField<Owner, Member>& field)
{
    const boost::json::value* member = findMember(object, cursor, field.key);
    if constexpr (isOptional<Member>) {
        if (!member || member->is_null())
            record.*field.member = std::nullopt;
        else
            record.*field.member = JSONReader(*member, reader, field.key).decode<typename Member::value_type>();
    } else {
        if (!member)
            reader.keyNotFound(field.key);
        record.*field.member = JSONReader(*member, reader, field.key).decode<Member>();
    }
}

} // namespace detail

template<CodingRecord T>
struct JSONCoding<T> {
    static void encode(JSONWriter& writer, const T& record)
    {
        writer.beginObject();
        std::apply([&](const auto&... field) { (detail::encodeField(writer, record, field), ...); }, T::codingFields);
        writer.endObject();
    }

    static T decode(const JSONReader& reader)
    {
        const auto& object = reader.object();
        T record {};
        std::size_t cursor = 0;
        std::apply([&](const auto&... field) { (detail::decodeField(reader, object, cursor, record, field), ...); },
            T::codingFields);
        return record;
    }
};

// Enumerations.

template<typename E>
struct CodingCase {
    E value;
    std::string_view name;
};

template<typename E>
concept CodingCaseEnum = std::is_enum_v<E> && requires { codingCases(E {}); };

template<typename E>
concept CodingRawValueEnum = std::is_enum_v<E> && requires { codingRawValues(E {}); };

template<typename E>
concept CodingStringValueEnum = std::is_enum_v<E> && requires { codingStringValues(E {}); };

namespace detail {

template<typename E, typename Cases>
std::optional<std::string_view> caseName(const Cases& cases, E value)
{
    for (const auto& entry : cases) {
        if (entry.value == value)
            return entry.name;
    }
    return std::nullopt;
}

template<typename E, typename Cases>
std::optional<E> caseNamed(const Cases& cases, std::string_view name)
{
    for (const auto& entry : cases) {
        if (entry.name == name)
            return entry.value;
    }
    return std::nullopt;
}

[[noreturn]] void failUnnamedCase(JSONWriter& writer, long long rawValue);

} // namespace detail

template<CodingCaseEnum E>
struct JSONCoding<E> {
    static void encode(JSONWriter& writer, E value)
    {
        auto name = detail::caseName(codingCases(E {}), value);
        if (!name)
            detail::failUnnamedCase(writer, static_cast<long long>(value));
        writer.beginObject();
        writer.writeKey(*name);
        writer.beginObject();
        writer.endObject();
        writer.endObject();
    }

    static E decode(const JSONReader& reader)
    {
        const auto& object = reader.object();
        const boost::json::key_value_pair* chosen = nullptr;
        std::optional<E> value;
        std::size_t count = 0;
        for (const auto& member : object) {
            if (auto named = detail::caseNamed<E>(codingCases(E {}), member.key())) {
                ++count;
                chosen = &member;
                value = named;
            }
        }
        if (count != 1)
            reader.typeMismatch(codingTypeName<E>(), "Invalid number of keys found, expected one.");
        JSONReader(chosen->value(), reader, chosen->key()).object();
        return *value;
    }
};

template<CodingRawValueEnum E>
struct JSONCoding<E> {
    using Raw = std::underlying_type_t<E>;
    static void encode(JSONWriter& writer, E value) { writer.encode(static_cast<Raw>(value)); }
    static E decode(const JSONReader& reader)
    {
        auto raw = reader.decode<Raw>();
        for (E candidate : codingRawValues(E {})) {
            if (static_cast<Raw>(candidate) == raw)
                return candidate;
        }
        reader.dataCorrupted("Cannot initialize " + std::string(codingTypeName<E>()) + " from invalid "
            + std::string(codingTypeName<Raw>()) + " value " + std::to_string(raw));
    }
};

template<CodingStringValueEnum E>
struct JSONCoding<E> {
    static void encode(JSONWriter& writer, E value)
    {
        auto name = detail::caseName(codingStringValues(E {}), value);
        if (!name)
            detail::failUnnamedCase(writer, static_cast<long long>(value));
        writer.writeString(*name);
    }
    static E decode(const JSONReader& reader)
    {
        auto text = reader.string();
        if (auto value = detail::caseNamed<E>(codingStringValues(E {}), text))
            return *value;
        reader.dataCorrupted("Cannot initialize " + std::string(codingTypeName<E>()) + " from invalid String value "
            + std::string(text));
    }
};

} // namespace platform::foundation
