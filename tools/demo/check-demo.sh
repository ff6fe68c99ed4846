#!/usr/bin/env sh
# usage: check-demo.sh DEMO_SH BUILD_DIR PICTURES
# The demo as the tests run it, into PICTURES (emptied first). Passes when
# the panel was shown with rows while typing and hidden once the focus left;
# the pictures and the program's log are in a new folder of the run's own in
# PICTURES, which the demo's last line names; what an earlier run left in
# PICTURES is as it was; and the demo's own folders are gone.
set -u
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
rm -rf "$3"
mkdir -p "$3/earlier"
# An earlier run's files, under the names this run writes.
for file in program.log 1-p.png earlier/program.log; do
    echo "an earlier run's $file" >"$3/$file"
done
out=$(TMPDIR=$scratch "$1" "$2" --out "$3") || { echo "$out"; exit 1; }
echo "$out"
left=$(ls -A "$scratch")
[ -z "$left" ] || { echo "FAIL: the demo left $left in its TMPDIR"; exit 1; }
for file in program.log 1-p.png earlier/program.log; do
    [ "$(cat "$3/$file")" = "an earlier run's $file" ] || { echo "FAIL: the demo changed $3/$file"; exit 1; }
done
run=$(echo "$out" | sed -n '$s/^this run.s pictures and the program.s log: //p')
case "$run" in
"$3"/[0-9]*) ;;
*) echo "FAIL: the last line names no folder of the run's own in $3"; exit 1 ;;
esac
[ -s "$run/program.log" ] || { echo "FAIL: no program.log in $run"; exit 1; }
# Every picture the demo took is in its folder, and nothing else is there.
pictures=$(echo "$out" | sed -n 's/^picture: \(.*\) (panel [a-z]*)$/\1/p')
[ -n "$pictures" ] || { echo "FAIL: no pictures"; exit 1; }
echo "$pictures" | while IFS= read -r picture; do
    [ "$(dirname "$picture")" = "$run" ] && [ -s "$picture" ] || { echo "FAIL: $picture is not in $run"; exit 1; }
done || exit 1
[ "$(ls -A "$run" | wc -l)" -eq "$(($(echo "$pictures" | wc -l) + 1))" ] ||
    { echo "FAIL: $run holds more than this run's pictures and log: $(ls -A "$run")"; exit 1; }
echo "$out" | grep -q 'typed-photo.png (panel shown)' &&
    echo "$out" | grep -q '^row 1: ' &&
    echo "$out" | grep -q 'focus-lost.png (panel hidden)'
