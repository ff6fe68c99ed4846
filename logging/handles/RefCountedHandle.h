#pragma once

// RefCountedHandle: the reference count behind the opaque handles of our C
// interfaces. A handle type derives from it; its creator owns the first
// reference; `retainHandle` adds one, `releaseHandle` drops one and deletes
// the handle with the last. Both accept null and are safe from any thread.
//
//     struct TracewellLogger : Tracewell::RefCountedHandle { ... };
//     TracewellLogger* TracewellLoggerRetain(TracewellLogger* logger) { return retainHandle(logger); }

#include <atomic>
#include <cstddef>

namespace Tracewell {

struct RefCountedHandle {
    std::atomic<std::size_t> references { 1 };
};

template<typename Handle>
Handle* retainHandle(Handle* handle)
{
    if (handle)
        handle->references.fetch_add(1, std::memory_order_relaxed); // a new reference needs no ordering
    return handle;
}

template<typename Handle>
void releaseHandle(Handle* handle)
{
    if (handle && handle->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete handle;
}

} // namespace Tracewell
