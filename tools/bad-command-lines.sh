#!/usr/bin/env bash
# usage: bad-command-lines.sh demo BRIVEL_DEMO
#        bad-command-lines.sh desktop DESKTOP_SH BUILD_DIR
#        bad-command-lines.sh run RUN_SH
# Each bad command line of the demo, of the real-desktop run or of the main
# job's script ends it at once with status 2 and one line that says what is
# wrong; none starts anything or ends with a signal. The main job's script
# installs and builds nothing before it has read its options, and answers
# --help with its usage.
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
run)
    # Stand-ins for what installs packages or builds: each leaves a mark.
    mkdir "$scratch/bin"
    for tool in apt-get cmake dpkg-query sudo ninja; do
        printf '#!/bin/sh\ntouch "%s/started"\nexit 1\n' "$scratch" >"$scratch/bin/$tool"
        chmod +x "$scratch/bin/$tool"
    done
    export PATH="$scratch/bin:$PATH"
    command=("$1")
    expect 'the query is empty' --query ''
    expect 'unknown option --no-such-option' --no-such-option
    expect 'unknown option photo' photo
    expect '--query needs a value' --query
    expect '--out needs a value' --query photo --out
    expect 'cannot write pictures to' --out "$scratch/a-file"
    timeout 20 "$1" --help >"$scratch/out" 2>"$scratch/err" </dev/null
    status=$?
    if [ "$status" -ne 0 ] || ! grep -q '^usage: tools/run.sh' "$scratch/out" || [ -s "$scratch/err" ]; then
        echo "FAIL: run --help: status $status, said:"
        cat "$scratch/err" "$scratch/out" | head -5
        failures=$((failures + 1))
    fi
    if [ -e "$scratch/started" ]; then
        echo "FAIL: run installed or built before it had read its options"
        failures=$((failures + 1))
    fi
    ;;
*)
    echo "usage: bad-command-lines.sh demo|desktop|run COMMAND..." >&2
    exit 2
    ;;
esac

[ "$failures" -eq 0 ] && echo "all bad command lines refused"
exit $((failures > 0))
