#!/usr/bin/env bash
# usage: tools/desktop/desktop.sh BUILD_DIR [--query TEXT]... [--out FOLDER]
#
# The program on a real desktop stack: the development store service, the
# program, and Chromium with a profile of its own; types each query into
# Chromium's address bar and writes a screenshot of the screen with the
# panel beside it. Without $DISPLAY it brings its own desktop (Xvfb, a
# private session bus, the accessibility bus, private HOME and XDG folders);
# with one, it uses that display and the user's session. Stops everything it
# started, by pid.
set -euo pipefail
refuse() { echo "desktop: $*" >&2; exit 2; }
[ -d "${1:-}" ] || refuse "no build folder ${1:-} (usage: desktop.sh BUILD_DIR [--query TEXT]... [--out FOLDER])"
build=$(cd "$1" && pwd)
shift
queries=()
out=""
while (($#)); do
    case "$1" in
    --query | --out) (($# >= 2)) || refuse "$1 needs a value" ;;&
    --query) [ -n "$2" ] || refuse "the query is empty"; queries+=("$2"); shift 2 ;;
    --out) out="$2"; shift 2 ;;
    *) refuse "unknown option $1" ;;
    esac
done
((${#queries[@]})) || queries=(photo chess)
out=${out:-$PWD/brivel-screenshots}
mkdir -p "$out"
out=$(cd "$out" && pwd)

say() { echo "desktop: $*"; }
fail() { echo "desktop: $*" >&2; exit 1; }

# Up to $1 tenths of a second for the command after it to succeed.
await() {
    local tenths=$1
    shift
    for _ in $(seq "$tenths"); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

if [ -z "${DISPLAY:-}" ] && [ -z "${BRIVEL_PRIVATE_DESKTOP:-}" ]; then
    # Our own desktop needs a session bus of its own: the accessibility bus
    # registers its name there. The private bus ends with this script.
    export BRIVEL_PRIVATE_DESKTOP=1
    args=()
    for query in "${queries[@]}"; do args+=(--query "$query"); done
    exec dbus-run-session -- "$0" "$build" "${args[@]}" --out "$out"
fi

private=$(mktemp -d -t brivel-desktop.XXXXXX)
pids=()
restore_enabled=""
stop() {
    local pid
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        pid=${pids[i]}
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    if [ -n "$restore_enabled" ]; then
        busctl --user set-property org.a11y.Bus /org/a11y/bus org.a11y.Status IsEnabled b "$restore_enabled" || true
    fi
    rm -rf "$private"
}
trap stop EXIT

if [ -n "${BRIVEL_PRIVATE_DESKTOP:-}" ]; then
    export HOME=$private/home XDG_CONFIG_HOME=$private/home/.config XDG_DATA_HOME=$private/home/.local/share
    export XDG_CACHE_HOME=$private/home/.cache XDG_RUNTIME_DIR=$private/run GSETTINGS_BACKEND=memory
    mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    unset WAYLAND_DISPLAY AT_SPI_BUS_ADDRESS
    exec 3>"$private/display"
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$private/xvfb.log" 2>&1 &
    pids+=($!)
    exec 3>&-
    await 100 test -s "$private/display" || fail "Xvfb did not start: $(cat "$private/xvfb.log")"
    export DISPLAY=:$(tr -d '\n' <"$private/display")
    say "display $DISPLAY (Xvfb, 1280x800)"
    /usr/libexec/at-spi-bus-launcher --launch-immediately >"$private/bus-launcher.log" 2>&1 &
    pids+=($!)
    await 100 busctl --user status org.a11y.Bus >/dev/null 2>&1 || fail "the accessibility bus did not start"
fi

# Toolkits read the switch once, at start: on before the browser starts.
was=$(busctl --user get-property org.a11y.Bus /org/a11y/bus org.a11y.Status IsEnabled 2>/dev/null | awk '{print $2}') ||
    fail "no accessibility bus on the session bus (is at-spi2-core installed?)"
if [ "$was" != "true" ]; then
    [ -n "${BRIVEL_PRIVATE_DESKTOP:-}" ] || restore_enabled=$was
    busctl --user set-property org.a11y.Bus /org/a11y/bus org.a11y.Status IsEnabled b true
fi
if [ -n "${BRIVEL_PRIVATE_DESKTOP:-}" ]; then
    /usr/libexec/at-spi2-registryd >"$private/registryd.log" 2>&1 &
    pids+=($!)
fi

service_log=$private/store-service.log
"$build/tools/store-service/store-service" >"$service_log" 2>&1 &
pids+=($!)
await 300 grep -q '^ready' "$service_log" || fail "the store service did not start: $(cat "$service_log")"
say "store service: running, sample catalogue"

program_log=$out/program.log
QT_QPA_PLATFORM=xcb "$build/BrivelExtension/BrivelExtension" >"$program_log" 2>&1 &
program=$!
pids+=("$program")
await 300 grep -q 'accessibilityPermissionsIsGranted:' "$program_log" ||
    fail "the program did not start: $(tail -5 "$program_log")"
say "program: running (pid $program), its log: $program_log"

browser=$(command -v chromium || command -v google-chrome || true)
[ -n "$browser" ] || fail "no chromium on PATH"
"$browser" --no-first-run --no-default-browser-check --force-renderer-accessibility \
    $([ "$(id -u)" = 0 ] && echo --no-sandbox) --user-data-dir="$private/chromium" \
    --window-position=0,0 --window-size=1200,760 about:blank >"$private/chromium.log" 2>&1 &
pids+=($!)
# The program has found the browser's address bar once it follows its window.
await 600 grep -q 'SearchFieldObserver initial window is' "$program_log" ||
    fail "the program did not find Chromium's address bar: $(tail -5 "$program_log")"
say "chromium: running, the program follows its address bar"

panel_visible() { xdotool search --onlyvisible --pid "$program" >/dev/null 2>&1; }
index=0
for query in "${queries[@]}"; do
    index=$((index + 1))
    xdotool key ctrl+l
    xdotool type --delay 60 "$query"
    if ! await 200 panel_visible; then
        say "no panel for \"$query\" (see $program_log)"
        continue
    fi
    # The rows' icons arrive over the loopback network.
    sleep 1
    # The query in the name, cut short: a file name has a limit.
    shot=$out/desktop-$index-$(echo "$query" | tr -c 'A-Za-z0-9' '_' | sed 's/_*$//' | cut -c1-40).png
    "$build/tools/screen-grab/screen-grab" "$shot"
    say "\"$query\": the panel beside the address bar: $shot"
    xdotool key Escape Escape
    await 100 bash -c "! xdotool search --onlyvisible --pid $program >/dev/null 2>&1" || true
done
