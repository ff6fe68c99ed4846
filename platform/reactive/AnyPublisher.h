#pragma once

// AnyPublisher: any publisher of the given output and failure, behind one
// type (`publisher.eraseToAnyPublisher()`), for members, return types and
// the branches of a flat-map that make different publishers.
//
//     AnyPublisher<ApplicationInfo, Never> activeApplicationPublisher() const;
//
// Copies share the wrapped publisher. A publisher that is an object of the
// program (non-copyable, with identity) is wrapped through a
// `std::shared_ptr` to it, which the wrapper keeps alive.

#include "platform/reactive/Publisher.h"

#include <memory>
#include <type_traits>

namespace platform::reactive {

template<class Value, class Error>
class AnyPublisher : public PublisherOperators<AnyPublisher<Value, Error>> {
public:
    using Output = Value;
    using Failure = Error;

    template<Publisher P>
        requires(!std::is_same_v<P, AnyPublisher> && std::is_same_v<typename P::Output, Output>
            && std::is_same_v<typename P::Failure, Failure>)
    explicit AnyPublisher(P publisher)
        : m_box(std::make_shared<const Model<P>>(std::move(publisher)))
    {
    }

    template<Publisher P>
        requires(std::is_same_v<typename P::Output, Output> && std::is_same_v<typename P::Failure, Failure>)
    explicit AnyPublisher(std::shared_ptr<P> object)
        : m_box(std::make_shared<const Shared<P>>(std::move(object)))
    {
    }

    void subscribe(SubscriberPtr<Output, Failure> subscriber) const { m_box->subscribe(std::move(subscriber)); }

    AnyPublisher eraseToAnyPublisher() const { return *this; }

private:
    struct Box {
        virtual ~Box() = default;
        virtual void subscribe(SubscriberPtr<Output, Failure> subscriber) const = 0;
    };
    template<class P>
    struct Model final : Box {
        explicit Model(P publisher)
            : publisher(std::move(publisher))
        {
        }
        void subscribe(SubscriberPtr<Output, Failure> subscriber) const override
        {
            publisher.subscribe(std::move(subscriber));
        }
        P publisher;
    };
    template<class P>
    struct Shared final : Box {
        explicit Shared(std::shared_ptr<P> object)
            : object(std::move(object))
        {
        }
        void subscribe(SubscriberPtr<Output, Failure> subscriber) const override
        {
            object->subscribe(std::move(subscriber));
        }
        std::shared_ptr<P> object;
    };

    std::shared_ptr<const Box> m_box;
};

} // namespace platform::reactive
