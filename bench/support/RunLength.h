#pragma once

// runLength: the length of a case that sets its own (a minimum time, a
// number of iterations, of searches, of idle seconds): `full`, or `brief`
// where the environment holds BRIVEL_BENCH_BRIEF=1. CI runs every benchmark
// briefly so that a case that no longer runs fails the build; the figures of
// a brief run mean nothing.
//
//     BENCHMARK(Search)->MinTime(runLength(2.0, 0.05));

#include <cstdlib>
#include <cstring>

inline bool isBriefRun()
{
    const char* value = std::getenv("BRIVEL_BENCH_BRIEF");
    return value && std::strcmp(value, "1") == 0;
}

template<class T> T runLength(T full, T brief)
{
    return isBriefRun() ? brief : full;
}
