#!/bin/sh
# Builds the AnyCodable and filter decoding fuzzer with clang (libFuzzer,
# AddressSanitizer, UndefinedBehaviorSanitizer) in its own build directory
# and runs it for a bounded time on the committed seed corpus.
#
#   IPCCore/model/fuzz/run.sh [seconds]      (default 60)
#
# Exits non-zero when the fuzzer finds a crash, a sanitizer report or a leak;
# the reproducer is left in the build directory's fuzz/artifacts/.
set -eu

seconds=${1:-60}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build/fuzz-model}

cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" \
    -DBRIVEL_SANITIZE=address,undefined \
    -DBRIVEL_WITH_GUI=OFF -DBRIVEL_WITH_BENCH=OFF >/dev/null
cmake --build "$build" --target IPCCoreModelFuzzer -j"${FUZZ_JOBS:-4}"

# The seeds stay untouched; new inputs go to a scratch corpus.
work="$build/fuzz"
mkdir -p "$work/corpus" "$work/artifacts"
"$build/IPCCore/model/fuzz/IPCCoreModelFuzzer" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
    -artifact_prefix="$work/artifacts/" \
    "$work/corpus" "$here/corpus"
