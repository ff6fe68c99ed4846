#!/usr/bin/env bash
# usage: copy-source.sh SOURCE DEST
#        copy-source.sh --list SOURCE
# Copies the source files of the tree SOURCE into DEST, keeping their times,
# or with --list only writes their names to standard output, each ended by a
# NUL. In a git checkout those are the files git lists: the tracked ones
# still there and the untracked ones it does not ignore. Outside one, every
# file that no .gitignore file names. Never build/, nor the files of what
# git lists as a directory (a submodule, or a repository inside the tree),
# which are not the tree's own. When git cannot list the files, it says why
# in one line on standard error (git's fatal line) and copies nothing.
set -euo pipefail

usage() {
    echo "usage: copy-source.sh SOURCE DEST | copy-source.sh --list SOURCE" >&2
    exit 2
}
(($# == 2)) || usage
dest=""
if [[ "$1" == --list ]]; then
    source=$2
else
    source=$1
    mkdir -p "$2"
    dest=$(cd "$2" && pwd)
fi
cd "$source"
# safe.directory must name the checkout as git does: by its physical path.
top=$(pwd -P)

mkdir -p build
scratch=$(mktemp -d "$top/build/copy-source.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

if [[ -e .git || -L .git ]]; then
    fix="repair the checkout (git -C '$top' status says more), or clone it anew"
    list() {
        # Run as root on another user's checkout, git would not read it. The
        # user asked to build and run this very tree, which runs its code
        # anyway; listing its files trusts it no further.
        git -c safe.directory="$top" ls-files -z --cached --others --exclude-standard
    }
else
    fix="install git (tools/setup-deps.sh does) and let '$top/build' be written"
    list() {
        # A repository of its own, empty, gives git's reading of the
        # .gitignore files; not the user's own excludes, which are theirs.
        git init -q --bare "$scratch/git" &&
            git --git-dir="$scratch/git" --work-tree=. ls-files -z --others --exclude-per-directory=.gitignore
    }
fi
status=0
list >"$scratch/listed" 2>"$scratch/said" || status=$?
if ((status != 0)); then
    # git's last word says most ("fatal: index file corrupt" after
    # "error: bad signature"); else its first.
    said=$(grep -m 1 '^fatal: ' "$scratch/said" || head -n 1 "$scratch/said")
    echo "copy-source.sh: git cannot list the source files of $top: ${said:-status $status}; $fix" >&2
    exit 1
fi

# Not the build trees, nor a file deleted but still in git's index.
while IFS= read -r -d '' file; do
    if [[ "$file" != build/* && (-e "$file" || -L "$file") ]]; then
        printf '%s\0' "$file"
    fi
done <"$scratch/listed" >"$scratch/files"

if [[ -z "$dest" ]]; then
    cat "$scratch/files"
else
    # What git lists as a directory comes as that directory alone, empty.
    tar --null --no-recursion -T "$scratch/files" -cf - | tar -C "$dest" -xf -
fi
