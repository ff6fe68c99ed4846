#pragma once

// ValueType: what the message model knows about one C++ type at run time.
//
// Every value that travels type-erased (`AnyCodable`, the constants and
// operands of filter conditions, values read through key paths) is a
// `DynamicValue`: a pointer to its type's `ValueType` plus the value. The
// table names the type (the wire name and its short form) and holds the
// type's operations, each present only when the type has the capability:
// JSON coding, equality, ordering, hashing, text, collection access,
// optional unwrapping, filter evaluation and description. The type registry
// maps wire names to these tables, and the filter conditions test and use
// the capabilities without knowing the types.
//
// One table exists per type for the life of the process; `of<T>()` makes it
// on first use and may be called from any thread. Tables are immutable.
//
//     const ValueType& type = ValueType::of<std::int64_t>();
//     type.qualifiedName(); // "Swift.Int"
//     type.isOrdered();     // true
//
// Capabilities follow the platform's value types rather than C++ operators:
// strings compare by canonical equivalence, booleans, URLs, arrays and
// optionals are not ordered, and filter conditions and `AnyCodable` have no
// equality.

#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>

namespace platform::foundation {
class JSONReader;
class JSONWriter;
} // namespace platform::foundation

namespace IPCCore {

class DynamicValue;
class FilteringCondition;

namespace detail {
template<typename T> struct ValueTypeBuilder;
} // namespace detail

class ValueType {
public:
    // The table of `T`; defined in DynamicValue.h.
    template<typename T> static const ValueType& of();

    ValueType(const ValueType&) = delete;
    ValueType& operator=(const ValueType&) = delete;

    const std::type_info& cppType() const { return *m_cppType; }
    bool isSameType(const ValueType& other) const { return this == &other || *m_cppType == *other.m_cppType; }

    // "Swift.Int", "IPCCore.FilterConditions.LogicalAnd"; empty for a type
    // that declares no wire name.
    const std::string& qualifiedName() const { return m_qualifiedName; }
    // "Int", "LogicalAnd"; for a type without a wire name, its C++ name.
    const std::string& shortName() const { return m_shortName; }

    bool isCodable() const { return m_encode != nullptr; }
    // Reads one value of this type; the type must be codable. Fails with the
    // decoder's `DecodingError`.
    DynamicValue decode(const platform::foundation::JSONReader&) const;
    bool hasEquality() const { return m_isEqual != nullptr; }
    bool isOrdered() const { return m_compare != nullptr; }
    bool isHashable() const { return m_hash != nullptr; }
    bool isString() const { return m_string != nullptr; }
    bool isCollection() const { return m_isCollection; }
    bool isSet() const { return m_setContains != nullptr; }
    bool isOptional() const { return m_unwrap != nullptr; }
    bool isFilteringCondition() const { return m_condition != nullptr; }

    // The element type of a collection whose elements can be held as
    // dynamic values (arrays and sets); null otherwise.
    const ValueType* elementType() const { return m_elementType ? m_elementType() : nullptr; }
    // The type an optional wraps; null for types that are not optionals and
    // for the untyped optional of a key-path read.
    const ValueType* wrappedType() const { return m_wrappedType ? m_wrappedType() : nullptr; }

private:
    template<typename T> friend struct detail::ValueTypeBuilder;
    friend class DynamicValue;

    ValueType() = default;

    const std::type_info* m_cppType = nullptr;
    std::string m_qualifiedName;
    std::string m_shortName;

    void (*m_encode)(platform::foundation::JSONWriter&, const void*) = nullptr;
    DynamicValue (*m_decode)(const platform::foundation::JSONReader&) = nullptr;

    bool (*m_isEqual)(const void*, const void*) = nullptr;
    std::partial_ordering (*m_compare)(const void*, const void*) = nullptr;
    std::size_t (*m_hash)(const void*) = nullptr;
    const std::string* (*m_string)(const void*) = nullptr;

    bool m_isCollection = false;
    const ValueType* (*m_elementType)() = nullptr;
    // Visits the elements in iteration order until the visitor returns false;
    // returns whether it stopped early.
    bool (*m_forEachElement)(const DynamicValue&, const std::function<bool(const DynamicValue&)>&) = nullptr;
    // Membership by hashing; the element is of the element type.
    bool (*m_setContains)(const void* set, const void* element) = nullptr;

    const ValueType* (*m_wrappedType)() = nullptr;
    std::optional<DynamicValue> (*m_unwrap)(const DynamicValue&) = nullptr;
    DynamicValue (*m_wrapSome)(const DynamicValue& wrapped) = nullptr;
    DynamicValue (*m_makeNone)() = nullptr;

    const FilteringCondition* (*m_condition)(const void*) = nullptr;

    std::string (*m_description)(const void*) = nullptr;
    std::string (*m_debugDescription)(const void*) = nullptr;
};

} // namespace IPCCore
