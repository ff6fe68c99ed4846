#pragma once

// DynamicValue: a value of any type together with its run-time type.
//
// It is how the message model holds what it does not know statically: the
// value inside an `AnyCodable`, the constant of a filter condition, the
// property a key path read from an event. The value is immutable and shared:
// copying a DynamicValue shares the value, and every operation leaves it
// unchanged, so copies may be read from several threads at once.
//
//     DynamicValue five = DynamicValue::make<std::int64_t>(5);
//     five.type().qualifiedName();          // "Swift.Int"
//     if (auto* value = five.getIf<std::int64_t>()) ...
//     five.isEqual(DynamicValue::make<std::int64_t>(5)); // true
//
// The operations of a capability (equality, ordering, text, collection,
// optional, condition) may be called only when the type has it (see
// `ValueType`); calling one otherwise is a bug and aborts. `taken(type)`
// converts between types only as the platform's dynamic cast does: an
// optional wraps or unwraps, nothing else converts (no numeric widening).

#include "IPCCore/model/values/ValueType.h"
#include "IPCCore/model/values/detail/ValueSemantics.h"

#include "platform/foundation/JSONCoding.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace IPCCore {

class DynamicValue {
public:
    template<typename T> static DynamicValue make(T value)
    {
        static_assert(!std::is_same_v<T, DynamicValue>, "a DynamicValue is not wrapped in another");
        return DynamicValue(&ValueType::of<T>(), std::make_shared<const T>(std::move(value)));
    }

    // The optional that a key-path read yields: present with the property's
    // value, or absent when the root had another type. It has no capability
    // of its own; the checks of the filter conditions look through it.
    static DynamicValue readResult(std::optional<DynamicValue> value);

    const ValueType& type() const { return *m_type; }

    template<typename T> const T* getIf() const
    {
        if (!m_type->isSameType(ValueType::of<T>()))
            return nullptr;
        return static_cast<const T*>(m_value.get());
    }

    std::string description() const { return m_type->m_description(m_value.get()); }
    std::string debugDescription() const { return m_type->m_debugDescription(m_value.get()); }

    // Writes the value's JSON; the type must be codable.
    void encode(platform::foundation::JSONWriter& writer) const;

    // Both values must have this value's type, and the type the capability.
    bool isEqual(const DynamicValue& other) const;
    std::partial_ordering compare(const DynamicValue& other) const;
    std::size_t hash() const;
    std::string_view string() const;
    const FilteringCondition& filteringCondition() const;

    // Optionals: the wrapped value, or nothing when absent.
    std::optional<DynamicValue> unwrapped() const;

    // Collections with an element type: visits the elements in iteration
    // order until `visit` returns false, and says whether it stopped early.
    // Elements share the collection's storage.
    bool forEachElement(const std::function<bool(const DynamicValue&)>& visit) const;
    // Sets: membership by hashing; `element` must be of the element type.
    bool setContains(const DynamicValue& element) const;

    // This value as a value of `type`, by the rule of the comparisons: the
    // same type as is; into an optional type as a present optional when the
    // value can be taken as the wrapped type; a present optional as what it
    // holds; an absent optional only as an absent value of an optional type.
    std::optional<DynamicValue> taken(const ValueType& type) const;

private:
    template<typename T> friend struct detail::ValueTypeBuilder;

    DynamicValue(const ValueType* type, std::shared_ptr<const void> value)
        : m_type(type)
        , m_value(std::move(value))
    {
    }

    // A part of `owner`'s value (an element, an optional's contents) that
    // keeps the whole alive.
    static DynamicValue aliasing(const DynamicValue& owner, const ValueType& type, const void* part)
    {
        return DynamicValue(&type, std::shared_ptr<const void>(owner.m_value, part));
    }

    const ValueType* m_type;
    std::shared_ptr<const void> m_value;
};

