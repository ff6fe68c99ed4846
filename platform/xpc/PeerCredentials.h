#pragma once

// PeerCredentials: who is on the other end of a connection, as the kernel
// recorded it when the socket was connected (`SO_PEERCRED`); the
// foundation's type (platform/foundation/PeerCredentials.h), under the
// transport's name.
//
// The process identifier names the process at connection time; a process
// that has exited since may have had its identifier reused.

#include "platform/foundation/PeerCredentials.h"

namespace platform::xpc {

using platform::foundation::PeerCredentials;

} // namespace platform::xpc
