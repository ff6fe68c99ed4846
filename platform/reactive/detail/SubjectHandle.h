#pragma once

// SubjectHandle: what PassthroughSubject and CurrentValueSubject are, a
// handle on a subject's shared state: copies refer to the same subject,
// whose sends and subscriptions go to that state.
//
// Private machinery of platform/reactive.

#include "platform/reactive/Publisher.h"
#include "platform/reactive/detail/SubjectCore.h"

#include <memory>
#include <utility>

namespace platform::reactive::detail {

template<class Self, class Value, class Error>
class SubjectHandle : public PublisherOperators<Self> {
public:
    using Output = Value;
    using Failure = Error;

    void send(const Output& value) const { m_core->send(value); }
    void send(const Completion<Failure>& completion) const { m_core->send(completion); }

    void subscribe(SubscriberPtr<Output, Failure> subscriber) const { m_core->subscribe(std::move(subscriber)); }

protected:
    explicit SubjectHandle(std::shared_ptr<SubjectCore<Output, Failure>> core)
        : m_core(std::move(core))
    {
    }

    std::shared_ptr<SubjectCore<Output, Failure>> m_core;
};

} // namespace platform::reactive::detail
