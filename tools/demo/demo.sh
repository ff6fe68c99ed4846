#!/usr/bin/env bash
# usage: tools/demo/demo.sh BUILD_DIR [--query TEXT] [--out FOLDER]
# Runs the demo against the development store service on a session bus,
# starting a private bus when none runs; stops what it started.
set -euo pipefail
usage() {
    cat <<'EOF'
usage: tools/demo/demo.sh BUILD_DIR [--query TEXT] [--out FOLDER]

The program's start-up, search and panel on a simulated desktop, against the
development store service. BUILD_DIR is a build folder with brivel-demo and
store-service built (build/release after tools/run.sh). --out: a folder for
the pictures of each step, when there is no display.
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

log=$(mktemp -t brivel-store-service.XXXXXX)
"$build/tools/store-service/store-service" >"$log" 2>&1 &
service=$!
stop() {
    kill "$service" 2>/dev/null || true
    wait "$service" 2>/dev/null || true
    rm -f "$log"
}
trap stop EXIT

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
program_log=$(mktemp -t brivel-demo-log.XXXXXX)
echo "the program's log: $program_log"
"$build/tools/demo/brivel-demo" "$@" | tee "$program_log" | grep --line-buffered -E '^[A-Za-z]'
