#!/usr/bin/env bash
# usage: tools/run.sh [--query TEXT]... [--out FOLDER]
#
# Installs dependencies, builds the release configuration and runs the
# program: against a real Chromium (tools/desktop/desktop.sh), on Xvfb or on
# the user's own display, writing screenshots of the panel beside the
# address bar; where no browser can run, on a simulated desktop
# (tools/demo/demo.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

tools/setup-deps.sh
cmake --preset release >/dev/null
cmake --build build/release -j "$(nproc)" --target BrivelExtension store-service screen-grab brivel-demo

can_run_desktop() {
    command -v chromium >/dev/null || command -v google-chrome >/dev/null || return 1
    command -v xdotool >/dev/null || return 1
    [ -x /usr/libexec/at-spi-bus-launcher ] || return 1
    [ -n "${DISPLAY:-}" ] || command -v Xvfb >/dev/null
}

if can_run_desktop; then
    exec tools/desktop/desktop.sh build/release "$@"
fi
echo "run: no Chromium, xdotool, at-spi2-core or display here: the simulated desktop instead"
exec tools/demo/demo.sh build/release "$@"
