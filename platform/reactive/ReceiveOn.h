#pragma once

// ReceiveOn: values and completion delivered through a scheduler
// (`publisher.receiveOn(MainQueueScheduler(queue))`), in the order they came,
// one at a time, each in a job of its own. The subscription itself is handed
// over at once. A cancel drops everything not yet delivered. (Swift's
// `receive(on:)`.)

#include "platform/reactive/Publisher.h"
#include "platform/reactive/Scheduler.h"
#include "platform/reactive/detail/Gate.h"
#include "platform/reactive/detail/Upstreams.h"

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace platform::reactive {

template<class Upstream, class SchedulerType>
class ReceiveOn : public PublisherOperators<ReceiveOn<Upstream, SchedulerType>> {
public:
    using Output = typename Upstream::Output;
    using Failure = typename Upstream::Failure;

    ReceiveOn(Upstream upstream, SchedulerType scheduler)
        : m_upstream(std::move(upstream))
        , m_scheduler(std::move(scheduler))
    {
    }

    void subscribe(SubscriberPtr<Output, Failure> downstream) const
    {
        auto state = std::make_shared<State>(std::move(downstream), m_scheduler);
        state->open();
        state->self = state;
        m_upstream.subscribe(std::make_shared<detail::Side<State, detail::SideTag<0>, Output, Failure>>(state, 0));
    }

private:
    using Event = std::variant<Output, Completion<Failure>>;

    struct State final : detail::Gate<Output, Failure> {
        using Gate = detail::Gate<Output, Failure>;
        State(SubscriberPtr<Output, Failure> downstream, SchedulerType scheduler)
            : Gate(std::move(downstream))
            , scheduler(std::move(scheduler))
        {
        }
        void receive(detail::SideTag<0>, std::size_t, const Output& value) { enqueue(Event(std::in_place_index<0>, value)); }
        void complete(detail::SideTag<0>, std::size_t, const Completion<Failure>& completion)
        {
            enqueue(Event(std::in_place_index<1>, completion));
        }
        void onCancel() override
        {
            upstreams.cancelAll();
            std::lock_guard lock(mutex);
            events.clear();
        }

        void enqueue(Event event)
        {
            {
                std::lock_guard lock(mutex);
                events.push_back(std::move(event));
                if (std::exchange(drainScheduled, true))
                    return;
            }
            // Strong: what was sent before a completion is still delivered
            // after the source has let go.
            scheduler.schedule([strong = self.lock()] { strong->drain(); });
        }

        // One job delivers what has queued up, in order; what comes in
        // meanwhile is delivered by the same job.
        void drain()
        {
            for (;;) {
                std::optional<Event> event;
                {
                    std::lock_guard lock(mutex);
                    if (events.empty()) {
                        drainScheduled = false;
                        return;
                    }
                    event.emplace(std::move(events.front()));
                    events.pop_front();
                }
                if (event->index() == 0)
                    this->send(std::get<0>(*event));
                else
                    Gate::complete(std::get<1>(*event));
            }
        }

        SchedulerType scheduler;
        detail::Upstreams upstreams;
        std::weak_ptr<State> self;
        std::mutex mutex;
        // Guarded by mutex.
        std::deque<Event> events;
        bool drainScheduled = false;
    };

    Upstream m_upstream;
    SchedulerType m_scheduler;
};

} // namespace platform::reactive
