#!/usr/bin/env bash
# Installs dependencies, builds the sanitized test configuration and runs every
# test; fuzzes the IPC message decoders for a bounded time; runs every suite
# that builds without the GUI again under ThreadSanitizer; then follows the
# README's installation into a scratch home (tools/install-check/check.sh),
# builds the release tree whole and runs every test again there, and runs
# each benchmark once, briefly (bench/run-all.sh). The test stages run with a
# HOME and XDG folders of their own and must leave nothing there (nor, where
# CI=true, in this machine's home or /tmp).
# Every build treats compiler warnings as errors (BRIVEL_WERROR). The
# release stages run in a copy of the source in build/test-release, whose own
# build/release they configure, install from and test: the developer's
# build/release, its cache, what it built and its install manifest, stay as
# they were.
#
# BRIVEL_REMOVE_PASSED_BUILDS=1 (CI sets it) removes each stage's build tree
# (the release stages' copy of the source with it) once its tests have
# passed, so that the disk holds one tree at a time. A failing stage keeps
# its tree for the post-mortem.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/setup-deps.sh

# The release stages copy the source files that git lists: a checkout it
# cannot list stops the run now, not half an hour in.
tools/copy-source.sh --list . >/dev/null

jobs=$(nproc)
# GCC collects its garbage whenever its heap has doubled, from 128 MB on, so
# that our large translation units go through several collections. Where
# each compiler may take 3 GB, it begins at 1 GB instead, which saves 4 to 9
# percent of the compile time and changes nothing it makes; each tree keeps
# the setting in its cache.
compiler_flags=""
memory_kb=$(awk '$1 == "MemTotal:" { print $2 }' /proc/meminfo)
if ((memory_kb / jobs >= 3 * 1024 * 1024)); then
    compiler_flags="--param=ggc-min-heapsize=1048576"
fi
remove_passed=${BRIVEL_REMOVE_PASSED_BUILDS:-0}

# Peak sizes of the build trees on a clean clone, in MB, with some room to
# spare; a tree built before counts as space already held.
asan_mb=3000
fuzz_mb=100
tsan_mb=500
release_mb=300
one_tree_mb=$((asan_mb > tsan_mb ? asan_mb : tsan_mb))
if [[ "$remove_passed" == 1 ]]; then
    needed_mb=$one_tree_mb
    hint=""
else
    needed_mb=$((asan_mb + fuzz_mb + tsan_mb + release_mb))
    hint=" (BRIVEL_REMOVE_PASSED_BUILDS=1 keeps one tree at a time: about $one_tree_mb MB)"
fi
mkdir -p build
# Not the developer's own build/release, which the script leaves alone; the
# release tree of its copy of the source counts.
built_kb=$(find build -mindepth 1 -maxdepth 1 ! -path build/release -exec du -sk {} + | awk '{ kb += $1 } END { print kb + 0 }')
built_mb=$((built_kb / 1024))
free_mb=$(df -Pm build | awk 'NR == 2 { print $4 }')
if ((free_mb + built_mb < needed_mb)); then
    echo "test.sh: $free_mb MB free for build/, but the sanitizer builds need about" \
        "$needed_mb MB at their peak$hint. Trying anyway; expect 'No space left on device'." >&2
fi

# stage NAME: says which stage begins, and how long the run has taken.
stage() {
    echo "==== test.sh: $1 ($((SECONDS / 60)) min $((SECONDS % 60)) s into the run)"
}

remove_tree() {
    if [[ "$remove_passed" == 1 ]]; then
        rm -rf "$1"
    fi
}

# The test stages leave nothing behind (tools/stage-check.sh).
root=$PWD
. tools/stage-check.sh

stage "AddressSanitizer build"
cmake --preset asan -DBRIVEL_WERROR=ON -DCMAKE_CXX_FLAGS="$compiler_flags" >/dev/null
cmake --build build/asan -j "$jobs"
stage "AddressSanitizer tests"
(
    cd build/asan
    export QT_QPA_PLATFORM=offscreen
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    leaves_nothing_behind dbus-run-session -- ctest --output-on-failure -j "$jobs"
)
remove_tree build/asan

stage "fuzzing the message decoders"
FUZZ_JOBS=$jobs BRIVEL_WERROR=ON IPCCore/model/fuzz/run.sh "${FUZZ_SECONDS:-30}"
remove_tree build/fuzz-model

stage "ThreadSanitizer build"
cmake --preset tsan -DBRIVEL_WERROR=ON -DCMAKE_CXX_FLAGS="$compiler_flags" >/dev/null
cmake --build build/tsan -j "$jobs"
stage "ThreadSanitizer tests"
(
    cd build/tsan
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/../../tools/tsan.supp"
    leaves_nothing_behind dbus-run-session -- ctest --output-on-failure -j "$jobs" -L 'logging|platform-|IPCCore|distributed-entities|frameworks|BrivelExtension|store-service'
)
remove_tree build/tsan

# The release stages work in a copy of the source as it stands, uncommitted
# changes included, so that the README's commands, which name build/release,
# run as written there without touching the developer's build/release. The
# copy replaces the previous run's but keeps its build tree, which then
# builds only what changed (tar keeps the files' times).
release_source=$root/build/test-release
release=$release_source/build/release
stage "the README's installation, in a copy of the source in $release_source"
mkdir -p "$release_source"
find "$release_source" -mindepth 1 -maxdepth 1 ! -name build -exec rm -rf {} +
tools/copy-source.sh . "$release_source"

# The README's installation, its commands as written there, on a release
# tree that turns warnings into errors.
(cd "$release_source" && cmake --preset release -DBRIVEL_WERROR=ON -DCMAKE_CXX_FLAGS="$compiler_flags" >/dev/null)
"$release_source/tools/install-check/check.sh"

# The whole suite once more in the release build that users build, without
# sanitizers: timing differs there, and some faults show only there.
stage "release build"
cmake --build "$release" -j "$jobs"
stage "release tests"
(
    cd "$release"
    export QT_QPA_PLATFORM=offscreen
    leaves_nothing_behind dbus-run-session -- ctest --output-on-failure -j "$jobs"
)

# Every benchmark, built and run once, briefly, so that one that no longer
# runs (a case that reports an error) fails here; no figure is checked. Each
# runs in folders of its own, and they too leave nothing behind; their logs go
# to a scratch folder in the build tree. What they print goes to a file
# first, as a CI's log often is one: a benchmark that opened its standard
# output anew would write over the lines before its own, which is then seen.
stage "benchmarks"
bench_logs=$(mktemp -d "$root/build/bench-logs.XXXXXX")
bench_status=0
(
    cd "$bench_logs"
    export BRIVEL_BENCH_BRIEF=1
    leaves_nothing_behind "$root/bench/run-all.sh" "$release" \
        --benchmark_min_time=0.01 --benchmark_repetitions=1 >run-all.out 2>&1
) || bench_status=$?
printed=$bench_logs/run-all.out
cat "$printed"
if [[ "$(head -c 5 "$printed")" != "==== " ]] || (($(tr -d '\0' <"$printed" | wc -c) != $(wc -c <"$printed"))); then
    echo "test.sh: a benchmark wrote over what was printed before it" >&2
    bench_status=1
fi
rm -rf "$bench_logs"
((bench_status == 0))
remove_tree "$release_source"
stage "done: every stage passed"
