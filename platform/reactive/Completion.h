#pragma once

// Completion: how a stream ended, finished or failed with a `Failure`.
//
// A stream delivers at most one completion, after its last value; nothing
// follows it. `Completion<Never>` is always finished.
//
//     subject.send(Completion<MyError>::failure(MyError::gone));
//     if (completion.isFinished()) ...; else handle(completion.error());

#include "platform/reactive/Never.h"

#include <optional>
#include <type_traits>
#include <utility>

namespace platform::reactive {

template<class Failure>
class Completion {
public:
    static Completion finished() { return Completion(); }
    static Completion failure(Failure error) { return Completion(std::move(error)); }

    bool isFinished() const noexcept { return !m_error.has_value(); }
    // Only for a failure.
    const Failure& error() const { return *m_error; }

private:
    Completion() = default;
    explicit Completion(Failure error)
        : m_error(std::move(error))
    {
    }

    std::optional<Failure> m_error;
};

// A completion of a stream that cannot fail, or of the same failure type, as
// one of failure type `To`.
template<class To, class From>
    requires(std::is_same_v<From, Never> || std::is_same_v<From, To>)
Completion<To> convertCompletion(const Completion<From>& completion)
{
    if constexpr (std::is_same_v<From, To>)
        return completion;
    else
        return Completion<To>::finished();
}

} // namespace platform::reactive
