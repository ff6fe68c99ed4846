// The main of the benchmarks that print no ratios.

#include "bench/support/RatioReporter.h"

int main(int argc, char** argv)
{
    BenchmarkFolders::enter();
    return runBenchmarksWithRatios(argc, argv);
}
