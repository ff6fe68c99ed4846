#pragma once

// PassthroughSubject: a publisher that the program feeds by hand. Each value
// sent goes to the subscribers present at that moment, in the order they
// subscribed; values sent while nobody listens are lost.
//
//     PassthroughSubject<std::pair<AccessibilityItem, AXNotification>> elementSubject;
//     auto watch = elementSubject.filter(isFocusChange).sink(follow);
//     elementSubject.send({item, AXNotification::focusedWindowChanged}); // from the callback
//
// A handle: copies refer to the same subject, which lives while a handle or
// a subscription to it does.
//
// Reproduced: delivery in subscription order, synchronously on the sending
// thread, inside `send`; `send` from any thread, sends from several threads
// delivered one at a time; a subscriber may subscribe, cancel, send or
// complete on this subject from inside a delivery (a subscriber added then
// does not get the value being delivered; a nested send is delivered at
// once, depth first); after the completion nothing more is sent, and a
// subscriber that comes later gets the completion at once; a cancel stops
// delivery at once (Cancellable.h). Not reproduced: demand (every subscriber
// takes every value). A send holds the subject's delivery lock while its
// subscribers run: a subscriber must not wait for another thread that sends
// on, subscribes to or cancels from this same subject.

#include "platform/reactive/detail/SubjectHandle.h"

#include <memory>

namespace platform::reactive {

template<class Value, class Error = Never>
class PassthroughSubject : public detail::SubjectHandle<PassthroughSubject<Value, Error>, Value, Error> {
public:
    PassthroughSubject()
        : PassthroughSubject::SubjectHandle(std::make_shared<detail::SubjectCore<Value, Error>>())
    {
    }
};

} // namespace platform::reactive
