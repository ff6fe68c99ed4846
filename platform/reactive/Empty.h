#pragma once

// Empty: no value; finished at once from inside `subscribe` (or never, when
// made with `Empty::Completes::never`).
//
//     return Empty<ApplicationInfo, Never>().eraseToAnyPublisher();

#include "platform/reactive/Publisher.h"
#include "platform/reactive/detail/Gate.h"

namespace platform::reactive {

template<class Value, class Error = Never>
class Empty : public PublisherOperators<Empty<Value, Error>> {
public:
    using Output = Value;
    using Failure = Error;

    enum class Completes { immediately, never };

    explicit Empty(Completes completes = Completes::immediately)
        : m_completes(completes)
    {
    }

    void subscribe(SubscriberPtr<Output, Failure> downstream) const
    {
        auto gate = std::make_shared<detail::Gate<Output, Failure>>(std::move(downstream));
        gate->open();
        if (m_completes == Completes::immediately)
            gate->complete(Completion<Failure>::finished());
    }

private:
    Completes m_completes;
};

} // namespace platform::reactive
