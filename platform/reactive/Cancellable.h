#pragma once

// Cancellable: something that can be told to stop, such as a subscription.
//
// The contract of every `cancel()` here: it may be called from any thread and
// more than once; once it returns, no value and no completion is delivered
// downstream any more, neither on the cancelling thread nor on another one.
// A delivery running on another thread at that moment is waited for, except
// when the caller is itself inside a delivery of another stream: then it
// does not wait (waiting there could deadlock against a thread delivering
// the other way round) and that one delivery may still finish. A cancel from
// inside the stream's own delivery skips the rest of it.

namespace platform::reactive {

class Cancellable {
public:
    virtual ~Cancellable() = default;
    virtual void cancel() = 0;
};

} // namespace platform::reactive
