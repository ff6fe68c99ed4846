#pragma once

// Cancellable: something that can be told to stop, such as a subscription.
//
// The contract of every `cancel()` here: it may be called from any thread and
// more than once; once it returns, no value and no completion is delivered
// downstream any more, neither on the cancelling thread nor on another one
// (a delivery running elsewhere at that moment is waited for, unless it is
// the caller's own, in which case the rest of it is skipped).

namespace platform::reactive {

class Cancellable {
public:
    virtual ~Cancellable() = default;
    virtual void cancel() = 0;
};

} // namespace platform::reactive
