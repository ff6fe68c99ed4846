#!/usr/bin/env bash
# usage: bench/run-all.sh <build tree> [benchmark option...]
#
# Runs every benchmark of a build tree (the list in <build tree>/bench/
# benchmarks.txt, which the `benchmarks` target builds) one after the other,
# each as bench/README.md says: on a session bus of its own
# (dbus-run-session), Qt's widgets offscreen, in the working directory, where
# each leaves the log of what its libraries logged. Every option goes to
# every benchmark. Each benchmark runs in folders of its own (HOME, XDG
# folders, TMPDIR), which it removes at its end (one killed outright leaves
# its $TMPDIR/brivel-bench-XXXXXX).
#
# Fails when a benchmark does: a case that reported an error (the benchmark
# then ends with status 1), a crash, and in a brief run (below) one that
# takes longer than 5 minutes, which has hung. Prints each one's time at the
# end.
#
# CI runs every case once, briefly, to see that it still runs (no figure is
# checked):
#     BRIVEL_BENCH_BRIEF=1 bench/run-all.sh build/release --benchmark_min_time=0.01 --benchmark_repetitions=1
set -uo pipefail
if (($# < 1)); then
    echo "usage: bench/run-all.sh <build tree> [benchmark option...]" >&2
    exit 2
fi
list=$1/bench/benchmarks.txt
shift
if [[ ! -s "$list" ]]; then
    echo "run-all: no benchmarks listed in $list: configure the tree with BRIVEL_WITH_BENCH=ON" >&2
    exit 2
fi

export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
limit=()
if [[ "${BRIVEL_BENCH_BRIEF:-}" == 1 ]]; then
    limit=(timeout --kill-after=10 300)
fi
failed=()
times=()
while IFS= read -r benchmark; do
    [[ -n "$benchmark" ]] || continue
    name=$(basename "$benchmark")
    if [[ ! -x "$benchmark" ]]; then
        echo "run-all: $benchmark is not built (cmake --build <tree> --target benchmarks)" >&2
        failed+=("$name (not built)")
        continue
    fi
    echo "==== $name"
    start=$SECONDS
    status=0
    dbus-run-session -- "${limit[@]}" "$benchmark" "$@" || status=$?
    times+=("$name $((SECONDS - start)) s")
    if ((status != 0)); then
        failed+=("$name (status $status)")
        if [[ -s "$name.log" ]]; then
            echo "---- the last lines its libraries logged ($name.log):"
            tail -n 40 "$name.log"
        fi
    fi
done <"$list"

echo "==== times"
printf '  %s\n' "${times[@]}"
if ((${#failed[@]} > 0)); then
    echo "run-all: failed: ${failed[*]}" >&2
    exit 1
fi
