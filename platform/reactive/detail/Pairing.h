#pragma once

// Pairing: what the operators that pair the values of two publishers
// (CombineLatest, Zip) have in common. Both sides are subscribed through one
// gate; the first failure of either is passed on and cancels the other side;
// cancelling cancels both. `Rule` decides which values make pairs and when
// no pair can come any more, always under the gate's lock (so pairs leave in
// the order their values came in, also from two threads):
//
//     template<int N, class Value, class Send>
//     bool add(const Value& value, Send&& send); // side N's value; sends the pairs it makes
//     template<int N>
//     bool finish();                             // side N has finished
//
// each answering true once the pairs have ended, upon which the operator
// cancels both sides and finishes.
//
// Private machinery of platform/reactive.

#include "platform/reactive/Publisher.h"
#include "platform/reactive/detail/Gate.h"
#include "platform/reactive/detail/Upstreams.h"

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

namespace platform::reactive::detail {

template<class Self, class Rule, class A, class B>
class Pairing : public PublisherOperators<Self> {
public:
    using Output = std::pair<typename A::Output, typename B::Output>;
    using Failure = typename A::Failure;
    static_assert(std::is_same_v<typename B::Failure, Failure>, "paired publishers share their failure");

    Pairing(A a, B b)
        : m_a(std::move(a))
        , m_b(std::move(b))
    {
    }

    void subscribe(SubscriberPtr<Output, Failure> downstream) const
    {
        auto state = std::make_shared<State>(std::move(downstream));
        state->open();
        m_a.subscribe(std::make_shared<Side<State, SideTag<0>, typename A::Output, Failure>>(state, 0));
        if (state->isActive())
            m_b.subscribe(std::make_shared<Side<State, SideTag<1>, typename B::Output, Failure>>(state, 1));
    }

private:
    struct State final : Gate<Output, Failure> {
        using Gate = detail::Gate<Output, Failure>;
        using Gate::Gate;

        template<int N, class Value>
        void receive(SideTag<N>, std::size_t, const Value& value)
        {
            bool ended = false;
            this->withLock([&] { ended = rule.template add<N>(value, [this](const Output& pair) { this->send(pair); }); });
            if (ended)
                finish();
        }
        template<int N>
        void complete(SideTag<N>, std::size_t, const Completion<Failure>& completion)
        {
            if (!completion.isFinished()) {
                upstreams.cancelAll();
                Gate::complete(completion);
                return;
            }
            bool ended = false;
            this->withLock([&] { ended = rule.template finish<N>(); });
            if (ended)
                finish();
        }
        void onCancel() override { upstreams.cancelAll(); }

        void finish()
        {
            upstreams.cancelAll();
            Gate::complete(Completion<Failure>::finished());
        }

        Upstreams upstreams;
        // Guarded by the gate's lock.
        Rule rule;
    };

    A m_a;
    B m_b;
};

} // namespace platform::reactive::detail
