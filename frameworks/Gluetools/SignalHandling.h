#pragma once

// Signal helpers of the store's programs.
//
// QVXIgnoreSigpipeSignal() makes the whole process ignore SIGPIPE, so that
// writing to a socket or pipe whose reader is gone fails with EPIPE instead
// of ending the process. Call it once at start-up, before threads that write
// to sockets exist; it is process-wide and lasts until the process ends.
//
//     Gluetools::QVXIgnoreSigpipeSignal();

namespace Gluetools {

// Never fails in practice; a failure of the underlying sigaction is a bug
// (an invalid signal number) and aborts.
void QVXIgnoreSigpipeSignal();

} // namespace Gluetools
