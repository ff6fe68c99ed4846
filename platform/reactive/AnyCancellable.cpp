#include "platform/reactive/AnyCancellable.h"

#include <atomic>
#include <utility>

namespace platform::reactive {

namespace {
class ClosureCancellable final : public Cancellable {
public:
    explicit ClosureCancellable(std::function<void()> cancel)
        : m_cancel(std::move(cancel))
    {
    }
    void cancel() override
    {
        if (!m_cancelled.exchange(true) && m_cancel)
            m_cancel();
    }

private:
    std::atomic<bool> m_cancelled { false };
    std::function<void()> m_cancel;
};
} // namespace

AnyCancellable::AnyCancellable(std::shared_ptr<Cancellable> cancellable) noexcept
    : m_cancellable(std::move(cancellable))
{
}

AnyCancellable::AnyCancellable(std::function<void()> cancel)
    : m_cancellable(std::make_shared<ClosureCancellable>(std::move(cancel)))
{
}

AnyCancellable::~AnyCancellable()
{
    cancel();
}

AnyCancellable& AnyCancellable::operator=(AnyCancellable&& other) noexcept
{
    if (this != &other) {
        cancel();
        m_cancellable = std::move(other.m_cancellable);
    }
    return *this;
}

void AnyCancellable::cancel()
{
    // Moved out first: the cancellation may run code that destroys this.
    if (auto cancellable = std::move(m_cancellable))
        cancellable->cancel();
}

void AnyCancellable::store(std::unordered_set<AnyCancellable>& set) &&
{
    set.insert(std::move(*this));
}

} // namespace platform::reactive
