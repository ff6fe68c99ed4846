#pragma once

// Filter: only the values for which the predicate holds
// (`publisher.filter(isIncluded)`). Runs inside the source's delivery.

#include "platform/reactive/Publisher.h"
#include "platform/reactive/detail/PassThrough.h"

namespace platform::reactive {

template<class Upstream, class Predicate>
class Filter : public PublisherOperators<Filter<Upstream, Predicate>> {
public:
    using Output = typename Upstream::Output;
    using Failure = typename Upstream::Failure;

    Filter(Upstream upstream, Predicate isIncluded)
        : m_upstream(std::move(upstream))
        , m_isIncluded(std::move(isIncluded))
    {
    }

    void subscribe(SubscriberPtr<Output, Failure> downstream) const
    {
        m_upstream.subscribe(std::make_shared<Inner>(std::move(downstream), m_isIncluded));
    }

private:
    class Inner final : public detail::PassThrough<Output, Output, Failure> {
    public:
        Inner(SubscriberPtr<Output, Failure> downstream, Predicate isIncluded)
            : detail::PassThrough<Output, Output, Failure>(std::move(downstream))
            , m_isIncluded(std::move(isIncluded))
        {
        }
        void receive(const Output& value) override
        {
            if (m_isIncluded(value))
                this->m_downstream->receive(value);
        }

    private:
        Predicate m_isIncluded;
    };

    Upstream m_upstream;
    Predicate m_isIncluded;
};

} // namespace platform::reactive
