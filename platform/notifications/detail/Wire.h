// How a notification travels on the bus: one broadcast signal per post.
//
// Arguments, in order: name (s), whether an object is present (b), the object
// or "" (s), user info (a{sv}) whose variants hold a string (s) or a boolean (b).
#pragma once

#include "platform/notifications/Notification.h"

namespace sdbus {
class Message;
} // namespace sdbus

namespace platform::notifications::detail {

inline constexpr char kObjectPath[] = "/org/brivel/DistributedNotificationCenter";
inline constexpr char kInterfaceName[] = "org.brivel.DistributedNotificationCenter";
inline constexpr char kSignalName[] = "Notification";

// Both work on the message directly rather than through sdbus::Variant, whose
// coding goes through a library-wide static that the process destroys at exit
// while the default centre's thread may still be reading.
void encode(sdbus::Message& message, Notification const& notification);
// Throws sdbus::Error for arguments of the wrong type and std::invalid_argument
// for what the types allow but a notification cannot be.
Notification decode(sdbus::Message& message);

} // namespace platform::notifications::detail
