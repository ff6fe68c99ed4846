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

#include "platform/reactive/detail/SubjectHandle.h"

#include <memory>
#include <utility>

namespace platform::reactive {

template<class Value, class Error = Never>
class CurrentValueSubject : public detail::SubjectHandle<CurrentValueSubject<Value, Error>, Value, Error> {
public:
    explicit CurrentValueSubject(Value initial)
        : CurrentValueSubject::SubjectHandle(std::make_shared<detail::SubjectCore<Value, Error>>(std::move(initial)))
    {
    }

    Value value() const { return this->m_core->current(); }
};

} // namespace platform::reactive
