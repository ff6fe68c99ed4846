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
export DEBIAN_FRONTEND=noninteractive
# Another apt or dpkg (an unattended upgrade, a parallel set-up) may hold the
# package locks: wait for them, up to 10 minutes, instead of failing at once.
apt_wait=(-o DPkg::Lock::Timeout=600)
echo "setup-deps: updating the package lists"
"${sudo_cmd[@]}" apt-get "${apt_wait[@]}" update -qq
# One line per package as it is fetched and set up; apt's whole output goes
# to a file, shown when it fails.
log=$(mktemp -t brivel-setup-deps.XXXXXX)
trap 'rm -f "$log"' EXIT
if ! "${sudo_cmd[@]}" apt-get "${apt_wait[@]}" install -y -q --no-install-recommends "${missing[@]}" 2>&1 |
    tee "$log" | sed -u -n -e 's/^Need to get /setup-deps: fetching /p' -e 's/^Setting up \([^ ]*\).*/setup-deps: set up \1/p'; then
    echo "setup-deps: the installation failed:" >&2
    tail -20 "$log" >&2
    exit 1
fi
