#pragma once

// CurrentValueSubject: a subject that holds a value. A new subscriber gets
// the current value at once, from inside `subscribe`; each `send` replaces
// the value and then delivers it. Until completed; after that, `value()`
// keeps the last value and late subscribers get only the completion.
//
//     CurrentValueSubject<std::optional<pid_t>> pidSubject { std::nullopt };
//     pidSubject.send(found->processIdentifier);
//
// A handle like PassthroughSubject, with the same guarantees and thread
// rules (see PassthroughSubject.h).

#include "platform/reactive/Publisher.h"
#include "platform/reactive/detail/SubjectCore.h"

#include <memory>

namespace platform::reactive {

template<class Value, class Error = Never>
class CurrentValueSubject : public PublisherOperators<CurrentValueSubject<Value, Error>> {
public:
    using Output = Value;
    using Failure = Error;

    explicit CurrentValueSubject(Value initial)
        : m_core(std::make_shared<detail::SubjectCore<Output, Failure>>(std::move(initial)))
    {
    }

    Output value() const { return m_core->current(); }
    void send(const Output& value) const { m_core->send(value); }
    void send(const Completion<Failure>& completion) const { m_core->send(completion); }

    void subscribe(SubscriberPtr<Output, Failure> subscriber) const { m_core->subscribe(std::move(subscriber)); }

private:
    std::shared_ptr<detail::SubjectCore<Output, Failure>> m_core;
};

} // namespace platform::reactive
