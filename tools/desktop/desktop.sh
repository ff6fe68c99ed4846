#!/usr/bin/env bash
# usage: tools/desktop/desktop.sh BUILD_DIR [--query TEXT]... [--out FOLDER]
#
# The program on a real desktop stack: the development store service, the
# program, and Chromium with a profile of its own; types each query into
# Chromium's address bar and takes a picture of the screen for each, with
# the panel beside the address bar where applications match, then prints a
# summary. Without $DISPLAY it brings its own desktop (Xvfb, a private
# session bus, the accessibility bus, private HOME and XDG folders); with
# one, it uses that display and the user's session. Stops everything it
# started, by pid (Chromium by its process group), also on Ctrl-C.
#
# Exits 1 when the program did not follow a query (no search for it, or a
# panel that disagrees with the search's rows) or something did not start;
# 2 for a bad command line (tools/desktop/options.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/options.sh"
usage="usage: desktop.sh BUILD_DIR [--query TEXT]... [--out FOLDER]"
case "${1:-}" in
--help | -h) echo "$usage"; exit 0 ;;
esac
if [ ! -d "${1:-}" ]; then
    echo "desktop: no build folder ${1:-} ($usage)" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
shift
parse_desktop_options desktop "$@"
if ((help)); then
    echo "$usage"
    exit 0
fi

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

