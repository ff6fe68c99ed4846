#include "IPCCore/connection/requests/IPCRequest.h"

#include "IPCCore/connection/requests/CurrentRequest.h"
#include "IPCCore/connection/requests/RequestUnits.h"

#include "platform/progress/Progress.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace IPCCore {

namespace {

std::int64_t completedUnits(double fraction)
{
    if (std::isnan(fraction) || fraction >= 1.0)
        return kRequestUnitCount;
    double units = std::trunc(fraction * static_cast<double>(kRequestUnitCount));
    // Far below zero the product no longer fits a 64-bit count; such a
    // fraction pins the count at its lowest value.
    constexpr double lowest = static_cast<double>(std::numeric_limits<std::int64_t>::min());
    if (units <= lowest)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(units);
}

} // namespace

void reportFractionalProgress(double fraction)
{
    auto progress = currentRequestProgress.get();
    if (!progress)
        return;
    progress->setCompletedUnitCount(completedUnits(fraction));
}

} // namespace IPCCore
