#pragma once

// What every filter condition's evaluation shares: reading a key path from
// an event, the five capability checks, taking a value as a value of another
// value's type, collection membership, and the coding of the condition
// records.

#include "IPCCore/model/values/AnyCodable.h"
#include "IPCCore/model/key-paths/CodableKeyPath.h"
#include "IPCCore/model/values/DynamicValue.h"
#include "IPCCore/model/filters/FilterConditionsError.h"

#include "platform/foundation/JSONCoding.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

namespace IPCCore::detail {

// The property as the optional a read yields: present with the value when
// the event is of the key path's root type, absent otherwise.
DynamicValue readKeyPath(const CodableKeyPath& path, const DynamicValue& event);

// Each passes the value itself when its type has the capability, looks
// through present optionals, and otherwise fails with
// invalidValueForOperation(description of `value`, the capability).
DynamicValue castToEquatable(const DynamicValue& value);
DynamicValue castToComparable(const DynamicValue& value);
DynamicValue castToString(const DynamicValue& value);
DynamicValue castToCollection(const DynamicValue& value);
DynamicValue castToFilteringCondition(const DynamicValue& value);

// `value` as a value of `type`, or typeMismatch.
DynamicValue takenAs(const DynamicValue& value, const ValueType& type);

// Whether `collection` holds `value`: by hashing in a set when `value` is
// hashable, else by scanning with each element as the left operand.
// Fails with typeMismatch when `value` cannot be taken as an element, and
// with invalidValueForOperation when an element has no equality.
bool containsAnyValue(const DynamicValue& collection, const DynamicValue& value);

// "Name(field: value, ...)".
std::string describeRecord(
    std::string_view name, std::initializer_list<std::pair<std::string_view, std::string>> fields);

// A record whose fields are all required, listed once in `recordFields`
// (JSON key and member), and which is made from their values in that order.
// Conditions hold values that have no empty state, so they cannot be
// default-constructed and filled in as plain coding records are.
template<typename T>
concept ConstructedRecord = requires
{
    std::tuple_size<std::remove_cvref_t<decltype(T::recordFields)>>::value;
};

} // namespace IPCCore::detail

// What makes a record one of the filter conditions: AnyCodable support, and
// erasure under its own name through the interface.
#define IPCCORE_FILTER_CONDITION(Type)                                                                       \
    static constexpr bool isAnyCodableSupport = true;                                                        \
    static void registerType()                                                                               \
    {                                                                                                        \
        ::IPCCore::registerAnyCodable<Type>();                                                               \
    }                                                                                                        \
    ::IPCCore::AnyCodable erasedToAnyCodable() const override                                                \
    {                                                                                                        \
        return ::IPCCore::erasedToAnyCodable(*this);                                                         \
    }

template<IPCCore::detail::ConstructedRecord T> struct platform::foundation::JSONCoding<T> {
    static void encode(platform::foundation::JSONWriter& writer, const T& record)
    {
        writer.beginObject();
        std::apply([&](const auto&... field) { (writer.encodeMember(field.key, record.*field.member), ...); },
            T::recordFields);
        writer.endObject();
    }

    static T decode(const platform::foundation::JSONReader& reader)
    {
        // Braced initialisation reads the fields in order, so the first
        // missing or wrong one is the one reported; other members are ignored.
        return std::apply(
            [&](const auto&... field) {
                return std::make_from_tuple<T>(
                    std::tuple { reader.decode<decltype(fieldType(field))>(field.key)... });
            },
            T::recordFields);
    }

private:
    template<typename Owner, typename Member>
    static Member fieldType(const platform::foundation::CodingField<Owner, Member>&);
};