# xdotool types a character that no key gives by binding a spare key for
# that one press and unbinding it at once; Chromium may read the press after
# the unbinding and lose the character. So every character of the queries
# beyond ASCII gets a spare key of its own before Chromium starts, which
# xdotool then presses like any other; the keys are spare again at the end.
bound_keys=()
bind_typed_characters() {
    local spare character symbol
    mapfile -t spare < <(xmodmap -pke | awk '$3 == "=" && NF == 3 { print $2 }')
    while IFS= read -r character; do
        ((${#bound_keys[@]} < ${#spare[@]})) || break
        symbol=$(LC_ALL=C.UTF-8 printf 'U%04X' "'$character")
        xmodmap -e "keycode ${spare[${#bound_keys[@]}]} = $symbol $symbol"
        bound_keys+=("${spare[${#bound_keys[@]}]}")
    done < <(printf '%s' "${queries[@]}" | LC_ALL=C.UTF-8 grep -o '[^ -~]' | sort -u)
}
unbind_typed_characters() {
    local key
    for key in "${bound_keys[@]}"; do xmodmap -e "keycode $key =" 2>/dev/null || true; done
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
# The scratch files of everything it starts go with that folder, also those
# of a process that had to be killed.
mkdir "$private/tmp"
export TMPDIR=$private/tmp
pids=()
browser_group=""
restore_enabled=""
stop() {
    trap - INT TERM
    local pid
    # Chromium runs in a process group of its own, its helpers with it.
    if [ -n "$browser_group" ]; then
        kill -- "-$browser_group" 2>/dev/null || true
        await 50 bash -c "! kill -0 -- -$browser_group 2>/dev/null" || kill -9 -- "-$browser_group" 2>/dev/null || true
    fi
    unbind_typed_characters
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
trap 'exit 130' INT
trap 'exit 143' TERM

if [ -n "${BRIVEL_PRIVATE_DESKTOP:-}" ]; then
    export HOME=$private/home XDG_CONFIG_HOME=$private/home/.config XDG_DATA_HOME=$private/home/.local/share
    export XDG_CACHE_HOME=$private/home/.cache XDG_RUNTIME_DIR=$private/run GSETTINGS_BACKEND=memory
    mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    unset WAYLAND_DISPLAY AT_SPI_BUS_ADDRESS
    exec 3>"$private/display"
    # -noreset: the keys bound below stay when their client has gone.
    Xvfb -displayfd 3 -noreset -screen 0 1280x800x24 -nolisten tcp >"$private/xvfb.log" 2>&1 &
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
# In a session and process group of its own, so that a Ctrl-C at the
# terminal reaches this script alone and the stop above ends every process
# of the browser; its scratch folders under a temporary folder of ours.
mkdir -p "$private/tmp"
bind_typed_characters
TMPDIR=$private/tmp setsid "$browser" --no-first-run --no-default-browser-check --force-renderer-accessibility \
    $([ "$(id -u)" = 0 ] && echo --no-sandbox) --user-data-dir="$private/chromium" \
    --window-position=0,0 --window-size=1200,760 about:blank >"$private/chromium.log" 2>&1 &
browser_group=$!
# The program has found the browser's address bar once it follows its window.
await 600 grep -q 'SearchFieldObserver initial window is' "$program_log" ||
    fail "the program did not find Chromium's address bar: $(tail -5 "$program_log")"
say "chromium: running, the program follows its address bar"

panel_visible() { xdotool search --onlyvisible --pid "$program" >/dev/null 2>&1; }
panel_hidden() { ! panel_visible; }

# The program's answer to a query of $2 characters, from its log after line
# $1: the number of rows its search found, or "failed"; nothing while it has
# not searched for a query of that length or its search has not come back.
# The log carries no query, only its length.
search_outcome() {
    tail -n +"$(($1 + 1))" "$program_log" | awk -v want="$2" '
        / will make IPCClient request with query lenght: / { asked = ($NF == want); next }
        asked && / did IPCClient request with result: / { print gsub(/Application\(appID: /, ""); exit }
        asked && / failed IPCClient request with error: / { print "failed"; exit }'
}
outcome_known() { [ -n "$(search_outcome "$1" "$2")" ]; }
searched_since() { tail -n +"$(($1 + 1))" "$program_log" | grep -q " will make IPCClient request with query lenght: $2\$"; }
# Characters as the program counts them (for the queries one types, code
# points are graphemes), whatever the locale of the caller.
characters() { printf '%s' "$1" | LC_ALL=C.UTF-8 wc -m; }

minimum=3
followed=1
summary=()
index=0
for query in "${queries[@]}"; do
    index=$((index + 1))
    mark=$(wc -l <"$program_log")
    xdotool key ctrl+l
    xdotool type --delay 60 -- "$query"
    length=$(characters "$query")
    if ((length < minimum)); then
        # The program reads the field at most every 0.3 s.
        sleep 1
        if searched_since "$mark" "$length"; then
            result="shorter than $minimum characters, yet searched"
            followed=0
        else
            result="shorter than $minimum characters: no search"
        fi
    elif ! await 200 outcome_known "$mark" "$length"; then
        result="the program did not search for it"
        followed=0
    else
        outcome=$(search_outcome "$mark" "$length")
        if [ "$outcome" = failed ]; then
            result="the search failed"
        elif ((outcome == 0)); then
            result="no matching application"
            await 50 panel_hidden || { result="no matching application, yet a panel"; followed=0; }
        else
            result="$outcome rows"
            await 100 panel_visible || { result="$outcome rows, yet no panel"; followed=0; }
        fi
    fi
    # The rows' icons arrive over the loopback network.
    sleep 1
    # The query in the name, cut short: a file name has a limit.
    name=$(printf '%s\n' "$query" | tr -c 'A-Za-z0-9' '_' | sed 's/_*$//' | cut -c1-40)
    shot=$out/desktop-$index${name:+-$name}.png
    "$build/tools/screen-grab/screen-grab" "$shot"
    say "\"$query\": $result: $shot"
    summary+=("$query ($result)")
    # Escape puts the page's address back into the field, which the
    # program reads and searches too: over before the next query.
    xdotool key Escape Escape
    await 100 panel_hidden || true
    sleep 1
done

pictures="$index picture$( ((index == 1)) || echo s)"
say "$pictures in $out, the program's log: $program_log"
printf -v listed '%s, ' "${summary[@]}"
say "$pictures: ${listed%, }"
((followed)) || fail "the program did not follow every query (see its log)"
