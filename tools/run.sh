#!/usr/bin/env bash
# usage: tools/run.sh [--query TEXT]... [--out FOLDER]     (--help tells more)
#
# The main job: installs the packages, builds the release configuration and
# runs the program beside a real Chromium (tools/desktop/desktop.sh), on the
# user's display or on a desktop of its own, with a picture per query.
set -euo pipefail
# Ctrl-C, SIGTERM or a hangup end the job with one line: the build at once,
# with every compiler it runs; the package installation is left to finish
# what it does first, as apt requires. From the desktop run on, its own
# handling takes over.
build=""
interrupt() {
    trap '' INT TERM HUP
    if [ -n "$build" ]; then
        kill -TERM -- "-$build" 2>/dev/null || true
        wait "$build" 2>/dev/null || true
    fi
    echo "run: interrupted" >&2 || true
    exit "$1"
}
trap 'interrupt 130' INT
trap 'interrupt 143' TERM
trap 'interrupt 129' HUP

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tools/desktop/options.sh"
# The run's folder is named after this moment, not after the build.
source "$root/tools/run-folder.sh"
BRIVEL_RUN_BEGAN=$(run_began_now)
export BRIVEL_RUN_BEGAN

usage() {
    cat <<'EOF'
usage: tools/run.sh [--query TEXT]... [--out FOLDER]

Runs the program beside a real Chromium: types each query into Chromium's
address bar and takes a picture of the screen, with the program's panel
beside the address bar when applications match.

First it installs the Debian packages it needs (through sudo unless run as
root) and builds the release configuration in build/release: a first run
builds for several minutes, later runs only what changed. Then, on your
display ($DISPLAY) or, without one, on a desktop of its own (Xvfb at
1280 x 800, a private session bus and accessibility bus), it starts the
development store service, the program and a Chromium with a throwaway
profile, all with HOME and XDG folders of their own, which it removes at its
end (on your display it switches the accessibility bus on for the run, and
back). It ends with a summary of the pictures and stops everything it
started.

options:
  --query TEXT   a query to type; give it again for more (default: "photo"
                 and "chess")
  --out FOLDER   where each run makes a new folder of its own, named after
                 the time it began, for its pictures (desktop-<n>-<query>.png)
                 and the program's log (program.log); relative to the
                 current folder (default: brivel-screenshots)
  --help         show this text

Exit status: 0 when the program followed every query (a panel with the
store's rows, or none where no application matches), 1 when it did not or
something could not be set up, 2 for a bad command line.
EOF
}

parse_desktop_options run "$@"
if ((help)); then
    usage
    exit 0
fi

cd "$root"
echo "run: installing the packages it needs, then building build/release (a first run builds for several minutes)"
tools/setup-deps.sh
cmake --preset release >/dev/null
# The program and what the run needs, and the libraries the README's
# `cmake --install` puts beside the program; in a session of its own, which
# a signal to the job ends as a whole (ninja stops its compilers).
setsid cmake --build build/release -j "$(nproc)" --target \
    BrivelExtension BrivelUIKit Tracewell-dynamic store-service screen-grab brivel-demo &
build=$!
wait "$build"
build=""

arguments=()
for query in "${queries[@]}"; do arguments+=(--query "$query"); done
exec tools/desktop/desktop.sh build/release "${arguments[@]}" --out "$out"
