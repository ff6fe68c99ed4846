#pragma once

// ObservedPublisher: a publisher over an observer-style registration (a
// workspace observation, a distributed-notification observer). Each
// subscription starts its own registration, which lives exactly as long as
// the subscription: cancelling releases it.
//
//     ObservedPublisher<WorkspaceNotification> activations([workspace](auto send) {
//         return std::make_shared<Observation>(workspace.observeDidActivateApplication(send));
//     });

#include "platform/reactive/Publisher.h"

#include <functional>
#include <memory>
#include <utility>

namespace BrivelExtension::detail {

template<class Value>
class ObservedPublisher : public platform::reactive::PublisherOperators<ObservedPublisher<Value>> {
public:
    using Output = Value;
    using Failure = platform::reactive::Never;
    // Registers `send` with the source; returns what keeps the registration.
    using Start = std::function<std::shared_ptr<void>(std::function<void(const Value&)> send)>;

    explicit ObservedPublisher(Start start)
        : m_start(std::move(start))
    {
    }

    void subscribe(platform::reactive::SubscriberPtr<Output, Failure> downstream) const
    {
        platform::reactive::PassthroughSubject<Value> subject;
        auto holder = std::make_shared<Holder>(std::move(downstream));
        subject.subscribe(holder);
        // The subject holds the holder until the subscription is cancelled;
        // the registration goes with it.
        holder->registration = m_start([subject](const Value& value) { subject.send(value); });
    }

private:
    struct Holder final : platform::reactive::Subscriber<Value, Failure> {
        explicit Holder(platform::reactive::SubscriberPtr<Value, Failure> downstream)
            : downstream(std::move(downstream))
        {
        }
        void receiveSubscription(std::shared_ptr<platform::reactive::Cancellable> subscription) override
        {
            downstream->receiveSubscription(std::move(subscription));
        }
        void receive(const Value& value) override { downstream->receive(value); }
        void receiveCompletion(const platform::reactive::Completion<Failure>& completion) override
        {
            downstream->receiveCompletion(completion);
        }

        platform::reactive::SubscriberPtr<Value, Failure> downstream;
        std::shared_ptr<void> registration;
    };

    Start m_start;
};

} // namespace BrivelExtension::detail
