// Notification: one distributed notification as posted and as observers get it.
//
// A name, an optional object string (conventionally the poster's identity, such
// as a bundle identifier) and a user info whose values are text or booleans;
// those are the only kinds that cross processes.
//
//   Notification notification { "ipc-core.IPCServerDidStart", std::nullopt,
//                               { { "machServiceName", std::string("com.example.service") } } };
//   if (auto const* service = notification.string("machServiceName")) ...
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace platform::notifications {

using UserInfoValue = std::variant<std::string, bool>;
using UserInfo = std::map<std::string, UserInfoValue, std::less<>>;

struct Notification {
    std::string name;
    std::optional<std::string> object;
    UserInfo userInfo;

    // The user info's text or boolean under `key`; null when the key is absent
    // or holds the other kind. The pointer lives as long as the notification.
    std::string const* string(std::string_view key) const
    {
        auto entry = userInfo.find(key);
        return entry == userInfo.end() ? nullptr : std::get_if<std::string>(&entry->second);
    }
    std::optional<bool> boolean(std::string_view key) const
    {
        auto entry = userInfo.find(key);
        if (entry == userInfo.end())
            return std::nullopt;
        auto const* value = std::get_if<bool>(&entry->second);
        return value ? std::optional<bool>(*value) : std::nullopt;
    }

    bool operator==(Notification const&) const = default;
};

} // namespace platform::notifications
