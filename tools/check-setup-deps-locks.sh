#!/usr/bin/env bash
# usage: check-setup-deps-locks.sh SETUP_DEPS_SH
# setup-deps against a stand-in apt-get (and dpkg-query, sudo) that finds a
# package lock held a few times before it gets it, as when another apt
# updates its package lists: it waits, says so once, and installs; a lock
# held past the deadline, or another failure, ends it with apt's message.
# Nothing of this machine's apt is touched.
set -u
setup=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bin"
failures=0

# Every package is missing.
cat >"$scratch/bin/dpkg-query" <<'FAKE'
#!/bin/sh
printf 'unknown ok not-installed'
FAKE
cat >"$scratch/bin/sudo" <<'FAKE'
#!/bin/sh
exec "$@"
FAKE
# apt-get: FAKE_LOCKED tells how many times the command named FAKE_LOCKED_AT
# finds its lock held (-1: always); FAKE_FAILURE makes install fail otherwise.
cat >"$scratch/bin/apt-get" <<'FAKE'
#!/bin/bash
for argument; do
    case $argument in update | install) command=$argument ;; esac
done
echo "$command $* (LC_ALL=${LC_ALL:-}, DEBIAN_FRONTEND=${DEBIAN_FRONTEND:-})" >>"$FAKE_CALLS"
tries=$(grep -c "^$command " "$FAKE_CALLS")
if [[ "$command" == "$FAKE_LOCKED_AT" ]] && { ((FAKE_LOCKED < 0)) || ((tries <= FAKE_LOCKED)); }; then
    # apt's own lines for each way a lock can fail.
    case ${FAKE_LOCK_KIND:-held} in
    held)
        echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)"
        echo "E: Unable to lock directory /var/lib/apt/lists/"
        ;;
    held-unnamed)
        echo "E: Could not get lock /var/lib/dpkg/lock-frontend - open (11: Resource temporarily unavailable)"
        echo "E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), is another process using it?"
        ;;
    unreadable)
        echo "E: Could not open lock file /var/lib/apt/lists/lock - open (13: Permission denied)"
        echo "E: Unable to lock directory /var/lib/apt/lists/"
        ;;
    not-root)
        echo "E: Could not open lock file /var/lib/dpkg/lock-frontend - open (13: Permission denied)"
        echo "E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), are you root?"
        ;;
    esac
    exit 100
fi
if [[ "$command" == install && -n "${FAKE_FAILURE:-}" ]]; then
    echo "E: $FAKE_FAILURE"
    exit 100
fi
if [[ "$command" == install ]]; then
    echo "Need to get 1 kB of archives."
    echo "Setting up cmake (3.25.1-1) ..."
fi
FAKE
chmod +x "$scratch/bin/"*

# run NAME LOCKED_AT LOCKED WAIT FAILURE [LOCK_KIND]: setup-deps with the
# stand-ins; its status, output and apt-get's calls in $status, $said and
# $calls.
run() {
    : >"$scratch/calls"
    said=$(PATH="$scratch/bin:$PATH" LC_ALL=de_DE.UTF-8 FAKE_CALLS="$scratch/calls" FAKE_LOCKED_AT=$2 FAKE_LOCKED=$3 \
        BRIVEL_APT_LOCK_WAIT_SECONDS=$4 FAKE_FAILURE=$5 FAKE_LOCK_KIND=${6:-held} TMPDIR=$scratch "$setup" 2>&1)
    status=$?
    calls=$(cat "$scratch/calls")
}

expect() {
    if ! eval "$2"; then
        echo "FAIL: $1 ($2); status $status, apt-get called as:"
        printf '  %s\n' "$calls"
        echo "setup-deps said:"
        printf '%s\n' "$said"
        failures=$((failures + 1))
    fi
}
count() { grep -c "$1" <<<"$2"; }

run "the lists' lock held twice" update 2 600 ""
expect "it waits and installs" '((status == 0)) && (($(count "^update" "$calls") == 3)) && (($(count "^install" "$calls") == 1))'
expect "it says once that it waits" '(($(count "waiting for it" "$said") == 1)) && [[ "$said" == *"Could not get lock /var/lib/apt/lists/lock. It is held by process 4242"* ]]'
expect "it says the wait in minutes" '[[ "$said" == *"up to 10 minutes in all"* ]]'
expect "it tells what it set up" '[[ "$said" == *"setup-deps: set up cmake"* ]]'
expect "apt waits for dpkg's lock itself" '[[ "$calls" == *"DPkg::Lock::Timeout="* ]]'
expect "apt speaks the words it is read for, and asks nothing" \
    '! grep -v -F "(LC_ALL=C, DEBIAN_FRONTEND=noninteractive)" <<<"$calls"'

run "the archives' lock held once" install 1 600 ""
expect "it waits and installs" '((status == 0)) && (($(count "^install" "$calls") == 2))'

run "dpkg's lock held by a process apt cannot name" install 1 45 "" held-unnamed
expect "it waits and installs" '((status == 0)) && (($(count "^install" "$calls") == 2))'
expect "it quotes the line that says the lock is held, in seconds" \
    '[[ "$said" == *"up to 45 seconds in all: E: Could not get lock /var/lib/dpkg/lock-frontend - open (11:"* ]]'

# The cases that must fail at once wait a few seconds at most: long enough
# that a setup-deps that waited would call apt-get again (it tries every
# 2 s), which the count of its calls shows, and short enough to fail fast.
at_once_wait=5

# A lock file that cannot be opened is held by no one: waiting cannot help.
for kind in unreadable not-root; do
    run "a lock that cannot be taken ($kind)" update -1 $at_once_wait "" $kind
    expect "it fails at once with apt's message ($kind)" \
        '((status != 0)) && (($(count "^update" "$calls") == 1)) && [[ "$said" == *"E: Could not open lock file"* ]] && [[ "$said" != *"waiting"* ]]'
done

run "a lock held past the deadline" update -1 3 ""
expect "it fails with apt's message" '((status != 0)) && [[ "$said" == *"updating the package lists failed"* ]] && [[ "$said" == *"E: Could not get lock"* ]]'
expect "it tried for the deadline only" '(($(count "^update" "$calls") <= 4)) && (($(count "^install" "$calls") == 0))'

run "another failure" none 0 $at_once_wait "Unable to locate package chromium"
expect "it fails at once with apt's message" '((status != 0)) && (($(count "^install" "$calls") == 1)) && [[ "$said" == *"E: Unable to locate package chromium"* ]] && [[ "$said" != *"waiting"* ]]'

if [[ -n "$(find "$scratch" -maxdepth 1 -name 'brivel-setup-deps.*')" ]]; then
    echo "FAIL: setup-deps left its log behind"
    failures=$((failures + 1))
fi
exit $((failures > 0))
