#pragma once

// AnyCancellable: the owner of a subscription; cancels it when destroyed.
//
// `sink` returns one. Keep it as long as values should arrive: in a member,
// or in a set of them (`store`), which is emptied to stop everything at once.
// Move-only; equal and hashed by the subscription it owns.
//
//     std::unordered_set<AnyCancellable> m_cancellables;
//     subject.sink([](int value) { use(value); }).store(m_cancellables);
//     m_cancellables.clear(); // cancels
//
// Thread: the object itself is used from one thread at a time, as any value;
// the cancellation it performs follows the contract in Cancellable.h.

#include "platform/reactive/Cancellable.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <unordered_set>

namespace platform::reactive {

class AnyCancellable {
public:
    AnyCancellable() noexcept = default;
    explicit AnyCancellable(std::shared_ptr<Cancellable> cancellable) noexcept;
    // Runs `cancel` once, on the first cancellation or at destruction.
    explicit AnyCancellable(std::function<void()> cancel);
    ~AnyCancellable();

    AnyCancellable(AnyCancellable&& other) noexcept = default;
    AnyCancellable& operator=(AnyCancellable&& other) noexcept;
    AnyCancellable(const AnyCancellable&) = delete;
    AnyCancellable& operator=(const AnyCancellable&) = delete;

    // Cancels and lets go of the subscription. Later calls do nothing.
    void cancel();

    // Moves this into `set`.
    void store(std::unordered_set<AnyCancellable>& set) &&;

    bool operator==(const AnyCancellable& other) const noexcept { return m_cancellable == other.m_cancellable; }
    std::size_t hash() const noexcept { return std::hash<Cancellable*>()(m_cancellable.get()); }

private:
    std::shared_ptr<Cancellable> m_cancellable;
};

} // namespace platform::reactive

template<>
struct std::hash<platform::reactive::AnyCancellable> {
    std::size_t operator()(const platform::reactive::AnyCancellable& value) const noexcept { return value.hash(); }
};
