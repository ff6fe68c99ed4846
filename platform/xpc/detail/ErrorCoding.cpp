#include "platform/xpc/detail/ErrorCoding.h"


namespace platform::xpc::detail {
namespace {

    enum class ValueTag : std::uint8_t {
        text = 0,
        integer = 1,
        number = 2,
        boolean = 3,
        bytes = 4,
        date = 5,
        url = 6,
        list = 7,
        map = 8,
        error = 9,
    };

    void encodeErrorAtDepth(const foundation::Error& error, ByteWriter& writer, int depth);

    bool isContainer(const foundation::UserInfoValue& value)
    {
        return value.is<foundation::UserInfoValue::List>() || value.is<foundation::UserInfoValue::Map>()
            || value.is<foundation::ErrorPointer>();
    }

    void encodeValue(const foundation::UserInfoValue& value, ByteWriter& writer, int depth);

    void encodeMap(const foundation::UserInfo& map, ByteWriter& writer, int depth)
    {
        writer.u32(static_cast<std::uint32_t>(map.size()));
        for (const auto& [key, value] : map) {
            writer.sizedText(key);
            encodeValue(value, writer, depth);
        }
    }

    void encodeValue(const foundation::UserInfoValue& value, ByteWriter& writer, int depth)
    {
        // An error chain deeper than the peer will decode keeps its outer
        // levels; the rest travels as its description rather than failing the
        // whole reply.
        if (depth >= kMaximumErrorNesting && isContainer(value)) {
            writer.u8(static_cast<std::uint8_t>(ValueTag::text));
            writer.sizedText(value.description());
            return;
        }
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::string>) {
                    writer.u8(static_cast<std::uint8_t>(ValueTag::text));
                    writer.sizedText(v);
                } else if constexpr (std::is_same_v<T, std::int64_t>) {
                    writer.u8(static_cast<std::uint8_t>(ValueTag::integer));
                    writer.i64(v);
                } else if constexpr (std::is_same_v<T, double>) {
                    writer.u8(static_cast<std::uint8_t>(ValueTag::number));
                    writer.f64(v);
                } else if constexpr (std::is_same_v<T, bool>) {
                    writer.u8(static_cast<std::uint8_t>(ValueTag::boolean));
                    writer.u8(v ? 1 : 0);
                } else if constexpr (std::is_same_v<T, foundation::Data>) {
                    writer.u8(static_cast<std::uint8_t>(ValueTag::bytes));
                    writer.sizedBytes(v);
                } else if constexpr (std::is_same_v<T, foundation::Date>) {
                    writer.u8(static_cast<std::uint8_t>(ValueTag::date));
                    writer.f64(v.timeIntervalSinceReferenceDate());
                } else if constexpr (std::is_same_v<T, foundation::URL>) {
                    writer.u8(static_cast<std::uint8_t>(ValueTag::url));
                    writer.sizedText(v.absoluteString());
                } else if constexpr (std::is_same_v<T, foundation::UserInfoValue::List>) {
                    writer.u8(static_cast<std::uint8_t>(ValueTag::list));
                    writer.u32(static_cast<std::uint32_t>(v.size()));
                    for (const auto& element : v)
                        encodeValue(element, writer, depth + 1);
                } else if constexpr (std::is_same_v<T, foundation::UserInfoValue::Map>) {
                    writer.u8(static_cast<std::uint8_t>(ValueTag::map));
                    encodeMap(v, writer, depth + 1);
                } else {
                    static_assert(std::is_same_v<T, foundation::ErrorPointer>);
                    writer.u8(static_cast<std::uint8_t>(ValueTag::error));
                    encodeErrorAtDepth(*v, writer, depth + 1);
                }
            },
            value.storage());
    }

    void encodeErrorAtDepth(const foundation::Error& error, ByteWriter& writer, int depth)
    {
        writer.sizedText(error.domain());
        writer.i64(error.code());
        encodeMap(error.userInfo(), writer, depth);
    }

    foundation::ErrorPointer decodeErrorAtDepth(ByteReader& reader, int depth);

    // Every element takes at least one byte, so a count beyond what is left
    // is a lie; checking it first keeps reservations bounded by the input.
    std::uint32_t readCount(ByteReader& reader)
    {
        auto count = reader.u32();
        if (count > reader.remaining())
            ByteReader::fail("a count exceeds the bytes that follow");
        return count;
    }

    foundation::UserInfoValue decodeValue(ByteReader& reader, int depth);

    foundation::UserInfo decodeMap(ByteReader& reader, int depth)
    {
        foundation::UserInfo map;
        auto count = readCount(reader);
        for (std::uint32_t i = 0; i < count; ++i) {
            auto key = reader.sizedText();
            auto value = decodeValue(reader, depth);
            if (!map.emplace(std::move(key), std::move(value)).second)
                ByteReader::fail("a user-info key appears twice");
        }
        return map;
    }

    foundation::UserInfoValue decodeValue(ByteReader& reader, int depth)
    {
        if (depth > kMaximumErrorNesting)
            ByteReader::fail("user info nests too deep");
        switch (static_cast<ValueTag>(reader.u8())) {
        case ValueTag::text:
            return reader.sizedText();
        case ValueTag::integer:
            return reader.i64();
        case ValueTag::number:
            return reader.f64();
        case ValueTag::boolean: {
            auto flag = reader.u8();
            if (flag > 1)
                ByteReader::fail("a boolean is neither 0 nor 1");
            return flag == 1;
        }
        case ValueTag::bytes: {
            auto bytes = reader.sizedBytes();
            return foundation::Data(bytes.begin(), bytes.end());
        }
        case ValueTag::date:
            return foundation::Date(reader.f64());
        case ValueTag::url: {
            auto url = foundation::URL::fromString(reader.sizedText());
            if (!url)
                ByteReader::fail("a URL value is not a URL");
            return std::move(*url);
        }
        case ValueTag::list: {
            auto count = readCount(reader);
            foundation::UserInfoValue::List list;
            list.reserve(count);
            for (std::uint32_t i = 0; i < count; ++i)
                list.push_back(decodeValue(reader, depth + 1));
            return list;
        }
        case ValueTag::map:
            return decodeMap(reader, depth + 1);
        case ValueTag::error:
            return decodeErrorAtDepth(reader, depth + 1);
        }
        ByteReader::fail("unknown user-info value tag");
    }

    foundation::ErrorPointer decodeErrorAtDepth(ByteReader& reader, int depth)
    {
        if (depth > kMaximumErrorNesting)
            ByteReader::fail("nested errors go too deep");
        auto domain = reader.sizedText();
        auto code = reader.i64();
        auto userInfo = decodeMap(reader, depth);
        return foundation::Error::make(foundation::Error(std::move(domain), code, std::move(userInfo)));
    }

} // namespace

void encodeError(const foundation::Error& error, ByteWriter& writer) { encodeErrorAtDepth(error, writer, 0); }

foundation::ErrorPointer decodeError(ByteReader& reader) { return decodeErrorAtDepth(reader, 0); }

} // namespace platform::xpc::detail
