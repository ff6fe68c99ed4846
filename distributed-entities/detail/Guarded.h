#pragma once

// Guarded<T>: a value behind a mutex, reached through `with`, which runs a
// body on it while holding the lock. For the tables of storages and mirrors,
// the stored entities and the mirrors themselves: their bodies are short and
// never suspend, and a lock costs no thread hand-off where an actor's hop
// costs two on every update.

#include <mutex>
#include <utility>

namespace IPCDistributed::detail {

template<typename T>
class Guarded {
public:
    explicit Guarded(T initial = T {})
        : m_value(std::move(initial))
    {
    }

    template<typename Body>
    auto with(Body&& body)
    {
        std::lock_guard lock(m_mutex);
        return std::forward<Body>(body)(m_value);
    }

private:
    std::mutex m_mutex;
    T m_value; // guarded by m_mutex
};

} // namespace IPCDistributed::detail
