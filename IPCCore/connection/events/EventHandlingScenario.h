#pragma once

// EventHandlingScenario: how a client handles one event envelope.
//
// - fireAndForget (0): the client starts the matching handlers and answers
//   without waiting for them; handler errors are not reported.
// - waitForHandle (1): the client runs the matching handlers one after the
//   other, waiting for each, and answers with the first error.
//
// Travels as its raw value, a JSON integer; any other number fails to decode
// with a data-corrupted error.

#include <array>
#include <cstdint>
#include <optional>

namespace IPCCore {

enum class EventHandlingScenario : std::int64_t {
    fireAndForget = 0,
    waitForHandle = 1,
};

constexpr auto codingRawValues(EventHandlingScenario)
{
    return std::array { EventHandlingScenario::fireAndForget, EventHandlingScenario::waitForHandle };
}

// The scenario of a raw value; none for any value but 0 and 1.
constexpr std::optional<EventHandlingScenario> eventHandlingScenario(std::int64_t rawValue)
{
    if (rawValue == 0)
        return EventHandlingScenario::fireAndForget;
    if (rawValue == 1)
        return EventHandlingScenario::waitForHandle;
    return std::nullopt;
}

} // namespace IPCCore
