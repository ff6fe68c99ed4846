#pragma once

// Fail: no value; fails at once with the given error, from inside
// `subscribe`.
//
//     return Fail<App, TrackerFailure>(TrackerFailure::processNotFound()).eraseToAnyPublisher();

#include "platform/reactive/Publisher.h"
#include "platform/reactive/detail/Gate.h"

namespace platform::reactive {

template<class Value, class Error>
class Fail : public PublisherOperators<Fail<Value, Error>> {
public:
    using Output = Value;
    using Failure = Error;

    explicit Fail(Error error)
        : m_error(std::move(error))
    {
    }

    void subscribe(SubscriberPtr<Output, Failure> downstream) const
    {
        auto gate = std::make_shared<detail::Gate<Output, Failure>>(std::move(downstream));
        gate->open();
        gate->complete(Completion<Failure>::failure(m_error));
    }

private:
    Error m_error;
};

} // namespace platform::reactive
