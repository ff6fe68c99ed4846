#!/usr/bin/env bash
# usage: tools/desktop/desktop.sh BUILD_DIR [--query TEXT]... [--out FOLDER]
#
# The program on a real desktop stack: the development store service, the
# program, and Chromium with a profile of its own; types each query into
# Chromium's address bar and takes a picture of the screen for each, with
# the panel beside the address bar where applications match, then prints a
# summary. Without $DISPLAY it brings its own desktop (Xvfb, a private
# session bus, the accessibility bus); with one, it uses that display and
# the user's session bus. Either way what it starts runs with private HOME,
# XDG and runtime folders, and the pictures and the program's log go to a
# new folder of the run's own in the output folder (tools/run-folder.sh).
# Stops everything it started, each process with its process group, also on
# Ctrl-C (status 130), SIGTERM (143) or a hangup (129), at once and with one
# line.
#
# Exits 1 when the program did not follow a query (no search for it, or a
# panel that disagrees with the search's rows) or something did not start;
# 2 for a bad command line (tools/desktop/options.sh).
set -euo pipefail
# Until the run has started, a signal ends the script at once, with its line.
if [ -z "${BRIVEL_DESKTOP_RUN:-}" ]; then
    for signal in INT:130 TERM:143 HUP:129; do
        trap "echo 'desktop: interrupted' >&2 || true; exit ${signal#*:}" "${signal%:*}"
    done
fi
here=$(cd "$(dirname "$0")" && pwd)
source "$here/options.sh"
source "$here/picture-name.sh"
source "$here/../private-home.sh"
source "$here/../run-folder.sh"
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

# The run itself goes on in a session of its own, and everything it starts
# with it: a terminal's Ctrl-C (SIGINT to its foreground process group) or
# hangup reaches only this first process, which hands it on as one SIGTERM,
# says so, and waits for the run to have stopped. So no command of the run
# fails under its feet, and no subshell of it takes the signal for its own
# (bash then carries on as if the signal had been handled).
if [ -z "${BRIVEL_DESKTOP_RUN:-}" ]; then
    args=()
    for query in "${queries[@]}"; do args+=(--query "$query"); done
    BRIVEL_DESKTOP_RUN=1 setsid "$0" "$build" "${args[@]}" --out "$out" &
    run=$!
    received=""
    hand_on() {
        kill -TERM "$run" 2>/dev/null || true
        # Once: a second Ctrl-C changes nothing.
        [ -z "$received" ] || return 0
        received=$1
        echo "desktop: interrupted; stopping everything it started" >&2 || true
    }
    trap 'hand_on 130' INT
    trap 'hand_on 143' TERM
    trap 'hand_on 129' HUP
    status=0
    # A signal ends the wait early; the run ends in its own time.
    while wait "$run" || status=$?; kill -0 "$run" 2>/dev/null; do :; done
    exit "${received:-$status}"
fi
unset BRIVEL_DESKTOP_RUN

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

# Every process of the run starts in a session and process group of its own,
# which stop() ends as a whole: Chromium with its helpers, a bus with the
# services it started.
desktop_groups=() # Xvfb, the session bus, the accessibility bus and registry
client_groups=()  # the store service, the program, Chromium
# start LIST LOG COMMAND...: COMMAND in a session of its own, its output to
# LOG, its pid (its process group's id) added to the array LIST and left in
# `started`.
start() {
    local -n list=$1
    local log=$2
    shift 2
    : >"$log" # there when the caller starts reading it
    setsid "$@" >>"$log" 2>&1 </dev/null &
    started=$!
    list+=("$started")
}
# step COMMAND...: a longer step that a signal does not wait for: `wait`
# returns at once, and stop() ends the step.
step_pid=""
step() {
    local status=0
    "$@" &
    step_pid=$!
    wait "$step_pid" || status=$?
    step_pid=""
    return "$status"
}