namespace detail {

[[noreturn]] void failPrecondition(const char* message);

template<typename Key>
concept IntegerKey = std::integral<Key> && !std::same_as<Key, bool>;

template<typename T> constexpr bool isJSONCodable()
{
    using platform::foundation::JSONCoding;
    using platform::foundation::JSONReader;
    using platform::foundation::JSONWriter;
    if constexpr (IsOptional<T>::value)
        return isJSONCodable<typename IsOptional<T>::Wrapped>();
    else if constexpr (IsVector<T>::value)
        return isJSONCodable<typename IsVector<T>::Element>();
    else if constexpr (IsHashSet<T>::value)
        return isJSONCodable<typename IsHashSet<T>::Element>();
    else if constexpr (IsOrderedSet<T>::value)
        return isJSONCodable<typename IsOrderedSet<T>::Element>();
    else if constexpr (IsMap<T>::value)
        return (std::same_as<typename IsMap<T>::Key,
                    std::string> || IntegerKey<typename IsMap<T>::Key>)&&isJSONCodable<typename IsMap<T>::
                Mapped>();
    else
        return requires(JSONWriter & writer, const JSONReader& reader, const T& value)
        {
            JSONCoding<T>::encode(writer, value);
            {
                JSONCoding<T>::decode(reader)
                } -> std::convertible_to<T>;
        };
}

template<typename T> struct ValueTypeBuilder {
    static const ValueType& get()
    {
        // Tables live as long as the process: values and registry entries
        // point at them from anywhere, also during static destruction.
        static const ValueType* const table = build();
        return *table;
    }

    static const T& cast(const void* value) { return *static_cast<const T*>(value); }

    static const ValueType* build()
    {
        auto* table = new ValueType();
        table->m_cppType = &typeid(T);
        if constexpr (hasWireName<T>()) {
            table->m_qualifiedName = platform::foundation::qualifiedTypeName<T>();
            table->m_shortName = platform::foundation::shortTypeName<T>();
        } else {
            table->m_shortName = demangledName(typeid(T));
        }

        if constexpr (isJSONCodable<T>()) {
            table->m_encode = [](platform::foundation::JSONWriter& writer, const void* value) {
                writer.encode(cast(value));
            };
            table->m_decode = [](const platform::foundation::JSONReader& reader) {
                return DynamicValue::make<T>(reader.decode<T>());
            };
        }
        if constexpr (hasEquality<T>())
            table->m_isEqual
                = [](const void* left, const void* right) { return isEqualValue(cast(left), cast(right)); };
        if constexpr (isOrdered<T>())
            table->m_compare
                = [](const void* left, const void* right) { return compareValues(cast(left), cast(right)); };
        if constexpr (isHashable<T>())
            table->m_hash = [](const void* value) { return hashValue(cast(value)); };
        if constexpr (std::same_as<T, std::string>)
            table->m_string = [](const void* value) { return &cast(value); };

        if constexpr (IsVector<T>::value || IsHashSet<T>::value || IsOrderedSet<T>::value) {
            using Element = typename T::value_type;
            table->m_isCollection = true;
            table->m_elementType = [] { return &ValueType::of<Element>(); };
            table->m_forEachElement
                = [](const DynamicValue& self, const std::function<bool(const DynamicValue&)>& visit) {
                      const ValueType& elementType = ValueType::of<Element>();
                      for (const Element& element : cast(self.m_value.get())) {
                          if (!visit(DynamicValue::aliasing(self, elementType, &element)))
                              return true;
                      }
                      return false;
                  };
            if constexpr (IsHashSet<T>::value) {
                // Only our own hasher agrees with the element rule (canonical
                // text); another set is searched element by element.
                if constexpr (std::same_as<typename T::hasher, ValueHash<Element>>) {
                    table->m_setContains = [](const void* set, const void* element) {
                        return cast(set).contains(*static_cast<const Element*>(element));
                    };
                }
            }
        } else if constexpr (std::same_as<T, std::string> || IsMap<T>::value) {
            // Collections of characters or of key-value pairs: no value that
            // travels is of their element type.
            table->m_isCollection = true;
        }

        if constexpr (IsOptional<T>::value) {
            using Wrapped = typename IsOptional<T>::Wrapped;
            table->m_wrappedType = [] { return &ValueType::of<Wrapped>(); };
            table->m_unwrap = [](const DynamicValue& self) -> std::optional<DynamicValue> {
                const T& optional = cast(self.m_value.get());
                if (!optional)
                    return std::nullopt;
                return DynamicValue::aliasing(self, ValueType::of<Wrapped>(), &*optional);
            };
            table->m_wrapSome = [](const DynamicValue& wrapped) {
                const Wrapped* value = wrapped.getIf<Wrapped>();
                if (!value)
                    failPrecondition("an optional wraps a value of another type");
                return DynamicValue::make<T>(T(*value));
            };
            table->m_makeNone = [] { return DynamicValue::make<T>(T()); };
        }

        if constexpr (Condition<T>)
            table->m_condition
                = [](const void* value) { return static_cast<const FilteringCondition*>(&cast(value)); };

        table->m_description = [](const void* value) { return describeValue(cast(value)); };
        table->m_debugDescription = [](const void* value) { return debugDescribeValue(cast(value)); };
        return table;
    }
};

} // namespace detail

template<typename T> const ValueType& ValueType::of()
{
    return detail::ValueTypeBuilder<std::remove_cvref_t<T>>::get();
}

} // namespace IPCCore
