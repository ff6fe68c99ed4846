#pragma once

// ProcessStatus: what the kernel tells of a running process by its
// identifier, read from /proc: its state, its parent, when it started, and
// whose rights it has.
//
// A process identifier names a process only until that process has ended
// and been reaped: the kernel then gives it to the next process it makes.
// The start time tells them apart: two reads that give the same identifier
// and start time describe one process.
//
// Safe from any thread; each call reads /proc anew.
//
//     if (auto status = processStatus(pid); status && !status->hasEnded())
//         ... // pid runs, started at status->startTime

#include <optional>

#include <sys/types.h>

namespace platform::foundation {

struct ProcessStatus {
    // As /proc/<pid>/stat gives it: 'R' running, 'S' and 'D' waiting,
    // 'T' and 't' stopped, 'Z' ended and not yet reaped, 'X' (or 'x') dead.
    char state = '?';
    pid_t parent = 0;
    // Clock ticks after the machine started.
    unsigned long long startTime = 0;

    // Whether it has ended, reaped or not: its identifier stays its own
    // until it is reaped, but nothing runs there any more.
    bool hasEnded() const noexcept { return state == 'Z' || state == 'X' || state == 'x'; }
};

// `pid`'s status; none when no process has that identifier (or it was
// reaped while being read), or /proc does not show it (another process
// namespace, a /proc mounted with hidepid).
std::optional<ProcessStatus> processStatus(pid_t pid);

// `pid`'s effective user as it is now, which a process that changed its user
// after it started no longer shares with its parent or with what it
// connected to before; none as for `processStatus`.
std::optional<uid_t> processEffectiveUser(pid_t pid);

} // namespace platform::foundation
