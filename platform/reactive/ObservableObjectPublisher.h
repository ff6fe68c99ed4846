#pragma once

// ObservableObjectPublisher: the "will change" stream of a view model, the
// object-level half of the observable-object interface. A view model holds
// one as `objectWillChange`, hands it to its `Published` fields, and each of
// them sends on it right before its value changes. A view subscribes to it
// to redraw; since the change has not happened yet when it fires, the view
// reads the model later (in its next paint, or a block on the main queue).
//
//     class HeaderViewModel {
//     public:
//         ObservableObjectPublisher objectWillChange;
//         Published<std::string> title { "", objectWillChange };
//     };
//
// A handle to a subject of `Void` values; the guarantees are those of
// PassthroughSubject.h. Never completes.

#include "platform/reactive/Publisher.h"
#include "platform/reactive/PassthroughSubject.h"

namespace platform::reactive {

// The value of a stream that carries no information, only the moment.
struct Void {
    bool operator==(const Void&) const = default;
};

class ObservableObjectPublisher : public PublisherOperators<ObservableObjectPublisher> {
public:
    using Output = Void;
    using Failure = Never;

    void send() const { m_subject.send(Void {}); }
    void subscribe(SubscriberPtr<Output, Failure> subscriber) const { m_subject.subscribe(std::move(subscriber)); }

private:
    PassthroughSubject<Void> m_subject;
};

} // namespace platform::reactive
