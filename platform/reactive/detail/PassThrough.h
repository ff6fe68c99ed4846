#pragma once

// The subscriber of an operator that works inside its source's deliveries
// (map, filter, ...): it hands the source's subscription on unchanged, so a
// cancel goes straight to the source, and forwards the completion.
//
// Private machinery of platform/reactive.

#include "platform/reactive/Subscriber.h"

#include <memory>
#include <utility>

namespace platform::reactive::detail {

template<class Input, class Output, class Failure>
class PassThrough : public Subscriber<Input, Failure> {
public:
    explicit PassThrough(SubscriberPtr<Output, Failure> downstream)
        : m_downstream(std::move(downstream))
    {
    }
    void receiveSubscription(std::shared_ptr<Cancellable> subscription) override
    {
        m_downstream->receiveSubscription(std::move(subscription));
    }
    void receiveCompletion(const Completion<Failure>& completion) override
    {
        m_downstream->receiveCompletion(completion);
    }

protected:
    const SubscriberPtr<Output, Failure> m_downstream;
};

} // namespace platform::reactive::detail
