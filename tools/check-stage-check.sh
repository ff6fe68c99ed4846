#!/usr/bin/env bash
# usage: check-stage-check.sh STAGE_CHECK_SH
# The test stages' leftover check (tools/stage-check.sh) against stages that
# leave things in their own folders, and beside a program that writes to the
# home and /tmp meanwhile, as a developer's browser, editor or shell does:
# that fails a stage only where CI=true. The home and /tmp it looks at are
# scratch folders: other tests write to the real /tmp meanwhile.
set -u
check=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/shared-tmp" "$scratch/tree/build"
failures=0

HOME=$scratch/home
stage_check_tmp=$scratch/shared-tmp
root=$scratch/tree
# shellcheck source=stage-check.sh
. "$check"

# A program beside the stage: writes into the home and /tmp while it runs.
outside=""
beside() {
    outside=$(mktemp "$scratch/shared-tmp/brivel-stage-check-outside.XXXXXX")
    echo history >>"$scratch/home/.bash_history"
    "$@"
}

# case NAME CI EXPECTED_STATUS EXPECTED_LISTED COMMAND...: runs the stage
# COMMAND through the check with CI set to CI; EXPECTED_LISTED is a pattern
# that the listing must match, or "" for none.
case_() {
    local name=$1 ci=$2 expected=$3 listed=$4 status said
    shift 4
    said=$(CI=$ci leaves_nothing_behind "$@" 2>&1)
    status=$?
    [[ -z "$outside" ]] || rm -f "$outside"
    outside=""
    rm -f "$scratch/home/.bash_history"
    rm -f "$stage_check_tmp/left"
    if [[ "$status" != "$expected" ]]; then
        echo "FAIL: $name: status $status, expected $expected; it said:"
        printf '%s\n' "$said"
        failures=$((failures + 1))
    elif [[ -z "$listed" && -n "$said" ]] || [[ -n "$listed" && ! "$said" =~ $listed ]]; then
        echo "FAIL: $name: it said:"
        printf '%s\n' "$said"
        failures=$((failures + 1))
    fi
}

case_ "a clean stage passes" "" 0 "" true
case_ "a stage that writes into /tmp, on a desktop" "" 0 "" sh -c 'touch "$0/left"' "$stage_check_tmp"
case_ "a failing stage keeps its status" "" 3 "" sh -c 'exit 3'
case_ "a stage that writes into its home" "" 1 "left these behind:.*/home/left" sh -c 'touch "$HOME/left"'
case_ "a stage that writes into its XDG cache" "" 1 "/home/.cache/left" sh -c 'touch "$XDG_CACHE_HOME/left"'
case_ "others writing to the home and /tmp, on a desktop" "" 0 "" beside true
case_ "others writing to the home and /tmp, in CI" true 1 "\.bash_history.*brivel-stage-check-outside|brivel-stage-check-outside.*\.bash_history" beside true
case_ "a clean stage in CI" true 0 "" true
case_ "a stage that writes into /tmp, in CI" true 1 "shared-tmp/left" sh -c 'touch "$0/left"' "$stage_check_tmp"

if [[ -n "$(find "${TMPDIR:-/tmp}" -maxdepth 1 -name 'brivel-stage.*' -newer "$scratch" 2>/dev/null)" ]]; then
    echo "FAIL: a stage's own folder was left in /tmp"
    failures=$((failures + 1))
fi
exit $((failures > 0))
