#!/usr/bin/env sh
# usage: check-demo.sh DEMO_SH BUILD_DIR PICTURES
# The demo as the tests run it: in a home and runtime folder of its own, so
# that a store service the user runs (or another test run) neither answers
# it nor stops it, and nothing lands in the user's home. Passes when the
# panel was shown with rows while typing and hidden once the focus left.
set -u
private=$(mktemp -d)
trap 'rm -rf "$private"' EXIT
mkdir -m 700 "$private/run"
export HOME="$private" XDG_RUNTIME_DIR="$private/run" XDG_CONFIG_HOME="$private/config" \
    XDG_STATE_HOME="$private/state" XDG_CACHE_HOME="$private/cache" XDG_DATA_HOME="$private/data"
out=$("$1" "$2" --out "$3") || { echo "$out"; exit 1; }
echo "$out"
echo "$out" | grep -q 'typed-photo.png (panel shown)' &&
    echo "$out" | grep -q '^row 1: ' &&
    echo "$out" | grep -q 'focus-lost.png (panel hidden)'
