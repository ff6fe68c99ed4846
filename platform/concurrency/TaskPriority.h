#pragma once

// TaskPriority: the priority a task carries, as the platform's raw numbers.
//
// The numbers travel on the wire (a request envelope's "p"), so they are the
// platform's own: high and user-initiated 25, medium 21, low and utility 17,
// background 9. Any value 0-255 is a priority.
//
// Our thread pool does not schedule by priority: a task carries its priority
// so that it can be read (`currentPriority()`), inherited by the tasks it
// spawns, and sent along with requests. Work is run in submission order.
//
//     auto handle = spawn(work, TaskPriority::high);

#include <compare>
#include <cstdint>

namespace platform::concurrency {

class TaskPriority {
public:
    constexpr explicit TaskPriority(std::uint8_t rawValue) noexcept
        : rawValue(rawValue)
    {
    }

    static const TaskPriority high;
    static const TaskPriority userInitiated;
    static const TaskPriority medium;
    static const TaskPriority low;
    static const TaskPriority utility;
    static const TaskPriority background;

    friend constexpr bool operator==(TaskPriority, TaskPriority) = default;
    friend constexpr auto operator<=>(TaskPriority, TaskPriority) = default;

    std::uint8_t rawValue;
};

inline constexpr TaskPriority TaskPriority::high { 25 };
inline constexpr TaskPriority TaskPriority::userInitiated { 25 };
inline constexpr TaskPriority TaskPriority::medium { 21 };
inline constexpr TaskPriority TaskPriority::low { 17 };
inline constexpr TaskPriority TaskPriority::utility { 17 };
inline constexpr TaskPriority TaskPriority::background { 9 };

} // namespace platform::concurrency
