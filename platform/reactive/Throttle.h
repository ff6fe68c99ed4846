#pragma once

// Throttle: at most one value per interval, delivered through a scheduler
// (`publisher.throttle(300ms, scheduler, ThrottleKeep::latest)`).
//
// A value that comes when nothing was delivered within the last interval is
// delivered at once (in a job of the scheduler: the leading edge). Values
// that come within the interval after a delivery wait for its end; then the
// latest of them (or the first, with `ThrottleKeep::first`) is delivered,
// and a new interval starts. So a stream of keystrokes gives its first value
// at once and then one value per interval, the latest. Time is the
// scheduler's clock (virtual on the manual main queue).
//
// A completion is delivered through the scheduler after a value still
// waiting, so no value is lost. A cancel drops what waits.

#include "platform/reactive/Publisher.h"
#include "platform/reactive/Scheduler.h"
#include "platform/reactive/detail/Gate.h"
#include "platform/reactive/detail/Upstreams.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

namespace platform::reactive {

template<class Upstream, class SchedulerType>
class Throttle : public PublisherOperators<Throttle<Upstream, SchedulerType>> {
public:
    using Output = typename Upstream::Output;
    using Failure = typename Upstream::Failure;

    Throttle(Upstream upstream, std::chrono::nanoseconds interval, SchedulerType scheduler, ThrottleKeep keep)
        : m_upstream(std::move(upstream))
        , m_interval(interval)
        , m_scheduler(std::move(scheduler))
        , m_keep(keep)
    {
    }

    void subscribe(SubscriberPtr<Output, Failure> downstream) const
    {
        auto state = std::make_shared<State>(std::move(downstream), m_interval, m_scheduler, m_keep);
        state->open();
        state->self = state;
        m_upstream.subscribe(std::make_shared<detail::Side<State, detail::SideTag<0>, Output, Failure>>(state, 0));
    }

private:
    struct State final : detail::Gate<Output, Failure> {
        using Gate = detail::Gate<Output, Failure>;
        State(SubscriberPtr<Output, Failure> downstream, std::chrono::nanoseconds interval, SchedulerType scheduler,
            ThrottleKeep keep)
            : Gate(std::move(downstream))
            , interval(interval)
            , scheduler(std::move(scheduler))
            , keep(keep)
        {
        }

        void receive(detail::SideTag<0>, std::size_t, const Output& value)
        {
            std::unique_lock lock(mutex);
            if (!waiting || keep == ThrottleKeep::latest)
                waiting = value;
            scheduleLocked(lock);
        }
        void complete(detail::SideTag<0>, std::size_t, const Completion<Failure>& completion)
        {
            std::unique_lock lock(mutex);
            ending = completion;
            scheduleLocked(lock);
        }
        void onCancel() override
        {
            upstreams.cancelAll();
            std::lock_guard lock(mutex);
            waiting.reset();
        }

        void scheduleLocked(std::unique_lock<std::mutex>& lock)
        {
            if (deliveryScheduled)
                return;
            deliveryScheduled = true;
            const TimePoint now = scheduler.now();
            const bool leading = !lastDelivery || now >= platform::dispatch::deadlineAfter(*lastDelivery, interval);
            const TimePoint due = leading ? now : platform::dispatch::deadlineAfter(*lastDelivery, interval);
            lock.unlock();
            auto job = [strong = self.lock()] { strong->deliver(); };
            if (leading)
                scheduler.schedule(std::move(job));
            else
                scheduler.scheduleAfter(due, std::move(job));
        }

        void deliver()
        {
            std::optional<Output> value;
            std::optional<Completion<Failure>> completion;
            {
                std::lock_guard lock(mutex);
                deliveryScheduled = false;
                value = std::exchange(waiting, std::nullopt);
                if (value)
                    lastDelivery = scheduler.now();
                completion = std::exchange(ending, std::nullopt);
            }
            if (value)
                this->send(*value);
            if (completion)
                Gate::complete(*completion);
        }

        const std::chrono::nanoseconds interval;
        SchedulerType scheduler;
        const ThrottleKeep keep;
        detail::Upstreams upstreams;
        std::weak_ptr<State> self;
        std::mutex mutex;
        // Guarded by mutex.
        std::optional<Output> waiting;
        std::optional<Completion<Failure>> ending;
        std::optional<TimePoint> lastDelivery;
        bool deliveryScheduled = false;
    };

    Upstream m_upstream;
    std::chrono::nanoseconds m_interval;
    SchedulerType m_scheduler;
    ThrottleKeep m_keep;
};

} // namespace platform::reactive
