#!/usr/bin/env bash
# usage: tools/install-check/check.sh
#
# The README's installation, command for command, into a home folder of its
# own (HOME is a scratch folder, so ~/.local is that folder's), and what the
# installed tree must then give:
# - the program, which runs from there on the installed libraries and, with
#   no display, says so in one line and exits with status 1;
# - its user service, where a user's service manager looks, starting the
#   installed program (and passing `systemd-analyze --user verify` where
#   systemd-analyze exists);
# - the libraries, through their CMake packages and, with the README's two
#   lines, their pkg-config files, to an outside program (consumer/) that
#   then runs on the installed libraries with no LD_LIBRARY_PATH;
# - the README's uninstallation, which leaves no installed file behind.
# CI runs it from tools/test.sh, in that script's copy of the source, whose
# build/release it has configured with warnings as errors.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

say() { echo "install-check: $*"; }
fail() {
    echo "install-check: $*" >&2
    exit 1
}

scratch=$(mktemp -d -t brivel-install-check.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
home=$scratch/home
prefix=$home/.local
mkdir -p "$home"

# The README's commands, each on a line of its own there.
install_commands=(
    "cmake --preset release"
    "cmake --build build/release --target BrivelExtension BrivelUIKit Tracewell-dynamic"
    "cmake --install build/release --prefix ~/.local"
)
uninstall_command="xargs -d '\\n' rm -f < build/release/install_manifest.txt"
# A program of one's own through pkg-config, run path included.
pkgconfig_commands=(
    'export PKG_CONFIG_PATH=$HOME/.local/lib/pkgconfig'
    'c++ -std=c++20 your-program.cpp -o your-program $(pkg-config --cflags --libs Tracewell BrivelUIKit) -Wl,-rpath,$HOME/.local/lib'
)
for command in "${install_commands[@]}" "$uninstall_command" "${pkgconfig_commands[@]}"; do
    grep -qxF -- "    $command" README.md || fail "README.md does not say \`$command\` on a line of its own"
done

for command in "${install_commands[@]}"; do
    say "$command"
    HOME=$home bash -c "$command" || fail "\`$command\` failed"
done

for file in bin/BrivelExtension \
    lib/libTracewell-dynamic.so lib/libBrivelUIKit.so \
    include/Tracewell/logging/Logger.h include/Tracewell/logging/RuntimeLogger.h \
    include/BrivelUIKit/style-kit/BrivelUIKit.h \
    lib/cmake/Tracewell/TracewellConfig.cmake lib/cmake/BrivelUIKit/BrivelUIKitConfig.cmake \
    lib/pkgconfig/Tracewell.pc lib/pkgconfig/BrivelUIKit.pc \
    share/BrivelExtension/ChromeSuggestions.json \
    share/systemd/user/brivel-extension.service; do
    [ -e "$prefix/$file" ] || fail "not installed: ~/.local/$file"
done

# The program, with nothing of the caller's environment: the installed
# libraries beside it, no display.
program=$prefix/bin/BrivelExtension
# Read whole before it is searched: grep -q ends at the first match, and a
# writer still writing then fails the pipeline (pipefail) with SIGPIPE.
libraries=$(env -i HOME="$home" LD_LIBRARY_PATH= ldd "$program")
grep -qF "libTracewell-dynamic.so.1 => $prefix/bin/../lib/" <<<"$libraries" ||
    fail "the installed program does not load the installed libTracewell-dynamic: $(ldd "$program" | grep Tracewell)"
status=0
env -i HOME="$home" PATH="$PATH" "$program" >"$scratch/out" 2>"$scratch/err" || status=$?
expected="BrivelExtension cannot start: no display (neither DISPLAY nor WAYLAND_DISPLAY is set)"
[ "$status" -eq 1 ] && [ "$(cat "$scratch/err")" = "$expected" ] && ! grep -q 'cannot start' "$scratch/out" ||
    fail "without a display the program ended with status $status, saying: $(cat "$scratch/err" "$scratch/out")"

# The user service.
unit=$prefix/share/systemd/user/brivel-extension.service
grep -qx "ExecStart=$prefix/bin/BrivelExtension" "$unit" ||
    fail "the user service starts $(grep '^ExecStart=' "$unit"), not the installed program"
grep -qx "Restart=on-failure" "$unit" || fail "the user service does not restart on failure"
if command -v systemd-analyze >/dev/null; then
    runtime=$scratch/runtime
    mkdir -m 700 "$runtime"
    user_manager=(env -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME="$home" XDG_RUNTIME_DIR="$runtime")
    grep -qxF "$prefix/share/systemd/user" <<<"$("${user_manager[@]}" systemd-analyze --user unit-paths)" ||
        fail "a user's service manager does not look in ~/.local/share/systemd/user"
    "${user_manager[@]}" systemd-analyze --user verify "$unit" || fail "systemd-analyze --user verify refuses the user service"
else
    say "no systemd-analyze here: the user service is not verified"
fi

# An outside program, through the CMake packages, and through pkg-config
# with the README's lines as they stand, in a shell whose HOME is the
# scratch home.
say "an outside program against the installed libraries"
cmake -S tools/install-check/consumer -B "$scratch/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/consumer" >/dev/null
mkdir "$scratch/pkgconfig"
cp tools/install-check/consumer/main.cpp "$scratch/pkgconfig/your-program.cpp"
printf -v lines '%s\n' "${pkgconfig_commands[@]}"
(cd "$scratch/pkgconfig" && env -u PKG_CONFIG_PATH HOME="$home" bash -euc "$lines") ||
    fail "the README's pkg-config lines failed"
for consumer in "$scratch/consumer/consumer-cmake" "$scratch/pkgconfig/your-program"; do
    output=$(env -u LD_LIBRARY_PATH QT_QPA_PLATFORM=offscreen "$consumer") ||
        fail "$consumer failed: $output"
    [ "$(echo "$output" | tail -1)" = ok ] || fail "$consumer said: $output"
done

say "$uninstall_command"
HOME=$home bash -c "$uninstall_command" || fail "\`$uninstall_command\` failed"
left=$(find "$prefix" -type f -o -type l)
[ -z "$left" ] || fail "left after the uninstallation: $left"
say "the README's installation and uninstallation work"
