#include "BrivelExtension/manager/RetryAction.h"

#include <utility>

namespace BrivelExtension {

std::shared_ptr<RetryAction> RetryAction::create(
    int maxAttempts, platform::dispatch::Duration retryInterval, platform::dispatch::MainQueue& queue, Action action)
{
    return std::shared_ptr<RetryAction>(new RetryAction(maxAttempts, retryInterval, queue, std::move(action)));
}

RetryAction::RetryAction(
    int maxAttempts, platform::dispatch::Duration retryInterval, platform::dispatch::MainQueue& queue, Action action)
    : m_maxAttempts(maxAttempts)
    , m_retryInterval(retryInterval)
    , m_queue(queue)
    , m_action(std::move(action))
{
}

void RetryAction::start()
{
    m_queue.async([weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->attempt();
    });
}

void RetryAction::attempt()
{
    try {
        m_action();
        return;
    } catch (...) {
        // The root of each attempt: the failure only decides whether another
        // attempt follows.
    }
    if (m_attemptsCounter >= m_maxAttempts)
        return;
    ++m_attemptsCounter;
    m_queue.asyncAfter(platform::dispatch::deadlineAfter(m_queue.now(), m_retryInterval), [weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->attempt();
    });
}

} // namespace BrivelExtension
