#pragma once

// Test helper: records what a publisher delivers.

#include "platform/reactive/Publisher.h"

#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

// The failure of the tests' failing publishers.
enum class Problem { broken, gone };

template<class Output, class Failure>
struct Recording {
    std::vector<Output> values;
    int finished = 0;
    std::vector<Failure> failures;
    bool ended() const { return finished + static_cast<int>(failures.size()) > 0; }
};

template<class P>
auto recordInto(const P& publisher, Recording<typename P::Output, typename P::Failure>& recording)
{
    using Failure = typename P::Failure;
    return publisher.sink(
        [&recording](const platform::reactive::Completion<Failure>& completion) {
            if (completion.isFinished())
                ++recording.finished;
            else if constexpr (!std::is_same_v<Failure, platform::reactive::Never>)
                recording.failures.push_back(completion.error());
        },
        [&recording](const typename P::Output& value) { recording.values.push_back(value); });
}
