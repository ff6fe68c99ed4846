/*
 * Decides at compile time which C++ types get equality, ordering and hashing under the platform's
 * rules, and implements those operations plus text descriptions. The `Is*` traits recognise
 * optionals, vectors, hash and ordered sets and both map kinds. Each rule function recurses
 * through them to the element or mapped type. `isEqualValue`, `compareValues` and `hashValue`
 * static_assert the matching capability, so calling one on a type that lacks it fails to compile.
 * `describeValue` and `debugDescribeValue` call each other for nested values, so a string is bare
 * at the top level and quoted inside containers and optionals.
 */
#pragma once

// The platform's value semantics, as compile-time rules over C++ types:
// which types have equality, ordering and hashing, how values compare, hash
// and describe themselves. `ValueType::of<T>()` fills its table from here,
// and `IPCCore::Set` hashes and compares its elements with the same rules.
//
// Containers take their capabilities from their elements (an array is
// equatable when its elements are), strings compare by canonical
// equivalence, and only numbers, strings and dates are ordered.

#include "IPCCore/model/values/UnicodeText.h"

#include "platform/foundation/Date.h"
#include "platform/foundation/TypeName.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/UUID.h"

#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace IPCCore {

class FilteringCondition;

namespace detail {

// The primary templates answer false. The partial specialisations match the standard containers
// with any hasher, comparator or allocator, and expose the element, key or mapped type that the
// rules recurse into.
template<typename T> struct IsOptional : std::false_type {
};
template<typename T> struct IsOptional<std::optional<T>> : std::true_type {
    using Wrapped = T;
};

template<typename T> struct IsVector : std::false_type {
};
template<typename T, typename Allocator> struct IsVector<std::vector<T, Allocator>> : std::true_type {
    using Element = T;
};

template<typename T> struct IsHashSet : std::false_type {
};
template<typename T, typename Hash, typename Equal, typename Allocator>
struct IsHashSet<std::unordered_set<T, Hash, Equal, Allocator>> : std::true_type {
    using Element = T;
};

template<typename T> struct IsOrderedSet : std::false_type {
};
template<typename T, typename Compare, typename Allocator>
struct IsOrderedSet<std::set<T, Compare, Allocator>> : std::true_type {
    using Element = T;
};

template<typename T> struct IsMap : std::false_type {
};
// Both std::map and std::unordered_map count as maps, so every rule below treats them alike.
template<typename K, typename V, typename C, typename A> struct IsMap<std::map<K, V, C, A>> : std::true_type {
    using Key = K;
    using Mapped = V;
};
template<typename K, typename V, typename H, typename E, typename A>
struct IsMap<std::unordered_map<K, V, H, E, A>> : std::true_type {
    using Key = K;
    using Mapped = V;
};

// bool is arithmetic but is excluded here, which keeps it out of the ordered types.
template<typename T>
concept Number = std::is_arithmetic_v<T> && !std::same_as<T, bool>;

// Filtering conditions are classes derived from FilteringCondition. The rules below deny them
// equality, order and hashing even if they define operator== or a std::hash.
template<typename T>
concept Condition = std::is_class_v<T> && std::is_base_of_v<FilteringCondition, T>;

// Optionals and vectors take equality from their element, maps only from the mapped type (keys are
// matched by the map's own lookup), and sets always have it. For example,
// std::vector<std::optional<int>> reduces to int, which is equality_comparable, so the result is
// true. Conditions are tested before the fallback so that any operator== they have is ignored.
template<typename T> constexpr bool hasEquality()
{
    if constexpr (IsOptional<T>::value)
        return hasEquality<typename IsOptional<T>::Wrapped>();
    else if constexpr (IsVector<T>::value)
        return hasEquality<typename IsVector<T>::Element>();
    else if constexpr (IsHashSet<T>::value || IsOrderedSet<T>::value)
        return true;
    else if constexpr (IsMap<T>::value)
        return hasEquality<typename IsMap<T>::Mapped>();
    else if constexpr (Condition<T>)
        return false;
    else
        return std::equality_comparable<T>;
}

// Only numbers (not bool), std::string and Date are ordered. bool, URL, UUID, every container and
// conditions are refused explicitly even where std::totally_ordered would hold, as for
// std::vector<int>. Any other type falls back to that concept.
template<typename T> constexpr bool isOrdered()
{
    if constexpr (Number<T> || std::same_as<T, std::string> || std::same_as<T, platform::foundation::Date>)
        return true;
    else if constexpr (
        std::same_as<T,
            bool> || std::same_as<T, platform::foundation::URL> || std::same_as<T, platform::foundation::UUID> || IsOptional<T>::value
        || IsVector<T>::value || IsHashSet<T>::value || IsOrderedSet<T>::value || IsMap<T>::value
        || Condition<T>)
        return false;
    else
        return std::totally_ordered<T>;
}

// Unlike ordering, bool and every other arithmetic type count here, as do URL and UUID. Other
// types need both equality under these rules and a std::hash callable whose result converts to
// size_t.
template<typename T> constexpr bool isHashable()
{
    if constexpr (
        std::is_arithmetic_v<
            T> || std::same_as<T, std::string> || std::same_as<T, platform::foundation::Date> || std::same_as<T, platform::foundation::URL> || std::same_as<T, platform::foundation::UUID>)
        return true;
    else if constexpr (IsOptional<T>::value)
        return isHashable<typename IsOptional<T>::Wrapped>();
    else if constexpr (IsVector<T>::value)
        return isHashable<typename IsVector<T>::Element>();
    else if constexpr (IsHashSet<T>::value || IsOrderedSet<T>::value)
        return true;
    else if constexpr (IsMap<T>::value)
        return isHashable<typename IsMap<T>::Mapped>();
    else if constexpr (Condition<T>)
        return false;
    else
        return hasEquality<T>() && requires(const T& value)
        {
            {
                std::hash<T>()(value)
                } -> std::convertible_to<std::size_t>;
        };
}

// Mixes value into seed with unsigned arithmetic that wraps around. With seed 0 both shifts
// vanish, so combineHash(0, 5) is just 5 plus the constant. A non-zero seed also adds its shifted
// copies before the xor, so combineHash(a, b) and combineHash(b, a) generally differ.
inline std::size_t combineHash(std::size_t seed, std::size_t value)
{
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// Declared ahead because setsEqual calls it, and isEqualValue calls setsEqual back for set types.
template<typename T> bool isEqualValue(const T& left, const T& right);

// Compares two sets with the element rule instead of the containers' hasher or comparator. The
// sizes must match, and every left element needs some right element that isEqualValue accepts. The
// nested scan costs size-squared comparisons. Example: a set holding composed "é" and one holding
// e plus a combining accent both have size 1, and the single pair matches canonically, so the
// result is true.
template<typename Set> bool setsEqual(const Set& left, const Set& right)
{
    if (left.size() != right.size())
        return false;
    for (const auto& element : left) {
        bool found = false;
        for (const auto& candidate : right) {
            if (isEqualValue(element, candidate)) {
                found = true;
                break;
            }
        }
        if (!found)
            return false;
    }
    return true;
}

template<typename T> bool isEqualValue(const T& left, const T& right)
{
    static_assert(hasEquality<T>());
    // Strings come first, so texts that differ in bytes but are canonically equivalent are equal.
    if constexpr (std::same_as<T, std::string>) {
        return canonicallyEqual(left, right);
    } else if constexpr (IsOptional<T>::value) {
        // Two empty optionals are equal and one empty optional is unequal to a present one;
        // otherwise the wrapped values decide.
        if (left.has_value() != right.has_value())
            return false;
        return !left.has_value() || isEqualValue(*left, *right);
    } else if constexpr (IsVector<T>::value) {
        // Vectors compare element by element in position order after a size check, so the same
        // elements in another order are unequal.
        if (left.size() != right.size())
            return false;
        for (std::size_t i = 0; i < left.size(); ++i) {
            if (!isEqualValue(left[i], right[i]))
                return false;
        }
        return true;
    } else if constexpr (IsHashSet<T>::value || IsOrderedSet<T>::value) {
        // The containers' own comparison uses their hasher or order, which
        // for texts is byte-wise; canonical equivalence needs the element rule.
        return setsEqual(left, right);
    } else if constexpr (IsMap<T>::value) {
        // The size check lets the loop run in one direction only. If every left key is found in
        // right with an equal mapped value and the counts match, right has no extra keys.
        if (left.size() != right.size())
            return false;
        for (const auto& [key, value] : left) {
            auto other = right.find(key);
            if (other == right.end() || !isEqualValue(value, other->second))
                return false;
        }
        return true;
    } else {
        // Plain operator== applies here, so a double NaN is unequal even to itself, as
        // DynamicValueTests expects.
        return left == right;
    }
}

// Strings use canonical order. Other types go through std::compare_partial_order_fallback, which
// uses <=> when available and otherwise == and <. It yields unordered for a NaN operand.
template<typename T> std::partial_ordering compareValues(const T& left, const T& right)
{
    static_assert(isOrdered<T>());
    if constexpr (std::same_as<T, std::string>)
        return canonicalOrder(left, right);
    else
        return std::compare_partial_order_fallback(left, right);
}

template<typename T> std::size_t hashValue(const T& value)
{
    static_assert(isHashable<T>());
    // Text hashing has to agree with canonical equality; DynamicValueTests checks that the
    // composed and decomposed forms hash alike.
    if constexpr (std::same_as<T, std::string>) {
        return canonicalHash(value);
    } else if constexpr (std::same_as<T, platform::foundation::Date>) {
        // A date hashes its seconds since the reference date as a double.
        return std::hash<double>()(value.timeIntervalSinceReferenceDate());
    } else if constexpr (IsOptional<T>::value) {
        // An empty optional hashes to 0, while a present one mixes the wrapped hash into seed 1,
        // so a present value does not simply reuse its wrapped hash.
        return value ? combineHash(1, hashValue(*value)) : 0;
    } else if constexpr (IsVector<T>::value) {
        // The seed starts at the size and then folds in each element in order. Because combineHash
        // is order-sensitive, [1, 2] and [2, 1] generally hash differently, which matches the
        // positional equality above.
        std::size_t seed = value.size();
        for (const auto& element : value)
            seed = combineHash(seed, hashValue(element));
        return seed;
    } else if constexpr (IsHashSet<T>::value || IsOrderedSet<T>::value) {
        // Independent of the iteration order, which differs between equal sets.
        std::size_t sum = value.size();
        // Each element hash is multiplied by a constant and added. Addition commutes, so any
        // iteration order gives the same result; for {a, b} it is 2 + (h(a) + h(b)) * constant,
        // wrapping.
        for (const auto& element : value)
            sum += hashValue(element) * 0x9e3779b97f4a7c15ULL;
        return sum;
    } else if constexpr (IsMap<T>::value) {
        // This is also order-independent: each key and mapped pair is combined on its own, and the
        // pair hashes are summed, since unordered_map iteration order can differ between equal
        // maps.
        std::size_t sum = value.size();
        for (const auto& [key, mapped] : value)
            sum += combineHash(hashValue(key), hashValue(mapped));
        return sum;
    } else {
        // Any remaining type uses the std::hash that isHashable required of it.
        return std::hash<T>()(value);
    }
}

// Hasher and equality of `IPCCore::Set`.
template<typename T> struct ValueHash {
    // ValueHash and ValueEqual route Set through the element rules above, so two values that
    // isEqualValue accepts, such as canonically equivalent texts, count as one element.
    std::size_t operator()(const T& value) const { return hashValue(value); }
};

template<typename T> struct ValueEqual {
    bool operator()(const T& left, const T& right) const { return isEqualValue(left, right); }
};

// Descriptions, in the platform's rendering: texts bare (quoted in debug
// form), arrays "[1, 2]", optionals "Optional(5)" or "nil".

std::string describeFloat(float value);
// These are defined elsewhere. Per DynamicValueTests, doubles keep a fractional part (2.0 prints
// as "2.0") and floats print short (0.1f prints as "0.1").
std::string describeDouble(double value);
std::string describeDate(platform::foundation::Date value);
// Produces the debug form of a text: DynamicValueTests expects a"b to come back surrounded by
// quotes, with the inner quote escaped.
std::string quotedText(std::string_view text);
std::string demangledName(const std::type_info&);

// Matches any type with a description() member convertible to std::string. describeValue uses that
// member for any type its own branches do not cover, such as AnyCodable.
template<typename T>
concept HasDescription = requires(const T& value)
{
    {
        value.description()
        } -> std::convertible_to<std::string>;
};

// Matches any type with a debugDescription() member. debugDescribeValue prefers that member over
// describeValue for non-text types.
template<typename T>
concept HasDebugDescription = requires(const T& value)
{
    {
        value.debugDescription()
        } -> std::convertible_to<std::string>;
};

// Declared ahead because describeValue renders optional contents and container elements through
// it, while it falls back to describeValue.
template<typename T> std::string debugDescribeValue(const T& value);

// Whether T has a wire name. `Named<T>` holds for every type (the primary
// `TypeName<T>` fails only when used), so generic code that must not fail
// for unnamed types asks here: a type declares its name, is a built-in
// named by the foundation layer, or is a container of such types, or says
// it travels in `AnyCodable` (which requires a name).
template<typename T> constexpr bool hasWireName()
{
    using namespace platform::foundation;
    // Explicit declarations and AnyCodable support are checked first. Next come arithmetic types
    // other than the character types and long double, plus the foundation built-ins. Containers
    // are named only when every element, key and mapped type is named, so a map whose mapped type
    // has no name fails.
    if constexpr (HasTypeNameConstant<T> || HasTypeNameFunction<T>)
        return true;
    else if constexpr (requires { requires T::isAnyCodableSupport; })
        return true;
    else if constexpr (
        (std::is_arithmetic_v<
             T> && !std::same_as<T, char> && !std::same_as<T, wchar_t> && !std::same_as<T, char8_t> && !std::same_as<T, char16_t> && !std::same_as<T, char32_t> && !std::same_as<T, long double>)
        || std::same_as<T,
            std::string> || std::same_as<T, Date> || std::same_as<T, URL> || std::same_as<T, UUID>)
        return true;
    else if constexpr (IsOptional<T>::value)
        return hasWireName<typename IsOptional<T>::Wrapped>();
    else if constexpr (IsVector<T>::value)
        return hasWireName<typename IsVector<T>::Element>();
    else if constexpr (IsHashSet<T>::value)
        return hasWireName<typename IsHashSet<T>::Element>();
    else if constexpr (IsOrderedSet<T>::value)
        return hasWireName<typename IsOrderedSet<T>::Element>();
    else if constexpr (IsMap<T>::value)
        return hasWireName<typename IsMap<T>::Key>() && hasWireName<typename IsMap<T>::Mapped>();
    else
        return false;
}

// Prefers the short wire-derived name, such as "Set<String>" in DynamicValueTests. Otherwise it
// uses the demangled C++ name, which for an unnamed struct still contains its identifier.
template<typename T> std::string typeNameForDescription()
{
    if constexpr (hasWireName<T>())
        return platform::foundation::shortTypeName<T>();
    else
        return demangledName(typeid(T));
}

template<typename T> std::string describeValue(const T& value)
{
    // bool satisfies std::integral, so this branch must precede the integral one or true would
    // print as "1".
    if constexpr (std::same_as<T, bool>) {
        return value ? "true" : "false";
    } else if constexpr (std::same_as<T, float>) {
        return describeFloat(value);
    } else if constexpr (std::same_as<T, double>) {
        return describeDouble(value);
    } else if constexpr (std::integral<T>) {
        // All other integers, character types included, print as decimal numbers.
        return std::to_string(value);
    } else if constexpr (std::same_as<T, std::string>) {
        // Text is bare here; quotes appear only through debugDescribeValue, for example inside
        // containers.
        return value;
    } else if constexpr (std::same_as<T, platform::foundation::Date>) {
        return describeDate(value);
    } else if constexpr (std::same_as<T, platform::foundation::URL>) {
        return value.absoluteString();
    } else if constexpr (std::same_as<T, platform::foundation::UUID>) {
        return value.uuidString();
    } else if constexpr (IsOptional<T>::value) {
        // An optional renders its contents in debug form: Optional("x") for a text, Optional(5)
        // for a number, and nil when empty.
        return value ? "Optional(" + debugDescribeValue(*value) + ")" : "nil";
    } else if constexpr (IsVector<T>::value || IsHashSet<T>::value || IsOrderedSet<T>::value) {
        // Vectors and both set kinds share one bracketed list in iteration order, with elements in
        // debug form separated by ", ". Two texts give ["x", "y"], and an empty container gives
        // "[]".
        std::string text = "[";
        bool first = true;
        for (const auto& element : value) {
            text += first ? "" : ", ";
            text += debugDescribeValue(element);
            first = false;
        }
        return text + "]";
    } else if constexpr (IsMap<T>::value) {
        // An empty map renders as "[:]", which keeps it distinct from an empty array.
        if (value.empty())
            return "[:]";
        std::string text = "[";
        bool first = true;
        for (const auto& [key, mapped] : value) {
            text += first ? "" : ", ";
            text += debugDescribeValue(key) + ": " + debugDescribeValue(mapped);
            first = false;
        }
        return text + "]";
    } else if constexpr (HasDescription<T>) {
        return value.description();
    } else {
        // The last resort for types without a description: the type name followed by "()".
        return typeNameForDescription<T>() + "()";
    }
}

template<typename T> std::string debugDescribeValue(const T& value)
{
    // Strings are quoted and escaped; other types use their own debugDescription if they have one,
    // else the plain description.
    if constexpr (std::same_as<T, std::string>)
        return quotedText(value);
    else if constexpr (HasDebugDescription<T>)
        return value.debugDescription();
    else
        return describeValue(value);
}

} // namespace detail
} // namespace IPCCore
