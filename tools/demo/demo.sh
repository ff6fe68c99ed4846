#!/usr/bin/env bash
# usage: tools/demo/demo.sh BUILD_DIR [--query TEXT] [--out FOLDER]
# Runs the demo against the development store service on a session bus,
# starting a private bus when none runs, in a home and runtime folder of its
# own (so that a store service the user runs neither answers it nor is
# stopped by it, and nothing lands in the user's folders); stops what it
# started and removes that folder. The pictures and the program's log go to
# a new folder of the run's own in the output folder (tools/run-folder.sh),
# which the last line names.
set -euo pipefail
usage() {
    cat <<'EOF'
usage: tools/demo/demo.sh BUILD_DIR [--query TEXT] [--out FOLDER]

The program's start-up, search and panel on a simulated desktop, against the
development store service. BUILD_DIR is a build folder with brivel-demo and
store-service built (build/release after tools/run.sh). --out: where each
run makes a new folder of its own, named after the time it began, for the
pictures of each step (drawn when there is no display) and the program's
log (program.log); relative to the current folder (default: brivel-demo).
EOF
}
case "${1:-}" in
--help | -h) usage; exit 0 ;;
"") usage >&2; exit 2 ;;
esac
if [ ! -x "$1/tools/demo/brivel-demo" ] || [ ! -x "$1/tools/store-service/store-service" ]; then
    echo "demo: no brivel-demo and store-service in $1 (see --help)" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
shift

if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    # The private bus ends with the command it runs.
    exec dbus-run-session -- "$0" "$build" "$@"
fi

# The output folder: the last --out, else the default. The demo gets the
# run's own folder in it instead.
out=brivel-demo
arguments=()
while (($#)); do
    if [ "$1" = --out ] && (($# >= 2)); then
        out=$2
        shift 2
    else
        arguments+=("$1")
        shift
    fi
done
run_folder=""
if mkdir -p -- "$out" 2>/dev/null; then
    source "$(dirname "$0")/../run-folder.sh"
    make_run_folder "$(cd -- "$out" && pwd)" || run_folder=""
fi
# Else the demo is given the output folder, and says what is wrong with it.
arguments+=(--out "${run_folder:-$out}")

private=$(mktemp -d)
service=""
stop() {
    if [ -n "$service" ]; then
        kill "$service" 2>/dev/null || true
        wait "$service" 2>/dev/null || true
    fi
    rm -rf "$private"
    # Only when the run wrote nothing there: rmdir removes no file.
    [ -z "$run_folder" ] || rmdir -- "$run_folder" 2>/dev/null || true
}
trap stop EXIT
source "$(dirname "$0")/../private-home.sh"
use_private_home "$private"

log=$private/store-service.log
"$build/tools/store-service/store-service" >"$log" 2>&1 &
service=$!

for _ in $(seq 200); do
    grep -q '^ready' "$log" && break
    if ! kill -0 "$service" 2>/dev/null; then
        echo "demo: the store service did not start:" >&2
        cat "$log" >&2
        exit 1
    fi
    sleep 0.1
done
grep -q '^ready' "$log" || { echo "demo: the store service is not ready after 20 s" >&2; exit 1; }
echo "store service: running (pid $service), sample catalogue"

# The program logs to standard output as well; its lines go to a file, the
# demo's own (each starting with a letter) to the terminal.
if [ -n "$run_folder" ]; then
    program_log=$run_folder/program.log
    echo "the program's log: $program_log"
else
    program_log=/dev/null
fi
"$build/tools/demo/brivel-demo" "${arguments[@]}" | tee "$program_log" | grep --line-buffered -E '^[A-Za-z]'
[ -z "$run_folder" ] || echo "this run's pictures and the program's log: $run_folder"
