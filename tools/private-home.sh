# Sourced (POSIX sh): use_private_home FOLDER
#
# Points HOME, the XDG folders, XDG_RUNTIME_DIR (mode 0700) and TMPDIR at
# new folders in FOLDER, so that what runs afterwards writes nothing into the
# user's own: the tests (cmake/test-sandbox.sh) and the demo. FOLDER's owner
# removes it. A display of the user's session stays usable: X11's key and a
# Wayland socket named relative to the runtime folder are found where they
# were.

use_private_home() {
    mkdir -m 700 "$1/run"
    mkdir -p "$1/tmp" "$1/home/.config" "$1/home/.cache" "$1/home/.local/share" "$1/home/.local/state"
    if [ -n "${DISPLAY:-}" ] && [ -z "${XAUTHORITY:-}" ] && [ -f "${HOME:-/nonexistent}/.Xauthority" ]; then
        export XAUTHORITY="$HOME/.Xauthority"
    fi
    case ${WAYLAND_DISPLAY:-/} in
    /*) ;;
    *) [ -z "${XDG_RUNTIME_DIR:-}" ] || export WAYLAND_DISPLAY="$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" ;;
    esac
    export HOME="$1/home" TMPDIR="$1/tmp" XDG_RUNTIME_DIR="$1/run" \
        XDG_CONFIG_HOME="$1/home/.config" XDG_CACHE_HOME="$1/home/.cache" \
        XDG_DATA_HOME="$1/home/.local/share" XDG_STATE_HOME="$1/home/.local/state"
}
