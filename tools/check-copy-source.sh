#!/usr/bin/env bash
# usage: check-copy-source.sh COPY_SOURCE_SH
# The copy of the source that tools/test.sh builds its release in
# (copy-source.sh) holds the files git lists and no others: no ignored file,
# no file of a submodule or of a repository inside the tree; as root on a
# checkout that another user owns too. Outside a checkout it leaves out what
# the .gitignore files name. A checkout that git cannot list gets one line
# with git's fatal one. Nothing is left in the tree's build/.
set -u
copy=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# git without this machine's or this user's settings: a safe.directory there
# would hide the case of another user's checkout.
export GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null
export GIT_AUTHOR_NAME=check GIT_AUTHOR_EMAIL=check@example.com
export GIT_COMMITTER_NAME=check GIT_COMMITTER_EMAIL=check@example.com

upstream=$scratch/upstream
git init -q "$upstream"
echo upstream >"$upstream/upstream.txt"
git -C "$upstream" add upstream.txt
git -C "$upstream" commit -qm upstream

checkout=$scratch/checkout
git init -q "$checkout"
(
    cd "$checkout" || exit 1
    mkdir src ignored-dir build
    printf '/build/\n/ignored-dir/\n*.tmp\n' >.gitignore
    printf 'generated.h\n!keep.tmp\n' >src/.gitignore
    echo 'int main() {}' >src/main.cpp
    echo text >'src/a name with spaces.txt'
    ln -s src/main.cpp link
    echo gone >gone.txt
    git add .
    git -c protocol.file.allow=always submodule add -q "$upstream" sub
    git commit -qm tree
    rm gone.txt
    echo notes >notes.txt
    echo kept >src/keep.tmp
    echo ignored >src/scratch.tmp
    echo ignored >src/generated.h
    echo ignored >ignored-dir/file
    echo built >build/out
    git init -q nested
    echo nested >nested/file
    git -C nested add file
    git -C nested commit -qm nested
) || fail "the checkout could not be made"
# An old time, which the copy keeps: the release tree then rebuilds only what
# changed.
touch -d 2001-02-03T04:05:06 "$checkout/src/main.cpp"

plain=$scratch/plain
cp -a "$checkout" "$plain"
rm -rf "$plain/.git"

# copied NAME SOURCE EXPECTED...: copies SOURCE, whose files (not folders)
# must be exactly EXPECTED, with their times, and SOURCE/build as it was.
copied() {
    local name=$1 source=$2 dest status said
    shift 2
    dest=$(mktemp -d "$scratch/copy.XXXXXX")
    said=$("$copy" "$source" "$dest" 2>&1)
    status=$?
    if ((status != 0)) || [[ -n "$said" ]]; then
        fail "$name: status $status; it said: $said"
    fi
    local files expected
    files=$(cd "$dest" && find . -mindepth 1 ! -type d -printf '%P\n' | LC_ALL=C sort)
    expected=$(printf '%s\n' "$@" | LC_ALL=C sort)
    if [[ "$files" != "$expected" ]]; then
        fail "$name: the copy holds"$'\n'"$files"$'\n'"not"$'\n'"$expected"
    fi
    if [[ "$(stat -c %Y "$dest/src/main.cpp" 2>/dev/null)" != "$(stat -c %Y "$source/src/main.cpp")" ]]; then
        fail "$name: the copy's files do not keep their times"
    fi
    said=$("$copy" --list "$source" 2>&1 >/dev/null)
    status=$?
    if ((status != 0)) || [[ -n "$said" ]]; then
        fail "$name: listing: status $status; it said: $said"
    fi
    left_behind "$name" "$source"
    rm -rf "$dest"
}

# left_behind NAME SOURCE: the copy's scratch folder in SOURCE/build is gone.
left_behind() {
    local left
    left=$(find "$2/build" -mindepth 1 ! -path "$2/build/out" 2>/dev/null)
    if [[ -n "$left" ]]; then
        fail "$1: left in build/: $left"
        rm -rf "${2:?}/build"/copy-source.*
    fi
}

in_git=(.gitignore .gitmodules link notes.txt src/.gitignore 'src/a name with spaces.txt' src/keep.tmp src/main.cpp)
copied "a checkout" "$checkout" "${in_git[@]}"
# There sub's .git names a repository that went with the top one's .git:
# sub is a plain folder. nested is a repository still.
copied "a tree without .git" "$plain" "${in_git[@]}" sub/upstream.txt

if ((EUID == 0)); then
    chown -R 65534 "$checkout"
    if [[ "$(git -C "$checkout" status 2>&1)" != *"dubious ownership"* ]]; then
        fail "git reads a checkout that another user owns: that case checks nothing here"
    fi
    copied "another user's checkout, as root" "$checkout" "${in_git[@]}"
    # The broken checkouts below are broken in one way only.
    chown -R "$EUID" "$checkout"
else
    echo "SKIP: another user's checkout: only root can give one to another user"
fi

# A checkout that git cannot list: one line, with git's fatal one.
broken=$scratch/broken
for case in "a corrupt index" "a .git file that names no repository"; do
    rm -rf "$broken"
    cp -a "$checkout" "$broken"
    case $case in
    "a corrupt index") head -c 100 /dev/zero >"$broken/.git/index" ;;
    *)
        rm -rf "$broken/.git"
        echo "gitdir: $scratch/nowhere" >"$broken/.git"
        ;;
    esac
    gits=$(cd "$broken" && git ls-files 2>&1 >/dev/null | grep -m 1 '^fatal: ')
    dest=$(mktemp -d "$scratch/copy.XXXXXX")
    for how in copy list; do
        if [[ "$how" == copy ]]; then
            "$copy" "$broken" "$dest" 2>"$scratch/err"
        else
            "$copy" --list "$broken" >/dev/null 2>"$scratch/err"
        fi
        status=$?
        said=$(cat "$scratch/err")
        if ((status == 0)); then
            fail "$case ($how): status 0"
        fi
        if [[ -z "$gits" || "$(wc -l <"$scratch/err")" != 1 || "$said" != *"$gits"* ]]; then
            fail "$case ($how): not one line with git's \"$gits\"; it said:"$'\n'"$said"
        fi
        left_behind "$case ($how)" "$broken"
    done
    rm -rf "$dest"
done
exit $((failures > 0))
