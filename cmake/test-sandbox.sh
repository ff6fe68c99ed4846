#!/bin/sh
# usage: test-sandbox.sh setup SANDBOXES
#        test-sandbox.sh cleanup SANDBOXES
#        test-sandbox.sh run SANDBOXES COMMAND...
#
# Every CTest test runs in folders of its own, never the user's: HOME, the
# XDG folders, XDG_RUNTIME_DIR (mode 0700) and TMPDIR. CTest's fixture makes
# a folder for its run ("setup"), each test one of its own in it as it starts
# ("run", which then becomes the test's command), and the fixture removes the
# run's folder once its tests have ended ("cleanup"): also those that failed
# or that CTest killed at their timeout, which could not clean up themselves.
#
# The run's folder is in /tmp for a short path: Unix socket paths are limited
# to 107 bytes, and the tests make sockets a few folders below TMPDIR and
# XDG_RUNTIME_DIR. SANDBOXES, in the build tree, holds a link to it named
# after CTest's process id, the parent of every test's process, so that two
# runs in one build tree at the same time keep apart.
set -eu
action=$1
sandboxes=$2
shift 2

# Removes the run's folder that `link` names, and the link: only a folder
# that setup made (a link can be edited by hand).
remove() {
    target=$(readlink "$1") || return 0
    case $target in
    /tmp/brivel-??????) [ ! -d "$target" ] || [ ! -O "$target" ] || rm -rf "$target" ;;
    esac
    rm -f "$1"
}

case $action in
setup)
    mkdir -p "$sandboxes"
    for link in "$sandboxes"/*; do
        # Runs that ended without their cleanup (CTest interrupted), and a
        # setup before this one in the same run (--repeat).
        if [ -L "$link" ] && { [ "${link##*/}" = "$PPID" ] || ! kill -0 "${link##*/}" 2>/dev/null; }; then
            remove "$link"
        fi
    done
    root=$(mktemp -d /tmp/brivel-XXXXXX)
    # Others may pass through, not list: a test's peer that runs as another
    # user reaches a socket in the test's TMPDIR (each runtime folder stays 0700).
    chmod 711 "$root"
    ln -s "$root" "$sandboxes/$PPID"
    ;;
cleanup)
    remove "$sandboxes/$PPID"
    ;;
run)
    if ! root=$(readlink "$sandboxes/$PPID") || [ ! -d "$root" ]; then
        echo "test-sandbox: no folder for this test run; tests run through ctest, whose fixture makes it" >&2
        exit 1
    fi
    box=$(mktemp -d "$root/XXX")
    chmod 711 "$box"
    . "$(dirname "$0")/../tools/private-home.sh"
    use_private_home "$box"
    exec "$@"
    ;;
*)
    echo "usage: test-sandbox.sh setup|cleanup SANDBOXES, or run SANDBOXES COMMAND..." >&2
    exit 2
    ;;
esac
