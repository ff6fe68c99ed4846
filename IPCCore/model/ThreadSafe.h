#pragma once

// ThreadSafe<Value>: a value behind a concurrent queue whose changes run as
// barrier blocks, like the platform's concurrent dispatch queue.
//
// Reads run on the calling thread, beside each other. Changes (`mutate`) are
// queued and run one at a time, in submission order, never beside a read;
// `mutate` returns before its body has run. A read issued after a `mutate` on
// the same thread sees that change. `mutateSync` is the exclusive change that
// waits and returns a result, for look-up-or-create.
//
//     auto registry = ThreadSafe<std::map<std::string, Repository>>::create({});
//     registry->mutate([](auto& table) { table.erase("old"); });
//     auto count = registry->read([](const auto& table) { return table.size(); });
//     auto made = registry->mutateSync([&](auto& table) { return table.try_emplace(key).second; });
//
// What may be called from inside a body, on the same ThreadSafe:
// - `read` from inside `read`, `mutate` or `mutateSync`: runs at once, with
//   the access already held (where the platform's queue would deadlock). It
//   does not wait for changes queued from inside the outer body.
// - `mutate` from anywhere: queued; it runs after the current body.
// - `mutateSync` from inside `mutate` or `mutateSync`: runs at once. From
//   inside `read` it could only wait for itself: the process aborts.
// Bodies of different ThreadSafe values may nest, as long as no two threads
// nest them in opposite orders (that is a lock cycle). Bodies stay short and
// never wait for tasks. A `mutate` body must not throw (a throw ends the
// process); `read` and `mutateSync` rethrow their body's error to the caller.
//
// Made by `create` because each queued change keeps the ThreadSafe alive
// until it has run. The queue's label is "com.ipccore.thread-safe." followed
// by the short name of the value's type.

#include "IPCCore/model/detail/BarrierQueue.h"
#include "platform/foundation/TypeName.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace IPCCore {

namespace detail {

template<typename T>
struct PointedType {
    using type = T;
};
template<typename T>
struct PointedType<std::shared_ptr<T>> {
    using type = T;
};

// A reference is named by the type of the object it refers to.
template<typename Value>
std::string threadSafeLabel()
{
    using Named = typename PointedType<Value>::type;
    std::string label = "com.ipccore.thread-safe.";
    if constexpr (platform::foundation::Named<Named>)
        label += platform::foundation::shortTypeName<Named>();
    else
        label += "AnyObject";
    return label;
}

} // namespace detail

template<typename Value>
class ThreadSafe : public std::enable_shared_from_this<ThreadSafe<Value>> {
public:
    static std::shared_ptr<ThreadSafe> create(Value value)
    {
        return std::shared_ptr<ThreadSafe>(new ThreadSafe(std::move(value)));
    }

    ThreadSafe(const ThreadSafe&) = delete;
    ThreadSafe& operator=(const ThreadSafe&) = delete;

    const std::string& label() const { return m_label; }

    // Queues `body` as a barrier and returns at once.
    void mutate(std::function<void(Value&)> body)
    {
        auto self = this->shared_from_this();
        m_queue.submitBarrier([self, body = std::move(body)] { body(self->m_value); }, self);
    }

    // Runs `body` on the value, beside other reads, after every change queued
    // before; returns its result. The result is a value: references into the
    // guarded value must not leave the body.
    template<typename Body>
    auto read(Body&& body) const -> std::invoke_result_t<Body&, const Value&>
    {
        using Result = std::invoke_result_t<Body&, const Value&>;
        static_assert(!std::is_reference_v<Result>, "a read returns a value, not a reference into the guarded value");
        if constexpr (std::is_void_v<Result>) {
            auto call = [&] { body(std::as_const(m_value)); };
            m_queue.runShared(call);
        } else {
            std::optional<Result> result;
            auto call = [&] { result.emplace(body(std::as_const(m_value))); };
            m_queue.runShared(call);
            return std::move(*result);
        }
    }

    // Runs `body` on the value alone, after every change queued before, and
    // waits for it; returns its result or rethrows its error.
    template<typename Body>
    auto mutateSync(Body&& body) -> std::invoke_result_t<Body&, Value&>
    {
        using Result = std::invoke_result_t<Body&, Value&>;
        static_assert(!std::is_reference_v<Result>, "mutateSync returns a value, not a reference into the guarded value");
        if constexpr (std::is_void_v<Result>) {
            auto call = [&] { body(m_value); };
            m_queue.runExclusive(call);
        } else {
            std::optional<Result> result;
            auto call = [&] { result.emplace(body(m_value)); };
            m_queue.runExclusive(call);
            return std::move(*result);
        }
    }

private:
    explicit ThreadSafe(Value value)
        : m_label(detail::threadSafeLabel<Value>())
        , m_value(std::move(value))
    {
    }

    const std::string m_label;
    mutable detail::BarrierQueue m_queue;
    Value m_value; // guarded by m_queue
};

} // namespace IPCCore
