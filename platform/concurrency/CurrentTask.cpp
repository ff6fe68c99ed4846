/*
 * Answers questions about the current task, with defaults outside a task: not cancelled and medium
 * priority. The handler scope registers a cancellation handler on the current task's context for
 * its lifetime. On destruction it removes the handler from that same stored context.
 */
#include "platform/concurrency/CurrentTask.h"

#include "platform/foundation/CancellationError.h"

namespace platform::concurrency {

bool isCancelled() noexcept
{
    auto* context = detail::currentContext();
    return context && context->isCancelled();
}

void checkCancellation()
{
    // Outside a task isCancelled is false, so this never throws there.
    if (isCancelled())
        throw foundation::CancellationError();
}

TaskPriority currentPriority() noexcept
{
    auto* context = detail::currentContext();
    return context ? context->priority() : TaskPriority::medium;
}

namespace detail {

CancellationHandlerScope::CancellationHandlerScope(std::function<void()> onCancel)
    : m_context(currentContext())
{
    check(m_context != nullptr, "withCancellationHandler used outside a task");
    m_registration = m_context->addCancellationHandler(std::move(onCancel));
}

CancellationHandlerScope::~CancellationHandlerScope() { m_context->removeCancellationHandler(m_registration); }

} // namespace detail

} // namespace platform::concurrency
