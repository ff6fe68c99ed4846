/*
 * Guards runBlocking against waits that could deadlock: it aborts when called from inside a task
 * or from a thread of the pool it would wait for.
 */
#include "platform/concurrency/BlockingBridge.h"

#include "platform/concurrency/ThreadPool.h"

namespace platform::concurrency::detail {

void checkMayBlock(ThreadPool& pool) noexcept
{
    check(currentContext() == nullptr, "runBlocking called from inside a task");
    check(!pool.isCurrentThreadInPool(), "runBlocking called on a thread of the pool it would wait for");
}

} // namespace platform::concurrency::detail
