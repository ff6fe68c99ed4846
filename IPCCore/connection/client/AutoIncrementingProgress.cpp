/*
 * Grows a progress object's total by each child's pending count just before the child is attached,
 * when auto-increment is on. Instances exist only through `create()`, as shared pointers.
 */
#include "IPCCore/connection/client/AutoIncrementingProgress.h"

#include <limits>

namespace IPCCore {

std::shared_ptr<AutoIncrementingProgress> AutoIncrementingProgress::create(
    AutoIncrements autoIncrements, std::int64_t totalUnitCount)
{
    return std::shared_ptr<AutoIncrementingProgress>(new AutoIncrementingProgress(autoIncrements, totalUnitCount));
}

AutoIncrementingProgress::AutoIncrementingProgress(AutoIncrements autoIncrements, std::int64_t totalUnitCount)
    : Progress(totalUnitCount)
    , m_autoIncrements(autoIncrements)
{
}

void AutoIncrementingProgress::addChild(std::shared_ptr<Progress> child, std::int64_t pendingUnitCount)
{
    if (autoIncrements()) {
        m_totalUnitCountLock.withLock([&] {
            std::int64_t total = totalUnitCount();
            std::int64_t grown;
            // The sum saturates instead of wrapping: a total of max−500 plus 1000 becomes max, and
            // a negative pending count past the minimum becomes min.
            if (__builtin_add_overflow(total, pendingUnitCount, &grown))
                grown = pendingUnitCount > 0 ? std::numeric_limits<std::int64_t>::max()
                                             : std::numeric_limits<std::int64_t>::min();
            setTotalUnitCount(grown);
        });
    }
    // The base class attaches the child with the same pending count, after the total has grown.
    Progress::addChild(std::move(child), pendingUnitCount);
}

} // namespace IPCCore
