#pragma once

// Subscriber: the receiving end of a stream.
//
// Demand is unlimited: a subscriber takes every value it is sent (the sinks
// the program uses all do), so there is no request for more; a subscription
// is only something to cancel. The protocol every publisher here keeps:
// - `receiveSubscription` comes first, exactly once, from inside `subscribe`;
// - then any number of `receive` and at most one `receiveCompletion`, never
//   two at the same time (they may come from different threads over time);
// - nothing after the completion, nothing once the subscription's `cancel()`
//   has returned.
// A subscriber may subscribe, cancel, or send on a subject from inside any of
// these calls.
//
// Subscribers are held by `std::shared_ptr`: the publisher holds its
// subscriber until the stream ends or is cancelled; the subscriber holds its
// subscription to cancel it.

#include "platform/reactive/Cancellable.h"
#include "platform/reactive/Completion.h"

#include <memory>

namespace platform::reactive {

template<class Input, class Failure>
class Subscriber {
public:
    virtual ~Subscriber() = default;
    virtual void receiveSubscription(std::shared_ptr<Cancellable> subscription) = 0;
    virtual void receive(const Input& value) = 0;
    virtual void receiveCompletion(const Completion<Failure>& completion) = 0;
};

template<class Input, class Failure>
using SubscriberPtr = std::shared_ptr<Subscriber<Input, Failure>>;

} // namespace platform::reactive
