#!/usr/bin/env bash
# usage: check-layout-tests.sh CHECK_LAYOUT_SH
# The layout check against small trees of its own: it passes a sound one,
# and fails, naming the include, each kind of break it is there to catch.
set -u
check=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

# A module "mod" whose root library sits lowest (like a module's shared test
# support), a part "low" and a part "high" above it.
plant() {
    rm -rf "$scratch/tree"
    mkdir -p "$scratch/tree"
    cd "$scratch/tree"
    mkdir -p mod/tests mod/low/detail mod/low/tests mod/high/tests
    touch mod/CMakeLists.txt mod/low/CMakeLists.txt mod/high/CMakeLists.txt
    echo '#pragma once' >mod/Base.h
    echo '#pragma once' >mod/low/detail/Private.h
    printf '#include "mod/Base.h"\n#include "mod/low/detail/Private.h"\n' >mod/low/Low.h
    printf '#include "mod/low/Low.h"\n' >mod/high/High.h
    printf '#include "mod/low/detail/Private.h"\n#include "mod/tests/Shared.h"\n' >mod/low/tests/LowTests.cpp
    printf '#include "mod/Base.h"\n' >mod/tests/Shared.h
    printf '#include "mod/high/High.h"\n' >mod/high/tests/HighFixture.h
    printf '#include "mod/high/High.h"\n' >mod/tests/HighShared.h
    printf '#include "mod/high/tests/HighFixture.h"\n#include "mod/tests/HighShared.h"\n' >mod/high/tests/HighTests.cpp
    cd - >/dev/null
}

# expect STATUS [TEXT]: the check of the planted tree ends with STATUS and
# names TEXT.
expect() {
    local status
    "$check" "$scratch/tree" >"$scratch/out" 2>&1
    status=$?
    if [ "$status" -ne "$1" ] || { [ $# -gt 1 ] && ! grep -qF -- "$2" "$scratch/out"; }; then
        echo "FAIL (${FUNCNAME[1]}): status $status, expected $1${2:+ naming '$2'}; said:"
        cat "$scratch/out"
        failures=$((failures + 1))
    fi
}

passesASoundTree() {
    plant
    expect 0
}

failsWhenAPartIncludesAnotherPartsDetail() {
    plant
    printf '#include "mod/low/detail/Private.h"\n' >"$scratch/tree/mod/high/High.cpp"
    expect 1 "mod/high/High.cpp includes mod/low/detail/Private.h"
}

failsWhenAModulesRootIncludesItsPartsDetail() {
    plant
    printf '#include "mod/low/detail/Private.h"\n' >"$scratch/tree/mod/Base.cpp"
    expect 1 "mod/Base.cpp includes mod/low/detail/Private.h"
}

failsWhenALowerPartsTestsUseAHigherPartsFixture() {
    plant
    printf '#include "mod/high/tests/HighFixture.h"\n' >>"$scratch/tree/mod/low/tests/LowTests.cpp"
    expect 1 "mod/low/tests/LowTests.cpp includes the fixture mod/high/tests/HighFixture.h, which lives in mod/high"
}

failsWhenASharedFixtureBringsInAPartAboveItsUser() {
    plant
    printf '#include "mod/tests/HighShared.h"\n' >>"$scratch/tree/mod/low/tests/LowTests.cpp"
    expect 1 "mod/low/tests/LowTests.cpp includes the fixture mod/tests/HighShared.h, which brings in mod/high"
}

failsWhenTheHigherPartComesThroughAnotherFixture() {
    plant
    printf '#include "mod/tests/HighShared.h"\n' >>"$scratch/tree/mod/tests/Shared.h"
    expect 1 "which brings in mod/high"
}

passesATestThatNamesTheHigherPartItself() {
    plant
    printf '#include "mod/high/High.h"\n#include "mod/tests/HighShared.h"\n' >>"$scratch/tree/mod/low/tests/LowTests.cpp"
    expect 0
}

passesWhatLooksLikeAnIncludeOfAnOutsideHeader() {
    plant
    printf '#include <detail/Private.h>\n#include "boost/detail/x.hpp"\n' >>"$scratch/tree/mod/high/High.h"
    expect 0
}

passesASoundTree
failsWhenAPartIncludesAnotherPartsDetail
failsWhenAModulesRootIncludesItsPartsDetail
failsWhenALowerPartsTestsUseAHigherPartsFixture
failsWhenASharedFixtureBringsInAPartAboveItsUser
failsWhenTheHigherPartComesThroughAnotherFixture
passesATestThatNamesTheHigherPartItself
passesWhatLooksLikeAnIncludeOfAnOutsideHeader
[ "$failures" -eq 0 ]