# Whether one of the processes PID..., or one of their process groups, runs;
# a zombie has ended, only its parent's wait is missing.
any_runs() {
    local stat pid fields wanted
    for stat in /proc/[0-9]*/stat; do
        read -r fields 2>/dev/null <"$stat" || continue
        pid=${fields%% *}
        fields=(${fields##*) }) # state, parent, process group, ...
        [ "${fields[0]}" != Z ] || continue
        for wanted; do
            [ "$pid" = "$wanted" ] || [ "${fields[2]}" = "$wanted" ] && return 0
        done
    done
    return 1
}
none_runs() { ! any_runs "$@"; }
leaders_gone() {
    local pid
    for pid; do ! kill -0 "$pid" 2>/dev/null || return 1; done
}
# kill_carriers TEXT: kills every process whose environment, as it was
# started, holds TEXT; the search itself runs without it.
kill_carriers() {
    local environ pid
    while IFS= read -r environ; do
        pid=${environ#/proc/}
        pid=${pid%/environ}
        [ "$pid" = $$ ] || kill -KILL "$pid" 2>/dev/null
    done < <(env -u TMPDIR grep -lsF -- "$1" /proc/[0-9]*/environ)
}
# end PID...: ends each process, then what is left of its process group;
# SIGTERM first, SIGKILL after 5 s. The leader goes first, as a program ends
# its own helpers best (Chromium's browser process may crash when its
# renderers end under it).
end() {
    (($#)) || return 0
    local pid
    for pid; do kill -TERM "$pid" 2>/dev/null; done
    await 50 leaders_gone "$@"
    for pid; do kill -TERM -- "-$pid" 2>/dev/null; done
    if ! await 50 none_runs "$@"; then
        for pid; do kill -KILL -- "-$pid" 2>/dev/null; kill -KILL "$pid" 2>/dev/null; done
    fi
    for pid; do wait "$pid" 2>/dev/null; done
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

private=""
partial=""
restore_enabled=""
run_folder=""
stop() {
    # Once stopping, nothing interrupts it: a second Ctrl-C, handed on, would
    # leave the rest running.
    trap '' TERM HUP PIPE
    set +e
    # What a process says as it ends (or the shell, of one that crashed on
    # its way out) is no news of the run.
    exec 2>/dev/null
    [ -z "$step_pid" ] || end "$step_pid"
    [ -z "$partial" ] || rm -f "$partial"
    end "${client_groups[@]}"
    unbind_typed_characters
    end "${desktop_groups[@]}"
    # And a child started just as the signal came, before it was listed.
    local children=()
    read -r -a children 2>/dev/null </proc/$$/task/$$/children
    end "${children[@]}"
    # And what left its group yet carries the run's TMPDIR (exported after
    # this shell started, so only the programs it ran have it): Chromium's
    # crash handler, in a session of its own, or a process forked as its
    # group was being killed.
    [ -z "$private" ] || kill_carriers "TMPDIR=$private/tmp"
    if [ -n "$restore_enabled" ]; then
        busctl --user set-property org.a11y.Bus /org/a11y/bus org.a11y.Status IsEnabled b "$restore_enabled"
    fi
    [ -z "$private" ] || rm -rf "$private"
    # Only when the run wrote nothing there: rmdir removes no file.
    [ -z "$run_folder" ] || rmdir -- "$run_folder" 2>/dev/null
}
trap stop EXIT
trap 'exit 143' TERM

make_run_folder "$out" || fail "cannot make a folder for this run in $out"
out=$run_folder
say "this run's pictures and the program's log: $out"

# A short name: the store service's socket lies a few folders below it, and
# Unix socket paths are limited to 107 bytes.
private=$(mktemp -d -t desktop.XXXXXX)
# On the user's display, the user's session bus, which the runtime folder
# names when nothing else does.
if [ -n "${DISPLAY:-}" ] && [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ -S "${XDG_RUNTIME_DIR:-/nonexistent}/bus" ]; then
    export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus
fi
# What the run starts keeps its files (the program's settings, logs and
# icons, Chromium's crash reports, font and shader caches) in folders of its
# own, also on the user's display; the scratch files of everything it starts
# go with them, also those of a process that had to be killed. GSettings
# stay in memory: the user's own are neither read nor written.
use_private_home "$private"
export GSETTINGS_BACKEND=memory
if [ -z "${DISPLAY:-}" ]; then
    private_desktop=1
    unset WAYLAND_DISPLAY AT_SPI_BUS_ADDRESS DBUS_SESSION_BUS_PID DBUS_STARTER_ADDRESS DBUS_STARTER_BUS_TYPE
    # Each part of the desktop gets 30 s to come up, as the programs below
    # do: on a busy machine Xvfb, runnable, has waited 10 s for the 50 ms of
    # processor time it needs to start (beside Chromiums that raise their
    # own priority, as root may).
    exec 3>"$private/display"
    # -noreset: the keys bound below stay when their client has gone.
    start desktop_groups "$private/xvfb.log" Xvfb -displayfd 3 -noreset -screen 0 1280x800x24 -nolisten tcp
    exec 3>&-
    await 300 test -s "$private/display" || fail "Xvfb did not start: $(cat "$private/xvfb.log")"
    export DISPLAY=:$(tr -d '\n' <"$private/display")
    say "display $DISPLAY (Xvfb, 1280x800)"
    # A session bus of its own: the accessibility bus registers its name there.
    export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus
    start desktop_groups "$private/session-bus.log" \
        dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" --print-address=1
    await 300 test -s "$private/session-bus.log" || fail "the session bus did not start: $(cat "$private/session-bus.log")"
    start desktop_groups "$private/bus-launcher.log" /usr/libexec/at-spi-bus-launcher --launch-immediately
    await 300 busctl --user status org.a11y.Bus >/dev/null 2>&1 || fail "the accessibility bus did not start"
else
    private_desktop=""
fi

# Toolkits read the switch once, at start: on before the browser starts.
was=$(busctl --user get-property org.a11y.Bus /org/a11y/bus org.a11y.Status IsEnabled 2>/dev/null | awk '{print $2}') ||
    fail "no accessibility bus on the session bus (is at-spi2-core installed?)"
if [ "$was" != "true" ]; then
    [ -n "$private_desktop" ] || restore_enabled=$was
    busctl --user set-property org.a11y.Bus /org/a11y/bus org.a11y.Status IsEnabled b true
fi
if [ -n "$private_desktop" ]; then
    start desktop_groups "$private/registryd.log" /usr/libexec/at-spi2-registryd
fi

service_log=$private/store-service.log
start client_groups "$service_log" "$build/tools/store-service/store-service"
await 300 grep -q '^ready' "$service_log" || fail "the store service did not start: $(cat "$service_log")"
say "store service: running, sample catalogue"

program_log=$out/program.log
start client_groups "$program_log" env QT_QPA_PLATFORM=xcb "$build/BrivelExtension/BrivelExtension"
program=$started
# A program that cannot start ends at once, as does one that finds a copy of
# itself on the display (on your own, from its user service, say): its last
# lines say which.
program_started() { grep -q 'accessibilityPermissionsIsGranted:' "$program_log"; }
program_settled() { program_started || none_runs "$program"; }
await 300 program_settled && program_started ||
    fail "the program did not start: $(tail -5 "$program_log")"
say "program: running (pid $program), its log: $program_log"

browser=$(command -v chromium || command -v google-chrome || true)
[ -n "$browser" ] || fail "no chromium on PATH"
bind_typed_characters
# The basic password store: on the user's display Chromium would otherwise
# keep its profile's key in the user's keyring.
start client_groups "$private/chromium.log" "$browser" --no-first-run \
    --no-default-browser-check --force-renderer-accessibility $([ "$(id -u)" = 0 ] && echo --no-sandbox) \
    --password-store=basic --user-data-dir="$private/chromium" --window-position=0,0 --window-size=1200,760 \
    about:blank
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
# (grep -q reads from a process substitution: ending at its first match, it
# would fail a pipeline whose writer is still writing, under pipefail.)
searched_since() { grep -q " will make IPCClient request with query lenght: $2\$" < <(tail -n +"$(($1 + 1))" "$program_log"); }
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
    step xdotool type --delay 60 -- "$query"
    length=$(characters "$query")
    if ((length < minimum)); then
        # The program reads the field at most every 0.3 s.
        step sleep 1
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
    step sleep 1
    name=$(picture_name "$query")
    shot=$out/desktop-$index${name:+-$name}.png
    # Written whole or not at all: a picture cut short by a signal is removed.
    partial=$out/.desktop-$index.png.partial
    step "$build/tools/screen-grab/screen-grab" "$partial"
    mv -f -- "$partial" "$shot"
    partial=""
    say "\"$query\": $result: $shot"
    summary+=("$query ($result)")
    # Escape puts the page's address back into the field, which the
    # program reads and searches too: over before the next query.
    xdotool key Escape Escape
    await 100 panel_hidden || true
    step sleep 1
done

pictures="$index picture$( ((index == 1)) || echo s)"
say "$pictures in $out, the program's log: $program_log"
printf -v listed '%s, ' "${summary[@]}"
say "$pictures: ${listed%, }"
((followed)) || fail "the program did not follow every query (see its log)"
