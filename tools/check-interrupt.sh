#!/usr/bin/env bash
# usage: check-interrupt.sh desktop DESKTOP_SH BUILD_DIR INT|TERM xvfb|bus|a11y|query|screenshot
#        check-interrupt.sh run RUN_SH INT|TERM
#
# The main job, stopped in the middle. The desktop run (with the program of
# BUILD_DIR on a desktop of its own) at the start of Xvfb, of the session
# bus or of the accessibility bus, while a query is typed, or while the picture is taken; the main job's
# script while it builds (with stand-ins for the package tools and the build,
# which starts a compiler that ignores Ctrl-C, as the real ones get it from
# ninja). INT goes to the whole process group, as a terminal sends Ctrl-C;
# TERM to the script alone. Each must then exit at once with 130 or 143 and
# one line that says it was interrupted, take no further step (no display
# error, no abort, no picture or line of a later step), and leave nothing
# behind: no process it started (each one seen before the signal, their
# process groups, and anything else that carries its folders in its
# environment) and no scratch folder.
#
# The desktop run is skipped (status 77) where the desktop stack or a
# program is missing.
set -u
usage="usage: check-interrupt.sh desktop DESKTOP_SH BUILD_DIR INT|TERM MOMENT | run RUN_SH INT|TERM"
kind=${1:-}
case "$kind" in
desktop) (($# == 5)) || { echo "$usage" >&2; exit 2; }; command=("$2" "$3"); signal=$4; moment=$5 ;;
run) (($# == 3)) || { echo "$usage" >&2; exit 2; }; command=("$2"); signal=$3; moment=build ;;
*) echo "$usage" >&2; exit 2 ;;
esac
# What must not be said after the signal at that moment.
case "$moment" in
xvfb | bus | a11y) later='store service: running' ;;
query) later='"photo": ' ;;
screenshot) later=' pictures\? in ' ;;
build) later='desktop: ' ;;
*) echo "$usage" >&2; exit 2 ;;
esac
case "$signal" in
INT) expected=130 ;;
TERM) expected=143 ;;
*) echo "$usage" >&2; exit 2 ;;
esac

if [ "$kind" = desktop ]; then
    for tool in Xvfb chromium xdotool xmodmap dbus-daemon busctl /usr/libexec/at-spi-bus-launcher; do
        command -v "$tool" >/dev/null || { echo "no $tool here: skipped"; exit 77; }
    done
    for program in BrivelExtension/BrivelExtension tools/store-service/store-service tools/screen-grab/screen-grab; do
        [ -x "$3/$program" ] || { echo "no $3/$program: skipped"; exit 77; }
    done
fi

# A short name, as the run's socket paths lie below it (see desktop.sh).
scratch=$(mktemp -d -t ci.XXXXXX)
mkdir "$scratch/tmp" "$scratch/out"
# Processes whose environment names the scratch folder: the run's, whatever
# became of their groups. (A zombie's environment reads empty.)
processes_of_the_run() {
    grep -lsF -- "$scratch" /proc/[0-9]*/environ | cut -d/ -f3 | grep -vx -e $$ -e "$BASHPID"
}
cleanup() {
    local pid
    for pid in $(processes_of_the_run); do kill -KILL "$pid" 2>/dev/null; done
    rm -rf "$scratch"
}
trap cleanup EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

if [ "$kind" = desktop ]; then
    # Each step is held open by a stand-in, so that however busy the machine
    # the signal comes while the step runs, not after the run has gone on:
    # the short steps (typing the query, taking the picture) by one that does
    # the step, marks the moment, and then waits to be stopped with the run;
    # the start of Xvfb, of the session bus and of the accessibility bus by
    # one that marks the moment and never comes up, as the run waits for it
    # (the accessibility bus through the look-up the run waits with, which
    # finds it not there yet). Only the step of the moment is held; the rest
    # is the real one.
    mkdir -p "$scratch/bin" "$scratch/build/tools"
    ln -s "$3/BrivelExtension" "$scratch/build/BrivelExtension"
    ln -s "$3/tools/store-service" "$scratch/build/tools/store-service"
    hold=": >'$scratch/at-moment'; exec sleep 600"
    case "$moment" in
    query)
        ln -s "$3/tools/screen-grab" "$scratch/build/tools/screen-grab"
        printf '#!/bin/sh\n"%s" "$@" || exit\n[ "$1" != type ] || { %s; }\n' "$(command -v xdotool)" "$hold" \
            >"$scratch/bin/xdotool"
        chmod +x "$scratch/bin/xdotool"
        ;;
    screenshot)
        mkdir "$scratch/build/tools/screen-grab"
        printf '#!/bin/sh\n"%s" "$@" || exit\n%s\n' "$3/tools/screen-grab/screen-grab" "$hold" \
            >"$scratch/build/tools/screen-grab/screen-grab"
        chmod +x "$scratch/build/tools/screen-grab/screen-grab"
        ;;
    *)
        ln -s "$3/tools/screen-grab" "$scratch/build/tools/screen-grab"
        case "$moment" in
        xvfb) printf '#!/bin/sh\n%s\n' "$hold" >"$scratch/bin/Xvfb" ;;
        bus) printf '#!/bin/sh\n%s\n' "$hold" >"$scratch/bin/dbus-daemon" ;;
        a11y)
            # The run's look-up waits in the foreground: it answers "not
            # there yet" at once, as it does while the bus starts.
            printf '#!/bin/sh\ncase "$*" in *org.a11y.Bus*) : >"%s"; exit 1 ;; esac\nexec "%s" "$@"\n' \
                "$scratch/at-moment" "$(command -v busctl)" >"$scratch/bin/busctl"
            ;;
        esac
        chmod +x "$scratch/bin/"* 2>/dev/null
        ;;
    esac
    command[1]=$scratch/build
    # A sanitized program's leak check at its exit stops the world and scans
    # the heap, seconds on a busy machine, and nothing here reads its report:
    # the stop is measured without it (the programs' own tests check leaks).
    export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
