#pragma once

// Just: one value, then finished, delivered to each subscriber from inside
// `subscribe`, on the subscribing thread. Cannot fail.
//
//     Just<std::optional<Item>>(initialWindow).merge(focusedWindowChanges)

#include "platform/reactive/Publisher.h"
#include "platform/reactive/detail/Gate.h"

namespace platform::reactive {

template<class Value>
class Just : public PublisherOperators<Just<Value>> {
public:
    using Output = Value;
    using Failure = Never;

    explicit Just(Value value)
        : m_value(std::move(value))
    {
    }

    void subscribe(SubscriberPtr<Output, Failure> downstream) const
    {
        auto gate = std::make_shared<detail::Gate<Output, Failure>>(std::move(downstream));
        gate->open();
        if (gate->send(m_value))
            gate->complete(Completion<Failure>::finished());
    }

private:
    Value m_value;
};

} // namespace platform::reactive
