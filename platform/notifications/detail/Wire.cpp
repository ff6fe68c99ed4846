/*
 * Writes a notification into a bus message and reads one back in the argument order Wire.h gives.
 * decode mirrors encode, but it takes messages from any sender, so it checks each shape before
 * building the notification.
 */
#include "platform/notifications/detail/Wire.h"

#include <sdbus-c++/sdbus-c++.h>

#include <stdexcept>

namespace platform::notifications::detail {

void encode(sdbus::Message& message, Notification const& notification)
{
    // An absent object is sent as false plus an empty string. This keeps the signature fixed and
    // keeps nullopt apart from an empty object.
    message << notification.name << notification.object.has_value()
            << notification.object.value_or(std::string());
    message.openContainer("{sv}");
    for (auto const& [key, value] : notification.userInfo) {
        message.openDictEntry("sv");
        message << key;
        if (auto const* text = std::get_if<std::string>(&value)) {
            message.openVariant("s");
            message << *text;
        } else {
            message.openVariant("b");
            message << std::get<bool>(value);
        }
        message.closeVariant();
        message.closeDictEntry();
    }
    message.closeContainer();
}

Notification decode(sdbus::Message& message)
{
    Notification notification;
    bool hasObject = false;
    std::string object;
    message >> notification.name >> hasObject >> object;
    // A signal that ends after the name fails this check and is refused before any user info is
    // read.
    if (!message || !message.enterContainer("{sv}"))
        throw std::invalid_argument("missing arguments");
    if (hasObject)
        notification.object = std::move(object);
    while (message.enterDictEntry("sv")) {
        std::string key;
        message >> key;
        std::string type;
        std::string contents;
        // contents is the variant's inner signature. A variant holding an int32, for example,
        // gives "i" and is refused.
        message.peekType(type, contents);
        if (contents == "s") {
            std::string text;
            message.enterVariant("s");
            message >> text;
            // emplace keeps the first of two entries with the same key and drops any later one.
            notification.userInfo.emplace(std::move(key), std::move(text));
        } else if (contents == "b") {
            bool flag = false;
            message.enterVariant("b");
            message >> flag;
            notification.userInfo.emplace(std::move(key), flag);
        } else {
            throw std::invalid_argument("user info value \"" + key + "\" is neither text nor a boolean");
        }
        message.exitVariant();
        message.exitDictEntry();
    }
    message.clearFlags();
    message.exitContainer();
    return notification;
}

} // namespace platform::notifications::detail
