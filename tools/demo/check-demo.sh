#!/usr/bin/env sh
# usage: check-demo.sh DEMO_SH BUILD_DIR PICTURES
# The demo as the tests run it. Passes when the panel was shown with rows
# while typing and hidden once the focus left, the program's log is beside
# the pictures, and the demo's own folders are gone.
set -u
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
rm -f "$3/program.log"
out=$(TMPDIR=$scratch "$1" "$2" --out "$3") || { echo "$out"; exit 1; }
echo "$out"
left=$(ls -A "$scratch")
[ -z "$left" ] || { echo "FAIL: the demo left $left in its TMPDIR"; exit 1; }
[ -s "$3/program.log" ] || { echo "FAIL: no program.log beside the pictures in $3"; exit 1; }
echo "$out" | grep -q 'typed-photo.png (panel shown)' &&
    echo "$out" | grep -q '^row 1: ' &&
    echo "$out" | grep -q 'focus-lost.png (panel hidden)'
