#!/bin/sh
# Builds the AnyCodable and filter decoding fuzzer with clang (libFuzzer,
# AddressSanitizer, UndefinedBehaviorSanitizer) in its own build directory
# and runs it for a bounded time on the committed seed corpus.
#
#   IPCCore/model/fuzz/run.sh [seconds]      (default 60)
#
# BRIVEL_WERROR=ON (tools/test.sh sets it) builds with warnings as errors.
#
# Exits non-zero when the fuzzer finds a crash, a sanitizer report or a leak;
# the reproducer is left in the build directory's fuzz/artifacts/. The build's
# and the fuzzer's output go to logs there and are printed in full only when
# they fail; a passing run prints one line.
set -eu

seconds=${1:-60}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build/fuzz-model}

cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
    -DBRIVEL_LINKER=lld -DCMAKE_UNITY_BUILD=ON \
    -DBRIVEL_SANITIZE=address,undefined \
    -DBRIVEL_WITH_GUI=OFF -DBRIVEL_WITH_BENCH=OFF -DBRIVEL_WERROR="${BRIVEL_WERROR:-OFF}" >/dev/null
work="$build/fuzz"
mkdir -p "$work/corpus" "$work/artifacts"

if ! cmake --build "$build" --target IPCCoreModelFuzzer -j"${FUZZ_JOBS:-4}" >"$work/build.log" 2>&1; then
    cat "$work/build.log" >&2
    exit 1
fi

# The seeds stay untouched; new inputs go to a scratch corpus.
if ! "$build/IPCCore/model/fuzz/IPCCoreModelFuzzer" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
    -artifact_prefix="$work/artifacts/" \
    "$work/corpus" "$here/corpus" >"$work/fuzz.log" 2>&1; then
    cat "$work/fuzz.log" >&2
    echo "fuzzing failed; the reproducer is in $work/artifacts/" >&2
    exit 1
fi
echo "fuzzing passed: $(grep '^Done' "$work/fuzz.log" || tail -n 1 "$work/fuzz.log")"
