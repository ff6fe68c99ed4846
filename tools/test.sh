#!/usr/bin/env bash
# Installs dependencies, builds the sanitized test configuration and runs every
# test; fuzzes the IPC message decoders for a bounded time; then runs every
# suite that builds without the GUI again under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/setup-deps.sh

jobs=$(nproc)

cmake --preset asan >/dev/null
cmake --build build/asan -j "$jobs"
(
    cd build/asan
    export QT_QPA_PLATFORM=offscreen
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    dbus-run-session -- ctest --output-on-failure -j "$jobs"
)

FUZZ_JOBS=$jobs IPCCore/model/fuzz/run.sh "${FUZZ_SECONDS:-30}"

cmake --preset tsan >/dev/null
cmake --build build/tsan -j "$jobs"
(
    cd build/tsan
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/../../tools/tsan.supp"
    dbus-run-session -- ctest --output-on-failure -j "$jobs" -L 'logging|platform-|IPCCore|distributed-entities|frameworks|BrivelExtension|store-service'
)