fi

if [ "$kind" = run ]; then
    # The packages are all there; the build runs until it is stopped.
    mkdir "$scratch/bin"
    printf '#!/bin/sh\necho "install ok installed"\n' >"$scratch/bin/dpkg-query"
    printf '#!/bin/sh\necho "$0 $*" >>"%s/started"\nexit 1\n' "$scratch" >"$scratch/bin/apt-get"
    cat >"$scratch/bin/cmake" <<'EOF'
#!/bin/sh
[ "$1" = --build ] || exit 0
trap '' INT
sleep 300 &
echo $! >"$(dirname "$0")/compiler"
wait
EOF
    chmod +x "$scratch/bin/"*
fi

# The processes of the run below $1, each as "pid start-time process-group
# name".
descendants() {
    local pid child fields name children=()
    read -r -a children 2>/dev/null </proc/"$1"/task/"$1"/children
    for child in "${children[@]}"; do
        read -r fields 2>/dev/null </proc/"$child"/stat || continue
        name=${fields#*(}
        fields=(${fields##*) })
        echo "$child ${fields[19]} ${fields[2]} ${name%)*}"
        descendants "$child"
    done
}
# Whether the run is at the moment: its held step's mark, or the compiler
# the build started. Read without starting a process: the machine may be
# busy.
at_moment() {
    if [ "$moment" = build ]; then
        [ -s "$scratch/bin/compiler" ]
    else
        [ -e "$scratch/at-moment" ]
    fi
}
exec {never}<> <(:) # nothing ever arrives: a pause that starts no process
pause() { read -r -t "$1" -u "$never" _; }

# A run of its own: its own process group (as a terminal's foreground job),
# its own desktop (no display of the caller's), its scratch folders below ours.
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
set -m
PATH=$scratch/bin:$PATH TMPDIR=$scratch/tmp "${command[@]}" --query photo --out "$scratch/out" \
    >"$scratch/stdout" 2>"$scratch/stderr" </dev/null &
run=$!
set +m

while ! at_moment && kill -0 "$run" 2>/dev/null; do
    pause 0.01
done
if ! at_moment; then
    echo "FAIL: the run never reached the moment '$moment'; it said:"
    cat "$scratch/stdout" "$scratch/stderr"
    exit 1
fi
seen=$(descendants "$run")
case "$signal" in
INT) kill -INT -- "-$run" ;;
TERM) kill -TERM "$run" ;;
esac
signalled_at=${EPOCHREALTIME/./}
echo "SIG$signal while $moment ($(echo "$seen" | wc -l) processes of the run)"
for _ in $(seq 300); do
    kill -0 "$run" 2>/dev/null || break
    pause 0.1
done
if kill -0 "$run" 2>/dev/null; then
    fail "the run still runs 30 s after SIG$signal"
    kill -KILL -- "-$run" 2>/dev/null
fi
wait "$run"
status=$?
took=$(((${EPOCHREALTIME/./} - signalled_at) / 10000))
printf 'the run ended %d.%02d s after the signal\n' $((took / 100)) $((took % 100))

[ "$status" -eq "$expected" ] || fail "status $status, not $expected"
if [ "$(wc -l <"$scratch/stderr")" -ne 1 ] || ! grep -q '^[a-z]*: interrupted' "$scratch/stderr"; then
    fail "not one line that says it was interrupted on standard error"
fi
! grep -q -- "$later" "$scratch/stdout" || fail "a later step ran: $(grep -- "$later" "$scratch/stdout")"
pictures=$(find "$scratch/out" -name '*.png*' | wc -l)
if [ "$moment" != screenshot ] && [ "$pictures" -ne 0 ] || [ -n "$(find "$scratch/out" -name '*.partial')" ]; then
    fail "pictures of a later step, or cut short: $(ls -A "$scratch/out")"
fi
[ ! -e "$scratch/started" ] || fail "it installed packages: $(cat "$scratch/started")"
declare -A started_at in_group
while read -r pid start group _; do
    [ -n "$pid" ] || continue
    started_at[$pid]=$start
    in_group[$group]=1
done <<<"$seen"
for stat in /proc/[0-9]*/stat; do
    read -r fields 2>/dev/null <"$stat" || continue
    pid=${fields%% *}
    fields=(${fields##*) })
    [ "${fields[0]}" != Z ] || continue
    if [ "${started_at[$pid]:-}" = "${fields[19]}" ] || [ -n "${in_group[${fields[2]}]:-}" ]; then
        fail "left running: $pid $(cat /proc/"$pid"/comm 2>/dev/null), process group ${fields[2]}"
    fi
done
left=$(processes_of_the_run)
[ -z "$left" ] || fail "left running: $(for pid in $left; do cat /proc/"$pid"/comm; done | tr '\n' ' ')"
[ -z "$(ls -A "$scratch/tmp")" ] || fail "scratch folders left: $(ls -A "$scratch/tmp")"

if ((failures)); then
    echo "the run said:"
    cat "$scratch/stdout" "$scratch/stderr"
    echo "its processes at the signal (pid, start, group, name):"
    echo "$seen"
    exit 1
fi
echo "stopped with status $status and one line; nothing left"
