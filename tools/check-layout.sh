#!/usr/bin/env bash
# usage: check-layout.sh [SOURCE_DIR]
# Reads the tree's include graph and fails, naming each offending include,
# where the layout's rules (README.md, section "Layout") are broken:
#  - a file includes the `detail/` of another part: what two parts share is
#    public in the lower one;
#  - a part's tests include a test fixture that lives in, or brings in, a
#    part above it: fixtures live with the lowest part that uses them.
# A part is a folder with a CMakeLists.txt or a tests/ folder of its own
# (BrivelExtension/services, IPCCore/model/values, platform/xpc); a file
# belongs to the innermost part that holds it, its tests, detail/, fuzz/ and
# examples/ folders included. One part is above another when its code (tests
# aside) includes the other's headers, directly or through other parts.
set -euo pipefail
root=${1:-"$(dirname "$0")/.."}
cd "$root"

# One pass of find names the sources ("F <file>") and the folders that hold
# a CMakeLists.txt or a tests/ folder ("P <folder>"); one pass of grep gives
# the includes ("./<file>:#include ..."): few processes, so that the check
# stays quick on a loaded machine.
{
    find . -mindepth 1 \( -name '.*' -o -name build -o -name 'build-*' \) -prune \
        -o -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' -o -name '*.c' \) \
        -printf 'F %P\n' \
        -o \( -name CMakeLists.txt -o -type d -name tests \) -printf 'P %h\n'
    grep -r -H -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<][^">]+[">]' \
        --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.cc' --include='*.c' \
        --exclude-dir='.?*' --exclude-dir=build --exclude-dir='build-*' . || true
} | awk '
function normalized(path,    count, pieces, stack, depth, i, result) {
    count = split(path, pieces, "/")
    depth = 0
    for (i = 1; i <= count; i++) {
        if (pieces[i] == "" || pieces[i] == ".")
            continue
        if (pieces[i] == "..") {
            if (depth > 0)
                depth--
            continue
        }
        stack[++depth] = pieces[i]
    }
    result = ""
    for (i = 1; i <= depth; i++)
        result = result (i > 1 ? "/" : "") stack[i]
    return result
}
function folder(path) {
    return path ~ /\// ? substr(path, 1, match(path, /\/[^\/]*$/) - 1) : ""
}
function partOf(path,    candidate) {
    candidate = folder(path)
    while (candidate != "") {
        if (candidate in isPart)
            return candidate
        candidate = folder(candidate)
    }
    return "(root)"
}
function isTest(path) {
    return path ~ /(^|\/)tests\//
}
function isPrivate(path) {
    return path ~ /(^|\/)detail\//
}
$1 == "P" {
    sub(/^\.\/?/, "", $2)
    if ($2 != "" && $2 !~ /(^|\/)(tests|detail|fuzz|examples|support)(\/|$)/)
        isPart[$2] = 1
    next
}
$1 == "F" { isFile[$2] = 1; next }
/^\.\// {
    colon = index($0, ":")
    from = substr($0, 3, colon - 3)
    if (!match(substr($0, colon + 1), /["<][^">]+[">]/))
        next
    text = substr($0, colon + 1 + RSTART, RLENGTH - 2)
    target = normalized(folder(from) "/" text)
    if (!(target in isFile)) {
        target = normalized(text)
        if (!(target in isFile))
            next
    }
    edges++
    edgeFrom[edges] = from
    edgeTo[edges] = target
}
END {
    partCount = 0
    for (p in isPart)
        partIndex[p] = ++partCount
    partIndex["(root)"] = ++partCount
    for (p in partIndex)
        partName[partIndex[p]] = p

    # Which part uses which, from the code outside tests.
    for (e = 1; e <= edges; e++) {
        a = partOf(edgeFrom[e])
        b = partOf(edgeTo[e])
        if (a != b && !isTest(edgeFrom[e]) && !isTest(edgeTo[e]))
            uses[partIndex[a], partIndex[b]] = 1
    }
    for (k = 1; k <= partCount; k++)
        for (i = 1; i <= partCount; i++)
            if ((i, k) in uses)
                for (j = 1; j <= partCount; j++)
                    if ((k, j) in uses)
                        uses[i, j] = 1

    # The parts whose headers each test file includes directly, and what
    # each fixture (a header under a tests/ folder) brings in.
    for (e = 1; e <= edges; e++) {
        from = edgeFrom[e]
        to = edgeTo[e]
        if (isTest(from) && !isTest(to))
            named[from, partIndex[partOf(to)]] = 1
        if (isTest(from) && isTest(to))
            fixtureIncludes[from] = fixtureIncludes[from] " " to
        if (isTest(from) && !isTest(to))
            brings[from] = brings[from] " " partIndex[partOf(to)]
    }

    failures = 0
    for (e = 1; e <= edges; e++) {
        from = edgeFrom[e]
        to = edgeTo[e]
        fromPart = partOf(from)
        toPart = partOf(to)
        if (isPrivate(to) && fromPart != toPart) {
            printf "%s includes %s, private to %s: make it public there, or move it to its one user\n", \
                from, to, toPart
            failures++
        }
        if (!isTest(from) || !isTest(to) || fromPart == toPart)
            continue
        u = partIndex[fromPart]
        # The fixture and every fixture it includes, and the parts they bring in.
        delete seen
        delete pulled
        pending = " " to
        pulled[partIndex[toPart]] = 1
        while (pending != "") {
            count = split(pending, queue, " ")
            pending = ""
            for (q = 1; q <= count; q++) {
                if (queue[q] in seen)
                    continue
                seen[queue[q]] = 1
                n = split(brings[queue[q]], parts, " ")
                for (i = 1; i <= n; i++)
                    pulled[parts[i]] = 1
                pending = pending fixtureIncludes[queue[q]]
            }
        }
        for (p in pulled) {
            p += 0
            if (p == u || !((p, u) in uses) || ((u, p) in uses))
                continue
            # A test that names the higher part itself takes the fixture no higher.
            direct = 0
            for (s = 1; s <= partCount; s++)
                if (((from, s) in named) && (s == p || ((s, p) in uses)))
                    direct = 1
            if (direct)
                continue
            printf "%s includes the fixture %s, which %s %s, above %s: fixtures live with the lowest part that uses them\n", \
                from, to, (p == partIndex[toPart] ? "lives in" : "brings in"), partName[p], fromPart
            failures++
        }
    }
    if (failures > 0) {
        printf "check-layout: %d include(s) break the layout (README.md, \"Layout\")\n", failures
        exit 1
    }
}
' >&2
