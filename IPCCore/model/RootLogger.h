#pragma once

// ipcCoreDefault: the IPC library's root logger, `Logger.ipcCoreDefault`.
//
// System name "IPCCore", destinations the framework's default list (console,
// then system log; the same two objects every reader of that list holds).
// Made once per process on first call, safely when threads race there, and
// never replaced: every call returns the same logger. It has no link to the
// module logger; replacing that one leaves this unchanged. Components of the
// library make their loggers as sub-loggers of it ("IPCCore.AnyCodable").
//
//     auto registryLogger = IPCCore::ipcCoreDefault()->subLogger("AnyCodable", {}, true);

#include "logging/Logger.h"

#include <memory>

namespace IPCCore {

std::shared_ptr<Tracewell::Logger> ipcCoreDefault();

} // namespace IPCCore
