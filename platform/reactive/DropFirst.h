#pragma once

// DropFirst: all values but the first `count` (`publisher.dropFirst()`).
// Runs inside the source's delivery; each subscription counts on its own.

#include "platform/reactive/Publisher.h"
#include "platform/reactive/detail/PassThrough.h"

#include <cstddef>

namespace platform::reactive {

template<class Upstream>
class DropFirst : public PublisherOperators<DropFirst<Upstream>> {
public:
    using Output = typename Upstream::Output;
    using Failure = typename Upstream::Failure;

    DropFirst(Upstream upstream, std::size_t count)
        : m_upstream(std::move(upstream))
        , m_count(count)
    {
    }

    void subscribe(SubscriberPtr<Output, Failure> downstream) const
    {
        m_upstream.subscribe(std::make_shared<Inner>(std::move(downstream), m_count));
    }

private:
    class Inner final : public detail::PassThrough<Output, Output, Failure> {
    public:
        Inner(SubscriberPtr<Output, Failure> downstream, std::size_t count)
            : detail::PassThrough<Output, Output, Failure>(std::move(downstream))
            , m_remaining(count)
        {
        }
        void receive(const Output& value) override
        {
            // Deliveries of one stream never overlap, so a plain counter does.
            if (m_remaining > 0) {
                --m_remaining;
                return;
            }
            this->m_downstream->receive(value);
        }

    private:
        std::size_t m_remaining;
    };

    Upstream m_upstream;
    std::size_t m_count;
};

} // namespace platform::reactive
