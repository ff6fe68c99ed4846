# Sourced (bash) by tools/test.sh, with `root` set to the source tree:
#     leaves_nothing_behind COMMAND...
#
# Runs a stage of tests with a HOME and XDG folders of its own, made for the
# stage and removed after it, and fails when the tests left anything in
# them, listing it; otherwise ends with the command's status. TMPDIR stays
# as it is: service sockets live a few folders below the tests' own ones,
# which the tests make in it (the sandbox of each test in /tmp), and a
# socket's path holds at most 107 bytes.
# Where CI=true, nothing else writes to this machine's home and /tmp: they
# are listed before and after the stage too, and anything new there, or a
# file changed there, fails it (a test that wrote to a fixed path). Only the
# build trees may change, and the X servers' socket folder may appear (the
# first X server makes it, on a desktop at boot; it stays). On a developer's
# own desktop, where browsers, editors and shells write to both all the
# time, only the stage's own folders are looked at. Stages that build are not
# checked: a compiler cache may live in the home.

# The shared places: the home this is sourced with, and /tmp.
stage_check_home=$HOME
stage_check_tmp=${stage_check_tmp:-/tmp}

# shared_places OWN [FIND TEST...]: the entries of the shared places, but
# the build trees and the stage's own folder OWN.
shared_places() {
    local own=$1
    shift
    find "$stage_check_home" "$stage_check_tmp" -xdev \( -path "$root/build" -o -path "$own" \) -prune \
        -o ! -path /tmp/.X11-unix "$@" -print 2>/dev/null || true
}

# A long listing makes sort spill into temporary files, which must not land
# in the places being listed.
sorted() {
    LC_ALL=C sort -T "$root/build" "$@"
}

leaves_nothing_behind() {
    local own marker status=0 found check_shared=false
    [[ "${CI:-}" == true ]] && check_shared=true
    mkdir -p "$root/build"
    own=$(mktemp -d "${TMPDIR:-/tmp}/brivel-stage.XXXXXX")
    mkdir -p "$own/home/.config" "$own/home/.cache" "$own/home/.local/share" "$own/home/.local/state"
    if $check_shared; then
        marker=$(mktemp "$root/build/.stage-start.XXXXXX")
        shared_places "$own" | sorted >"$marker.before"
    fi
    HOME=$own/home XDG_CONFIG_HOME=$own/home/.config XDG_CACHE_HOME=$own/home/.cache \
        XDG_DATA_HOME=$own/home/.local/share XDG_STATE_HOME=$own/home/.local/state "$@" || status=$?
    found=$(find "$own/home" -mindepth 1 ! -path "$own/home/.config" ! -path "$own/home/.cache" \
        ! -path "$own/home/.local" ! -path "$own/home/.local/share" ! -path "$own/home/.local/state" -print | sorted)
    if $check_shared; then
        found=$({
            [[ -z "$found" ]] || echo "$found"
            shared_places "$own" | sorted | LC_ALL=C comm -13 "$marker.before" -
            shared_places "$own" ! -type d -newer "$marker"
        } | sorted -u)
        rm -f "$marker" "$marker.before"
    fi
    rm -rf "$own"
    if [[ -n "$found" ]]; then
        echo "test.sh: the tests left these behind:" >&2
        echo "$found" >&2
        return 1
    fi
    return "$status"
}
