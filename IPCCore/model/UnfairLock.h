#pragma once

// UnfairLock<State>: a non-recursive lock that owns the state it guards.
//
// Copies share one storage, so they share the lock and the state: a change
// made through one copy is seen through every other. `withLock` is the way
// in: it runs a short body on the state with the lock held and releases the
// lock on every path, also when the body throws.
//
//     UnfairLock<std::vector<Task>> tasks;
//     tasks.withLock([&](auto& list) { list.push_back(task); });
//
//     UnfairLock<void> lock;             // a bare lock
//     lock.withLock([&] { ++counter; });
//
// Rules: a thread must not take a lock it already holds (that deadlocks), the
// thread that locks unlocks, and bodies stay short: they never wait for other
// locks, tasks or queues, and never suspend.

#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

namespace IPCCore {

template<typename State>
class UnfairLock {
public:
    class Storage {
    public:
        explicit Storage(State initialState)
            : m_state(std::move(initialState))
        {
        }

        void lock() { m_mutex.lock(); }
        void unlock() { m_mutex.unlock(); }

        // Unsynchronised access; take the lock first.
        State& state() { return m_state; }

    private:
        std::mutex m_mutex;
        State m_state;
    };

    explicit UnfairLock(State initialState = State())
        : m_storage(std::make_shared<Storage>(std::move(initialState)))
    {
    }

    // Runs `body(state)` under the lock; returns its result or rethrows its
    // error after unlocking.
    template<typename Body>
    decltype(auto) withLock(Body&& body) const
    {
        std::lock_guard guard(*m_storage);
        return std::forward<Body>(body)(m_storage->state());
    }

    // The same; the platform distinguishes bodies that are not safe to hand
    // between threads, which C++ does not check.
    template<typename Body>
    decltype(auto) withLockUnchecked(Body&& body) const
    {
        return withLock(std::forward<Body>(body));
    }

    Storage& storage() const { return *m_storage; }

private:
    std::shared_ptr<Storage> m_storage;
};

template<>
class UnfairLock<void> {
public:
    class Storage {
    public:
        void lock() { m_mutex.lock(); }
        void unlock() { m_mutex.unlock(); }

    private:
        std::mutex m_mutex;
    };

    UnfairLock()
        : m_storage(std::make_shared<Storage>())
    {
    }

    template<typename Body>
    decltype(auto) withLock(Body&& body) const
    {
        std::lock_guard guard(*m_storage);
        return std::forward<Body>(body)();
    }

    template<typename Body>
    decltype(auto) withLockUnchecked(Body&& body) const
    {
        return withLock(std::forward<Body>(body));
    }

    void lock() const { m_storage->lock(); }
    void unlock() const { m_storage->unlock(); }

    Storage& storage() const { return *m_storage; }

private:
    std::shared_ptr<Storage> m_storage;
};

} // namespace IPCCore
