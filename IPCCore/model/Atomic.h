#pragma once

// Atomic<Value>: a value kept next to its own lock.
//
// Each read, write or in-place change is atomic on its own; a read followed by
// a write is two separate steps, so a look-up-then-insert that must not race
// goes into one `mutate`. Place it inside its owner (a member, a process-wide
// value); it is neither copyable nor movable.
//
//     Atomic<std::map<std::string, Domain>> domains;
//     domains.mutate([&](auto& table) { table.emplace(name, domain); });
//     auto snapshot = domains.wrappedValue();
//
// Bodies of `mutate` follow the lock's rules (UnfairLock.h): short, never
// waiting, never touching this same Atomic.

#include "IPCCore/model/UnfairLock.h"

#include <utility>

namespace IPCCore {

template<typename Value>
class Atomic {
public:
    explicit Atomic(Value value = Value())
        : m_value(std::move(value))
    {
    }

    Atomic(const Atomic&) = delete;
    Atomic& operator=(const Atomic&) = delete;

    // A copy of the value, taken under the lock.
    Value wrappedValue() const
    {
        return m_lock.withLock([&] { return m_value; });
    }

    void setWrappedValue(Value value)
    {
        m_lock.withLock([&] { m_value = std::move(value); });
    }

    // Changes the value in place with the lock held for the whole change;
    // returns what the body returns.
    template<typename Body>
    decltype(auto) mutate(Body&& body)
    {
        return m_lock.withLock([&]() -> decltype(auto) { return std::forward<Body>(body)(m_value); });
    }

private:
    UnfairLock<void> m_lock;
    Value m_value; // guarded by m_lock
};

} // namespace IPCCore
