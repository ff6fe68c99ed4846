#pragma once

// JSONReader: a position in a parsed JSON document, with the path that led
// there.
//
// The decoding side of the JSON coding layer. `JSONCoding<T>::decode` takes a
// reader and returns a value, failing with a `DecodingError` whose coding path
// is this reader's path. A reader is a small view: it points into a document
// and at its parent reader, so it lives on the stack of the decoding that
// made it and never outlives the document or its parent.
//
//     static Envelope decode(const JSONReader& reader)
//     {
//         Envelope envelope;
//         envelope.identifier = reader.decode<UUID>("id");
//         envelope.priority = reader.decodeIfPresent<std::uint8_t>("p");
//         return envelope;
//     }
//
// The strict rules live here: a null is never a value (valueNotFound), a value
// of another JSON type is a typeMismatch, a missing member is keyNotFound.

#include "platform/foundation/CodingKey.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::foundation {

template<typename T>
struct JSONCoding;

class JSONReader {
public:
    // The root of a document.
    explicit JSONReader(const boost::json::value& root)
        : m_value(&root)
    {
    }
    // A member of the object at `parent`.
    JSONReader(const boost::json::value& value, const JSONReader& parent, std::string_view key)
        : m_value(&value)
        , m_parent(&parent)
        , m_key(key)
        , m_step(Step::member)
    {
    }
    // An element of the array at `parent`.
    JSONReader(const boost::json::value& value, const JSONReader& parent, std::size_t index)
        : m_value(&value)
        , m_parent(&parent)
        , m_index(index)
        , m_step(Step::element)
    {
    }

    const boost::json::value& json() const { return *m_value; }
    bool isNull() const { return m_value->is_null(); }
    CodingPath codingPath() const;

    template<typename T>
    T decode() const
    {
        return JSONCoding<T>::decode(*this);
    }

    // Containers. Fail with valueNotFound on null and typeMismatch on any
    // other type; `expectedType` names what the caller wanted.
    const boost::json::object& object(std::string_view expectedType = "Dictionary<String, Any>") const;
    const boost::json::array& array(std::string_view expectedType = "Array<Any>") const;

    // Scalars, strict: no conversion between JSON types.
    std::string_view string(std::string_view expectedType = "String") const;
    bool boolean() const;
    // A JSON number as a double (integers convert).
    double number(std::string_view expectedType = "Double") const;

    // A required member: keyNotFound when missing, the value's own failure
    // (valueNotFound for null) otherwise.
    template<typename T>
    T decode(std::string_view key) const
    {
        const boost::json::value* member = object().if_contains(key);
        if (!member)
            keyNotFound(key);
        return JSONReader(*member, *this, key).decode<T>();
    }

    // An optional member: absent when the member is missing or null.
    template<typename T>
    std::optional<T> decodeIfPresent(std::string_view key) const
    {
        const boost::json::value* member = object().if_contains(key);
        if (!member || member->is_null())
            return std::nullopt;
        return JSONReader(*member, *this, key).decode<T>();
    }

    // Failures at this position.
    [[noreturn]] void typeMismatch(std::string_view expectedType) const;
    [[noreturn]] void typeMismatch(std::string_view expectedType, std::string debugDescription) const;
    [[noreturn]] void valueNotFound(std::string_view expectedType) const;
    [[noreturn]] void valueNotFound(std::string_view expectedType, std::string debugDescription) const;
    [[noreturn]] void keyNotFound(std::string_view key) const;
    [[noreturn]] void dataCorrupted(std::string debugDescription) const;
    // "Parsed JSON number <n> does not fit in <type>."
    [[noreturn]] void numberDoesNotFit(std::string_view type) const;

    // "a number", "a string", "bool", "an array", "a dictionary", "a null value".
    static std::string_view describeJSONType(const boost::json::value&);

private:
    enum class Step { root, member, element };

    const boost::json::value* m_value;
    const JSONReader* m_parent = nullptr;
    std::string_view m_key;
    std::size_t m_index = 0;
    Step m_step = Step::root;
};

} // namespace platform::foundation
