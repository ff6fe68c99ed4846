#pragma once

// Running tasks from test code: to their end, or to their error.

#include "platform/concurrency/BlockingBridge.h"
#include "platform/concurrency/Task.h"
#include "platform/foundation/Error.h"

#include <utility>

namespace IPCCore::testing {

// The error that `operation()`'s task ends with; null when it succeeds.
template<platform::concurrency::TaskFactory F> platform::foundation::ErrorPointer errorOf(F operation)
{
    try {
        platform::concurrency::runBlocking(std::move(operation));
    } catch (...) {
        return platform::foundation::Error::current();
    }
    return nullptr;
}

template<class T> platform::foundation::ErrorPointer errorOf(platform::concurrency::Task<T> task)
{
    try {
        platform::concurrency::runBlocking(std::move(task));
    } catch (...) {
        return platform::foundation::Error::current();
    }
    return nullptr;
}

} // namespace IPCCore::testing
