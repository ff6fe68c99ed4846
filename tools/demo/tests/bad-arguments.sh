#!/usr/bin/env bash
# usage: bad-arguments.sh BRIVEL_DEMO
# Each bad command line ends the demo at once with status 2 and one line that
# says what is wrong; none starts the demo or ends it with a signal.
set -u
demo=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
touch "$scratch/a-file"
long=$(printf 'x%.0s' $(seq 101))
failures=0

expect() {
    local says=$1
    shift
    local status
    timeout 20 "$demo" "$@" >"$scratch/out" 2>"$scratch/err" </dev/null
    status=$?
    if [ "$status" -ne 2 ] || ! grep -q -- "$says" "$scratch/err" || [ "$(wc -l <"$scratch/err")" -ne 1 ]; then
        echo "FAIL: brivel-demo $(printf '%q ' "$@" | cut -c1-80): status $status, said:"
        cat "$scratch/err" "$scratch/out" | head -5
        failures=$((failures + 1))
    fi
}

expect 'the query is empty' --query ''
expect 'usage:' --no-such-option
expect 'usage:' --query
expect 'usage:' --out
expect 'usage:' photo
expect 'at most 100' --query "$long"
expect 'cannot write pictures to /proc/no-such-folder' --out /proc/no-such-folder
expect 'cannot write pictures to' --out "$scratch/a-file"
expect 'cannot write pictures to' --out "$scratch/a-file/below"

[ "$failures" -eq 0 ] && echo "all bad command lines refused"
exit $((failures > 0))
