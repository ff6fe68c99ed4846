#include "platform/foundation/Date.h"

namespace platform::foundation {

Date Date::now() { return fromSystemClock(std::chrono::system_clock::now()); }

Date Date::fromSystemClock(std::chrono::system_clock::time_point time)
{
    std::chrono::duration<double> sinceEpoch = time.time_since_epoch();
    return fromTimeIntervalSince1970(sinceEpoch.count());
}

std::chrono::system_clock::time_point Date::systemClockTime() const
{
    auto sinceEpoch = std::chrono::duration<double>(timeIntervalSince1970());
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(sinceEpoch));
}

} // namespace platform::foundation
