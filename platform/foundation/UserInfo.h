#pragma once

// UserInfo: the string-keyed table of extra facts that an `Error` carries,
// and UserInfoValue, the closed set of values it may hold.
//
// The set is closed on purpose: an error's user info has to cross a
// connection, so it holds only values with a defined wire form (text, 64-bit
// integers, doubles, booleans, bytes, dates, URLs, lists, maps and nested
// errors), never arbitrary objects. Values are immutable once stored and may
// be shared between threads.
//
//     UserInfo info{{std::string(NSLocalizedDescriptionKey), "Disk full"},
//                   {"retries", 3}};
//     if (auto* count = info.at("retries").getIf<std::int64_t>()) ...

#include "platform/foundation/Data.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/URL.h"

#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::foundation {

class Error;
class UserInfoValue;

// Errors are immutable and shared: one error object may sit in several user
// infos, lists of underlying errors and exception pointers at once.
using ErrorPointer = std::shared_ptr<const Error>;

// Ordered by key, with look-up by `std::string_view`.
using UserInfo = std::map<std::string, UserInfoValue, std::less<>>;

class UserInfoValue {
public:
    using List = std::vector<UserInfoValue>;
    using Map = UserInfo;
    using Storage = std::variant<std::string, std::int64_t, double, bool, Data, Date, URL, List, Map, ErrorPointer>;

    UserInfoValue(std::string text)
        : m_storage(std::move(text))
    {
    }
    UserInfoValue(std::string_view text)
        : m_storage(std::string(text))
    {
    }
    UserInfoValue(const char* text)
        : m_storage(std::string(text))
    {
    }
    // Every integer type but `bool` is stored as a 64-bit signed integer.
    template<std::integral Integer>
        requires(!std::same_as<Integer, bool>)
    UserInfoValue(Integer value)
        : m_storage(static_cast<std::int64_t>(value))
    {
    }
    UserInfoValue(double value)
        : m_storage(value)
    {
    }
    template<std::same_as<bool> Bool>
    UserInfoValue(Bool value)
        : m_storage(static_cast<bool>(value))
    {
    }
    UserInfoValue(Data bytes)
        : m_storage(std::move(bytes))
    {
    }
    UserInfoValue(Date date)
        : m_storage(date)
    {
    }
    UserInfoValue(URL url)
        : m_storage(std::move(url))
    {
    }
    UserInfoValue(List list)
        : m_storage(std::move(list))
    {
    }
    UserInfoValue(Map map)
        : m_storage(std::move(map))
    {
    }
    // A null error pointer is a bug in the caller; it is refused at once.
    UserInfoValue(ErrorPointer error);

    const Storage& storage() const { return m_storage; }

    template<typename T>
    bool is() const
    {
        return std::holds_alternative<T>(m_storage);
    }
    // The stored value when it is a `T`, else null.
    template<typename T>
    const T* getIf() const
    {
        return std::get_if<T>(&m_storage);
    }

    // The platform's textual rendering: texts bare, lists "(a, b)", maps
    // "{k = v; ...}", errors by their debug description.
    std::string description() const;

    // Errors compare by domain, code and presented user info; every other
    // value by its contents.
    friend bool operator==(const UserInfoValue&, const UserInfoValue&);

private:
    Storage m_storage;
};

// Text of a whole table in the same rendering as `UserInfoValue::description`.
std::string describe(const UserInfo&);

} // namespace platform::foundation
