#!/usr/bin/env bash
# usage: check-layout-tests.sh CHECK_LAYOUT_SH
# The layout check against small trees of its own: it passes a sound one,
# and in a tree with one module per case it names each break it is there to
# catch and nothing else. Two runs of the check in all, and few processes
# besides, so that the test stays quick on a loaded machine.
set -u
check=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

# plant TREE MODULE...: in each module a root library that sits lowest (as
# a module's shared test support does), a part "low" and a part "high" above
# it, and fixtures at each level, all sound.
plant() {
    local tree=$1 module
    shift
    for module in "$@"; do
        mkdir -p "$tree/$module/tests" "$tree/$module/low/detail" "$tree/$module/low/tests" "$tree/$module/high/tests"
        : >"$tree/$module/CMakeLists.txt"
        : >"$tree/$module/low/CMakeLists.txt"
        : >"$tree/$module/high/CMakeLists.txt"
        printf '#pragma once\n' >"$tree/$module/Base.h"
        printf '#pragma once\n' >"$tree/$module/low/detail/Private.h"
        printf '#include "%s/Base.h"\n#include "%s/low/detail/Private.h"\n' "$module" "$module" >"$tree/$module/low/Low.h"
        printf '#include "%s/low/Low.h"\n' "$module" >"$tree/$module/high/High.h"
        printf '#include "%s/low/detail/Private.h"\n#include "%s/tests/Shared.h"\n' "$module" "$module" \
            >"$tree/$module/low/tests/LowTests.cpp"
        printf '#include "%s/Base.h"\n' "$module" >"$tree/$module/tests/Shared.h"
        printf '#include "%s/high/High.h"\n' "$module" >"$tree/$module/high/tests/HighFixture.h"
        printf '#include "%s/high/High.h"\n' "$module" >"$tree/$module/tests/HighShared.h"
        printf '#include "%s/high/tests/HighFixture.h"\n#include "%s/tests/HighShared.h"\n' "$module" "$module" \
            >"$tree/$module/high/tests/HighTests.cpp"
    done
}

# run TREE: the check's status and what it said, in $status and $said.
run() {
    said=$("$check" "$1" 2>&1)
    status=$?
}

fail() {
    echo "FAIL: $1; the check ended with $status and said:"
    printf '%s\n' "$said"
    failures=$((failures + 1))
}

# A sound tree passes, silently.
plant "$scratch/sound" mod
run "$scratch/sound"
if [ "$status" -ne 0 ] || [ -n "$said" ]; then
    fail "a sound tree did not pass"
fi

# One module per case; each break named once, the sound cases not at all.
tree=$scratch/broken
plant "$tree" reach root fixture shared through names outside
# A part includes another part's detail/.
printf '#include "reach/low/detail/Private.h"\n' >"$tree/reach/high/High.cpp"
# A module's root includes the detail/ of a part inside it.
printf '#include "root/low/detail/Private.h"\n' >"$tree/root/Base.cpp"
# A lower part's tests use a fixture kept in a higher part's tests.
printf '#include "fixture/high/tests/HighFixture.h"\n' >>"$tree/fixture/low/tests/LowTests.cpp"
# A lower part's tests use a shared fixture that brings in a higher part.
printf '#include "shared/tests/HighShared.h"\n' >>"$tree/shared/low/tests/LowTests.cpp"
# ... or brings it in through another fixture.
printf '#include "through/tests/HighShared.h"\n' >>"$tree/through/tests/Shared.h"
# Sound: a test that names the higher part itself takes the fixture no higher.
printf '#include "names/high/High.h"\n#include "names/tests/HighShared.h"\n' >>"$tree/names/low/tests/LowTests.cpp"
# Sound: headers that are not the tree's own.
printf '#include <detail/Private.h>\n#include "boost/detail/x.hpp"\n' >>"$tree/outside/high/High.h"
run "$tree"
expected=(
    "reach/high/High.cpp includes reach/low/detail/Private.h, private to reach/low"
    "root/Base.cpp includes root/low/detail/Private.h, private to root/low"
    "fixture/low/tests/LowTests.cpp includes the fixture fixture/high/tests/HighFixture.h, which lives in fixture/high, above fixture/low"
    "shared/low/tests/LowTests.cpp includes the fixture shared/tests/HighShared.h, which brings in shared/high, above shared/low"
    "through/low/tests/LowTests.cpp includes the fixture through/tests/Shared.h, which brings in through/high, above through/low"
)
[ "$status" -eq 1 ] || fail "a broken tree did not fail"
for text in "${expected[@]}"; do
    [[ "$said" == *"$text"* ]] || fail "not named: $text"
done
lines=0
while IFS= read -r line; do
    lines=$((lines + 1))
done <<<"$said"
# Each break once, and the count of them.
[ "$lines" -eq $((${#expected[@]} + 1)) ] || fail "expected ${#expected[@]} breaks and their count, got $lines lines"
[[ "$said" == *"check-layout: ${#expected[@]} include(s) break the layout"* ]] || fail "the count is not said"

[ "$failures" -eq 0 ]
