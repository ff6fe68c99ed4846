#!/usr/bin/env bash
# usage: check-run-folder.sh
# Each run's folder (run-folder.sh) is new and its own: runs that begin in
# the same second get one each, an earlier run's folder and files are left
# as they were, and an output folder that cannot take one gets none.
set -u
source "$(dirname "$0")/run-folder.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Every run begins in the same second.
mkdir "$scratch/bin"
printf '#!/bin/sh\necho 2024-05-17_14-03-09\n' >"$scratch/bin/date"
chmod +x "$scratch/bin/date"
PATH=$scratch/bin:$PATH
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

out=$scratch/out
mkdir "$out"
made=()
for _ in 1 2 3; do
    make_run_folder "$out" || fail "no folder for a run in $out"
    made+=("$run_folder")
    echo "a file of that run" >"$run_folder/program.log"
done
expected=("$out/2024-05-17_14-03-09" "$out/2024-05-17_14-03-09_2" "$out/2024-05-17_14-03-09_3")
[ "${made[*]}" = "${expected[*]}" ] || fail "the runs' folders are ${made[*]}, not ${expected[*]}"
for folder in "${expected[@]}"; do
    [ "$(cat "$folder/program.log")" = "a file of that run" ] || fail "$folder/program.log was changed"
done

# A run whose command began earlier (tools/run.sh builds first) is named
# after that moment; a value in another form makes no path of its own.
made=()
for began in 2024-05-17_13-55-00 2024-05-17_13-55-00; do
    BRIVEL_RUN_BEGAN=$began make_run_folder "$out" || fail "no folder for a run that began at $began"
    made+=("$run_folder")
done
expected=("$out/2024-05-17_13-55-00" "$out/2024-05-17_13-55-00_2")
[ "${made[*]}" = "${expected[*]}" ] || fail "the runs' folders are ${made[*]}, not ${expected[*]}"
for began in ../escaped "a b" 2024-05-17_13-55-00/x 2024-05-17_13-55-00-and-more-digits; do
    run_folder=x
    if BRIVEL_RUN_BEGAN=$began make_run_folder "$out"; then
        fail "a folder for a run that began at '$began': $run_folder"
    fi
    [ -z "$run_folder" ] || fail "run_folder is $run_folder after '$began'"
done
[ ! -e "$scratch/escaped" ] || fail "it made $scratch/escaped"

touch "$scratch/a-file"
for bad in "$scratch/missing" "$scratch/a-file"; do
    run_folder=x
    if make_run_folder "$bad"; then
        fail "a folder for a run in $bad: $run_folder"
    fi
    [ -z "$run_folder" ] || fail "run_folder is $run_folder after a failure"
done
[ ! -e "$scratch/missing" ] || fail "it made $scratch/missing"

[ "$failures" -eq 0 ] && echo "each run got a new folder of its own"
exit $((failures > 0))
