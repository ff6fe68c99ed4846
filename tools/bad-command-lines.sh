#!/usr/bin/env bash
# usage: bad-command-lines.sh demo BRIVEL_DEMO
#        bad-command-lines.sh desktop DESKTOP_SH BUILD_DIR
# Each bad command line of the demo or of the real-desktop run ends it at
# once with status 2 and one line that says what is wrong; none starts
# anything or ends with a signal.
set -u
kind=$1
shift
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
touch "$scratch/a-file"
long=$(printf 'x%.0s' $(seq 101))
failures=0

# expect TEXT ARGUMENT...: the command, with the arguments given, says TEXT.
expect() {
    local says=$1
    shift
    local status
    timeout 20 "${command[@]}" "$@" >"$scratch/out" 2>"$scratch/err" </dev/null
    status=$?
    if [ "$status" -ne 2 ] || ! grep -q -- "$says" "$scratch/err" || [ "$(wc -l <"$scratch/err")" -ne 1 ]; then
        echo "FAIL: $kind $(printf '%q ' "$@" | cut -c1-80): status $status, said:"
        cat "$scratch/err" "$scratch/out" | head -5
        failures=$((failures + 1))
    fi
}

case "$kind" in
demo)
    command=("$1")
    expect 'the query is empty' --query ''
    expect 'usage:' --no-such-option
    expect 'usage:' --query
    expect 'usage:' --out
    expect 'usage:' photo
    expect 'at most 100' --query "$long"
    expect 'cannot write pictures to /proc/no-such-folder' --out /proc/no-such-folder
    expect 'cannot write pictures to' --out "$scratch/a-file"
    expect 'cannot write pictures to' --out "$scratch/a-file/below"
    ;;
desktop)
    command=("$1" "$2")
    expect 'the query is empty' --query ''
    expect 'unknown option --no-such-option' --no-such-option
    expect '--query needs a value' --query
    expect '--out needs a value' --query photo --out
    command=("$1" /no-such-build)
    expect 'no build folder /no-such-build' --query photo
    ;;
*)
    echo "usage: bad-command-lines.sh demo|desktop COMMAND..." >&2
    exit 2
    ;;
esac

[ "$failures" -eq 0 ] && echo "all bad command lines refused"
exit $((failures > 0))
