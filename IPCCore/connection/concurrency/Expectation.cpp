#include "IPCCore/connection/concurrency/Expectation.h"

#include "IPCCore/connection/concurrency/TimeoutDuration.h"

#include "platform/concurrency/CurrentTask.h"
#include "platform/concurrency/Sleep.h"
#include "platform/foundation/CancellationError.h"

#include <algorithm>
#include <optional>

namespace IPCCore {

using platform::concurrency::Result;
using platform::concurrency::Task;
using platform::concurrency::TaskHandle;

Expectation::Expectation() = default;

Task<bool> Expectation::isFulFilled()
{
    co_return co_await m_state.run([](State& state) { return state.isFulFilled; });
}

Task<void> Expectation::setFulfilled(bool fulfilled)
{
    co_await updateFulfilled([fulfilled] { return fulfilled; });
}

Task<void> Expectation::updateFulfilled(std::function<bool()> isFulfilled)
{
    co_await m_state.run([this, &isFulfilled](State& state) {
        bool fulfilled = isFulfilled();
        state.isFulFilled = fulfilled;
        m_isFulFilled.store(fulfilled);
        if (!fulfilled)
            return;
        for (auto& sleeper : state.expectationHandlers)
            sleeper.cancel();
        state.expectationHandlers.clear();
    });
}

Task<void> Expectation::wait(double timeout, std::exception_ptr timeoutError)
{
    if (m_isFulFilled.load())
        co_return;
    if (timeoutDuration(timeout).kind == TimeoutDuration::Kind::expired) {
        // A time-out that is already over still lets a fulfilled flag through.
        if (!co_await isFulFilled())
            std::rethrow_exception(timeoutError);
        co_return;
    }
    co_await waitOnSleeper(
        [](double timeout, std::exception_ptr timeoutError) -> Task<void> {
            // A sleeper cancelled by the fulfilment ends without an error.
            bool elapsed = co_await sleepForTimeout(timeout);
            if (elapsed)
                std::rethrow_exception(timeoutError);
        }(timeout, std::move(timeoutError)),
        true);
}

Task<void> Expectation::wait()
{
    if (m_isFulFilled.load())
        co_return;
    co_await waitOnSleeper(platform::concurrency::sleepUntilCancelled(), false);
}

Task<std::size_t> Expectation::pendingWaitCount()
{
    co_return co_await m_state.run([](State& state) { return state.expectationHandlers.size(); });
}

Task<void> Expectation::waitOnSleeper(Task<void> sleep, bool throwsTimeout)
{
    // Runs on the actor, as part of this task: the sleeper inherits this
    // task's priority and task-local values.
    std::optional<TaskHandle<void>> sleeper = co_await m_state.run([&](State& state) -> std::optional<TaskHandle<void>> {
        if (state.isFulFilled)
            return std::nullopt;
        auto handle = platform::concurrency::spawn(std::move(sleep));
        state.expectationHandlers.push_back(handle);
        return handle;
    });
    if (!sleeper)
        co_return;

    // Named, not written inside the co_await: see the compiler note in Task.h.
    auto cancelSleeper = [sleeper = *sleeper] { sleeper.cancel(); };
    Result<void> outcome
        = co_await platform::concurrency::withCancellationHandler(sleeper->result(), std::move(cancelSleeper));

    // A wait that has ended leaves the list, so that waiters that time out
    // over and over do not grow it.
    co_await m_state.run([&](State& state) { std::erase(state.expectationHandlers, *sleeper); });

    if (throwsTimeout && !outcome.isSuccess() && !platform::foundation::isCancellationError(outcome.error()))
        std::rethrow_exception(outcome.error());
}

} // namespace IPCCore
