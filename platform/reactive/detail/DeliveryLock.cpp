#include "platform/reactive/detail/DeliveryLock.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform::reactive::detail {

namespace {

long membarrier(int command)
{
    return syscall(SYS_membarrier, command, 0, 0);
}

bool registerExpedited() noexcept
{
    const long supported = membarrier(MEMBARRIER_CMD_QUERY);
    return supported > 0 && (supported & MEMBARRIER_CMD_PRIVATE_EXPEDITED)
        && membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
}

} // namespace

void heavyBarrier() noexcept
{
    static const bool expedited = registerExpedited();
    if (expedited && membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0)
        return;
    // Slower, but needs no registration; where even that is missing, the
    // request is seen at the holder's next unlock at the latest.
    if (membarrier(MEMBARRIER_CMD_GLOBAL) == 0)
        return;
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

} // namespace platform::reactive::detail
