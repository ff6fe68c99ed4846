#pragma once

// sharedIPCClient: the program's one IPC client, through which every search
// reaches the store's shared service "com.brivel.shared-service".
//
// Made on first call, safely when threads race there, and never released:
// every call returns the same client. It logs through the sub-logger
// "search-extension" of the IPC library's root logger (system name
// "IPCCore.search-extension", the root's destinations), is created with the
// search domain's descriptor and started by its creation (the program never
// starts it again), and waits up to 60 s for the connection and 60 s for
// each request; `BRIVEL_REQUEST_TIMEOUT` in the environment (seconds, a
// positive number) shortens or lengthens the wait for each request, for
// tests that need a search to time out. The start step makes it on the main
// thread before any search; searches read it from their own tasks.
//
//     auto applications = co_await sharedIPCClient()->perform(SearchApplicationsRequest { query });
//
// `makeSharedIPCClient` makes a client the same way for another service
// name; tests and benchmarks use it against a store service of their own.

#include "IPCCore/connection/client/IPCClient.h"

#include <memory>
#include <string>
#include <string_view>

namespace BrivelExtension {

inline constexpr std::string_view kSharedServiceName = "com.brivel.shared-service";
// Both time-outs of the shared client, in seconds.
inline constexpr double kSharedClientTimeout = 60.0;
inline constexpr std::string_view kRequestTimeoutVariable = "BRIVEL_REQUEST_TIMEOUT";

const std::shared_ptr<IPCCore::IPCClient>& sharedIPCClient();

// The shared client's configuration, as the environment is now.
IPCCore::IPCClientConfiguration sharedClientConfiguration();

// A new client made as the shared one is, for `machServiceName`; started.
std::shared_ptr<IPCCore::IPCClient> makeSharedIPCClient(std::string machServiceName);

} // namespace BrivelExtension
