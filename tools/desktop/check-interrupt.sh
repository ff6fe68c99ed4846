#!/usr/bin/env bash
# usage: check-interrupt.sh DESKTOP_SH BUILD_DIR INT|TERM xvfb|bus|query|screenshot
#
# The desktop run, stopped in the middle: at the start of Xvfb or of the
# session bus, while a query is typed, or while the picture is taken. INT
# goes to the run's whole process group, as a terminal sends Ctrl-C; TERM to
# the script alone. The run must then exit at once with 130 or 143 and one
# line that says it was interrupted, take no further step (no display error,
# no abort, no picture or line of a later step), and leave nothing behind:
# no process it started (each one seen before the signal, their process
# groups, and anything else that carries its folders in its environment) and
# no scratch folder.
#
# Skipped (status 77) where the desktop stack or a program is missing.
set -u
desktop=$1
build=$2
signal=$3
moment=$4

for tool in Xvfb chromium xdotool xmodmap dbus-daemon busctl /usr/libexec/at-spi-bus-launcher; do
    command -v "$tool" >/dev/null || { echo "no $tool here: skipped"; exit 77; }
done
for program in BrivelExtension/BrivelExtension tools/store-service/store-service tools/screen-grab/screen-grab; do
    [ -x "$build/$program" ] || { echo "no $build/$program: skipped"; exit 77; }
done

scratch=$(mktemp -d)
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

# The run's children, and theirs, each as "pid start-time process-group".
descendants() {
    local pid child fields children=()
    read -r -a children 2>/dev/null </proc/"$1"/task/"$1"/children
    for child in "${children[@]}"; do
        read -r fields 2>/dev/null </proc/"$child"/stat || continue
        fields=(${fields##*) })
        echo "$child ${fields[19]} ${fields[2]}"
        descendants "$child"
    done
}
# Whether a process of the run is at the moment, by its name and its first
# argument. Read without starting a process: the machine may be busy.
at_moment() {
    local queue=("$run") parent child name arguments children
    while ((${#queue[@]})); do
        parent=${queue[0]}
        children=()
        read -r -a children 2>/dev/null </proc/"$parent"/task/"$parent"/children
        queue=("${queue[@]:1}" "${children[@]}")
        for child in "${children[@]}"; do
            read -r name 2>/dev/null </proc/"$child"/comm || continue
            mapfile -t -d '' arguments 2>/dev/null </proc/"$child"/cmdline
            case "$moment:$name:${arguments[1]:-}" in
            xvfb:Xvfb:* | bus:dbus-daemon:* | query:xdotool:type | screenshot:screen-grab:*) return 0 ;;
            esac
        done
    done
    return 1
}
exec {never}<> <(:) # nothing ever arrives: a pause that starts no process
pause() { read -r -t "$1" -u "$never" _; }
# What the run must not have said after the signal at this moment.
case "$moment" in
xvfb | bus) later='store service: running' ;;
query) later='"photo": ' ;;
screenshot) later=' pictures\? in ' ;;
*) echo "usage: check-interrupt.sh DESKTOP_SH BUILD_DIR INT|TERM xvfb|bus|query|screenshot" >&2; exit 2 ;;
esac

# A run of its own: its own process group (as a terminal's foreground job),
# its own desktop (no display of the caller's), its scratch folders below ours.
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
set -m
TMPDIR=$scratch/tmp "$desktop" "$build" --query photo --out "$scratch/out" >"$scratch/stdout" 2>"$scratch/stderr" </dev/null &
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
    sleep 0.1
done
if kill -0 "$run" 2>/dev/null; then
    fail "the run still runs 30 s after SIG$signal"
    kill -KILL -- "-$run" 2>/dev/null
fi
wait "$run"
status=$?
took=$(((${EPOCHREALTIME/./} - signalled_at) / 10000))
printf 'the run ended %d.%02d s after the signal\n' $((took / 100)) $((took % 100))

expected=$([ "$signal" = INT ] && echo 130 || echo 143)
[ "$status" -eq "$expected" ] || fail "status $status, not $expected"
if [ "$(wc -l <"$scratch/stderr")" -ne 1 ] || ! grep -q '^desktop: interrupted' "$scratch/stderr"; then
    fail "not one line that says it was interrupted on standard error"
fi
! grep -q -- "$later" "$scratch/stdout" || fail "a later step ran: $(grep -- "$later" "$scratch/stdout")"
pictures=$(find "$scratch/out" -name '*.png*' | wc -l)
if [ "$moment" != screenshot ] && [ "$pictures" -ne 0 ] || [ -n "$(find "$scratch/out" -name '*.partial')" ]; then
    fail "pictures of a later step, or cut short: $(ls -A "$scratch/out")"
fi
declare -A started_at in_group
while read -r pid start group; do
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
    exit 1
fi
echo "stopped with status $status and one line; nothing left"
