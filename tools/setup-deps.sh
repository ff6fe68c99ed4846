#!/usr/bin/env bash
# Installs every Debian package that building, testing and running need.
# Idempotent: when everything is present it only checks, quietly.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config git
    clang libclang-rt-14-dev
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
    libicu-dev libsystemd-dev libsdbus-c++-dev dbus dbus-bin
    qt6-base-dev fonts-dejavu-core libcurl4-openssl-dev
    libappstream-dev libxcb1-dev
    libspdlog-dev
    libatspi2.0-dev at-spi2-core xvfb xdotool x11-xserver-utils chromium
    lld
)

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$package")
done

if ((${#missing[@]} == 0)); then
    exit 0
fi

echo "setup-deps: installing ${missing[*]} and what they need (a few minutes on a fresh machine)"
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
    sudo_cmd=(sudo)
fi
log=$(mktemp -t brivel-setup-deps.XXXXXX)
trap 'rm -f "$log"' EXIT

# Another apt or dpkg (an unattended upgrade, a parallel set-up) may hold the
# package locks: wait for them, up to 10 minutes in all, instead of failing
# at once. apt waits for dpkg's lock itself (DPkg::Lock::Timeout) but not for
# the package lists' lock, which an apt updating its lists holds for minutes,
# nor for the archives' lock: those are tried again every few seconds.
lock_wait=${BRIVEL_APT_LOCK_WAIT_SECONDS:-600}
deadline=$((SECONDS + lock_wait))
# The wait in whole minutes where it is some, in seconds otherwise.
if ((lock_wait >= 60 && lock_wait % 60 == 0)); then
    lock_wait_said="$((lock_wait / 60)) minute"
    ((lock_wait == 60)) || lock_wait_said+=s
else
    lock_wait_said="$lock_wait second"
    ((lock_wait == 1)) || lock_wait_said+=s
fi
# apt's words for a lock that another process holds: its holder named, or the
# lock refused (EAGAIN, EACCES) with no holder to name. A lock file that
# cannot be opened ("Could not open lock file", "are you root?") is not held
# by anyone, and waiting would not help.
held_lock='Could not get lock .*(It is held by process [0-9]+| - open \((11|13): )|is another process using it\?'

# run_apt WHAT FILTER ARGUMENT...: apt-get ARGUMENT..., its whole output in
# $log and on the terminal what the sed script FILTER keeps of it. Fails
# with apt's message when apt fails for another reason than a lock another
# process holds, or still finds it held at the deadline.
run_apt() {
    local what=$1 filter=$2 told=false left
    shift 2
    for (( ; ; )); do
        left=$((deadline > SECONDS ? deadline - SECONDS : 0))
        # In the C locale, whose words the filters and the lock's match read;
        # through env, as sudo drops the caller's environment.
        if "${sudo_cmd[@]}" env LC_ALL=C DEBIAN_FRONTEND=noninteractive \
            apt-get -o DPkg::Lock::Timeout="$left" "$@" 2>&1 | tee "$log" | sed -u -n "$filter"; then
            return 0
        fi
        if ((SECONDS >= deadline)) || ! grep -q -E "$held_lock" "$log"; then
            echo "setup-deps: $what failed:" >&2
            tail -20 "$log" >&2
            exit 1
        fi
        if ! $told; then
            echo "setup-deps: another apt holds a lock that $what needs; waiting for it, up to $lock_wait_said in all:" \
                "$(grep -m 1 -E "$held_lock" "$log")"
            told=true
        fi
        sleep $((left < 2 ? left : 2))
    done
}

echo "setup-deps: updating the package lists"
run_apt "updating the package lists" '' update -qq
# One line per package as it is fetched and set up.
run_apt "the installation" 's/^Need to get /setup-deps: fetching /p; s/^Setting up \([^ ]*\).*/setup-deps: set up \1/p' \
    install -y -q --no-install-recommends "${missing[@]}"
