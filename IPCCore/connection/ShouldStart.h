#pragma once

// ShouldStart: whether a client or server begins its work as soon as it is
// created, or waits for an explicit `start()`.
//
//     auto server = IPCServer::create(IPCServer::ConnectionInfo::local(), ShouldStart::yes, {}, logger);

namespace IPCCore {

enum class ShouldStart : bool {
    no = false,
    yes = true,
};

} // namespace IPCCore
