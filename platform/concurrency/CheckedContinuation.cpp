/*
 * Implements the claim and hand-off steps of a checked continuation. Claiming lets exactly one
 * resumer through, and the phase exchange decides between two paths. The task is either resumed
 * through its context or continues straight out of await_suspend.
 */
#include "platform/concurrency/CheckedContinuation.h"

namespace platform::concurrency::detail {

ContinuationStateBase::~ContinuationStateBase()
{
    if (!m_claimed.load())
        reportFault("continuation of " + m_function + " was dropped without being resumed; its task stays suspended");
}

bool ContinuationStateBase::claim() noexcept
{
    if (!m_claimed.exchange(true))
        return true;
    reportMisuse("continuation of " + m_function + " was resumed more than once; the later resumption is ignored");
    return false;
}

void ContinuationStateBase::deliver() noexcept
{
    // Only a delivery that comes after suspension resumes through the context; a delivery during
    // body is left to finishSuspending, which then returns false.
    if (m_phase.exchange(delivered) == suspended)
        m_context.resume(m_handle);
}

bool ContinuationStateBase::finishSuspending() noexcept { return m_phase.exchange(suspended) != delivered; }

} // namespace platform::concurrency::detail
