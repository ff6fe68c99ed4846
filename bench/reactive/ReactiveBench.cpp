// One value through the pipeline shape the application uses most, a subject
// mapped, filtered and sunk, beside the same three steps as a plain chain of
// std::function calls. The subject's send is thread-safe and re-entrant (it
// takes its delivery lock); the baseline takes none.

#include "platform/reactive/Publisher.h"

#include <benchmark/benchmark.h>

#include <functional>

using namespace platform::reactive;

namespace {

void SubjectMapFilterSink(benchmark::State& state)
{
    PassthroughSubject<int> subject;
    long long sum = 0;
    auto watch = subject.map([](int value) { return value * 2; })
                     .filter([](int value) { return value % 3 != 0; })
                     .sink([&sum](int value) { sum += value; });
    int value = 0;
    for (auto _ : state) {
        subject.send(value++);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(SubjectMapFilterSink);

void FunctionChain(benchmark::State& state)
{
    long long sum = 0;
    std::function<void(int)> sink = [&sum](int value) { sum += value; };
    std::function<void(int)> filter = [&sink](int value) {
        if (value % 3 != 0)
            sink(value);
    };
    std::function<void(int)> map = [&filter](int value) { filter(value * 2); };
    benchmark::DoNotOptimize(map);
    int value = 0;
    for (auto _ : state) {
        map(value++);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(FunctionChain);

} // namespace
