/*
 * Implements JSONReader's path building, typed accessors and error raisers. Each reader refers to
 * one value and to its parent, with a step telling whether it was reached by member key or array
 * index, or is the root; codingPath walks that chain. An accessor returns the value when its kind
 * matches. Otherwise it raises valueNotFound for null and typeMismatch for any other kind. Every
 * raiser throws a DecodingError that carries the current path, so none of them returns.
 */
#include "platform/foundation/JSONReader.h"

#include "platform/foundation/DecodingError.h"
#include "platform/foundation/DoubleDescription.h"

#include <boost/json/serialize.hpp>

namespace platform::foundation {

CodingPath JSONReader::codingPath() const
{
    // Counting first lets the path reserve its storage exactly once.
    std::size_t depth = 0;
    for (auto* reader = this; reader->m_step != Step::root; reader = reader->m_parent)
        ++depth;
    CodingPath path;
    path.reserve(depth);
    // Steps are collected leaf first and reversed on return; root → "items" → index 2 collects [2,
    // items] and returns [items, 2].
    for (auto* reader = this; reader->m_step != Step::root; reader = reader->m_parent) {
        if (reader->m_step == Step::member)
            path.push_back(CodingKey::member(reader->m_key));
        else
            path.push_back(CodingKey::index(static_cast<int>(reader->m_index)));
    }
    return CodingPath(path.rbegin(), path.rend());
}

const boost::json::object& JSONReader::object(std::string_view expectedType) const
{
    if (auto* object = m_value->if_object())
        return *object;
    // Null is reported as a missing value rather than a wrong type, with the keyed-container
    // message.
    if (m_value->is_null())
        valueNotFound(expectedType, "Cannot get keyed decoding container -- found null value instead");
    typeMismatch(expectedType);
}

const boost::json::array& JSONReader::array(std::string_view expectedType) const
{
    if (auto* array = m_value->if_array())
        return *array;
    if (m_value->is_null())
        valueNotFound(expectedType, "Cannot get unkeyed decoding container -- found null value instead");
    typeMismatch(expectedType);
}

std::string_view JSONReader::string(std::string_view expectedType) const
{
    if (auto* text = m_value->if_string())
        return *text;
    if (m_value->is_null())
        valueNotFound(expectedType);
    typeMismatch(expectedType);
}

bool JSONReader::boolean() const
{
    if (auto* value = m_value->if_bool())
        return *value;
    if (m_value->is_null())
        valueNotFound("Bool");
    typeMismatch("Bool");
}

double JSONReader::number(std::string_view expectedType) const
{
    switch (m_value->kind()) {
    case boost::json::kind::double_:
        // Integers of either kind become doubles, so a Double or Float field accepts 5 as well as
        // 5.0.
        return m_value->get_double();
    case boost::json::kind::int64:
        return static_cast<double>(m_value->get_int64());
    case boost::json::kind::uint64:
        return static_cast<double>(m_value->get_uint64());
    case boost::json::kind::null:
        // valueNotFound throws, so null never reaches the typeMismatch below.
        valueNotFound(expectedType);
    default:
        typeMismatch(expectedType);
    }
}

std::string_view JSONReader::describeJSONType(const boost::json::value& value)
{
    switch (value.kind()) {
    case boost::json::kind::null:
        return "a null value";
    case boost::json::kind::bool_:
        return "bool";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_:
        // All three number kinds share one label, so the message does not show how the parser
        // stored the number.
        return "a number";
    case boost::json::kind::string:
        return "a string";
    case boost::json::kind::array:
        return "an array";
    case boost::json::kind::object:
        return "a dictionary";
    }
    // Reached only if kind holds a value outside the enumerators listed above.
    return "a value";
}

void JSONReader::typeMismatch(std::string_view expectedType) const
{
    // For example, expecting "Int" at a string gives "Expected to decode Int but found a string
    // instead."
    std::string description = "Expected to decode ";
    description += expectedType;
    description += " but found ";
    description += describeJSONType(*m_value);
    description += " instead.";
    typeMismatch(expectedType, std::move(description));
}

void JSONReader::typeMismatch(std::string_view expectedType, std::string debugDescription) const
{
    throw DecodingError::typeMismatch(std::string(expectedType), { codingPath(), std::move(debugDescription), nullptr });
}

void JSONReader::valueNotFound(std::string_view expectedType) const
{
    std::string description = "Expected ";
    description += expectedType;
    description += " value but found null instead.";
    valueNotFound(expectedType, std::move(description));
}

void JSONReader::valueNotFound(std::string_view expectedType, std::string debugDescription) const
{
    throw DecodingError::valueNotFound(std::string(expectedType), { codingPath(), std::move(debugDescription), nullptr });
}

void JSONReader::keyNotFound(std::string_view key) const
{
    // For key "name" this reads: No value associated with key CodingKeys(stringValue: "name",
    // intValue: nil) ("name"). The path is the object's own; the missing key is carried separately
    // as the error's key.
    std::string description = "No value associated with key CodingKeys(stringValue: \"";
    description += key;
    description += "\", intValue: nil) (\"";
    description += key;
    description += "\").";
    throw DecodingError::keyNotFound(CodingKey::member(key), { codingPath(), std::move(description), nullptr });
}

void JSONReader::dataCorrupted(std::string debugDescription) const
{
    throw DecodingError::dataCorrupted({ codingPath(), std::move(debugDescription), nullptr });
}

void JSONReader::numberDoesNotFit(std::string_view type) const
{
    std::string description = "Parsed JSON number <";
    // Doubles are printed by doubleDescription, integers by serialize. The integer 300 checked
    // against type text X gives "Parsed JSON number <300> does not fit in X."
    if (m_value->is_double())
        description += doubleDescription(m_value->get_double());
    else
        description += boost::json::serialize(*m_value);
    description += "> does not fit in ";
    description += type;
    description += '.';
    dataCorrupted(std::move(description));
}

} // namespace platform::foundation
