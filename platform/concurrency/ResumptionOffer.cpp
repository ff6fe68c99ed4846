#include "platform/concurrency/ResumptionOffer.h"

#include "platform/concurrency/ThreadPool.h"
#include "platform/concurrency/detail/TaskContext.h"

#include <utility>

namespace platform::concurrency {

namespace {

thread_local ResumptionOffer* t_offer = nullptr;

// How long a chain of resumptions may keep the offering thread: long enough
// for a reply to be decoded and its caller to send the next request, short
// enough that the thread's own work (reading sockets) is not held up.
constexpr std::chrono::microseconds kChainBudget { 100 };

} // namespace

TakenResumption::TakenResumption(TakenResumption&& other) noexcept
    : m_pool(std::exchange(other.m_pool, nullptr))
    , m_handle(std::exchange(other.m_handle, nullptr))
    , m_context(std::exchange(other.m_context, nullptr))
{
}

TakenResumption& TakenResumption::operator=(TakenResumption&& other) noexcept
{
    if (this != &other) {
        release();
        m_pool = std::exchange(other.m_pool, nullptr);
        m_handle = std::exchange(other.m_handle, nullptr);
        m_context = std::exchange(other.m_context, nullptr);
    }
    return *this;
}

TakenResumption::~TakenResumption() { release(); }

void TakenResumption::release() noexcept
{
    if (!m_handle)
        return;
    auto* pool = std::exchange(m_pool, nullptr);
    pool->post([handle = std::exchange(m_handle, nullptr), context = std::exchange(m_context, nullptr)] {
        detail::CurrentContextScope scope(context);
        handle.resume();
    });
    pool->finishWork();
}

void TakenResumption::runOne() noexcept
{
    auto* pool = std::exchange(m_pool, nullptr);
    {
        detail::CurrentContextScope scope(std::exchange(m_context, nullptr));
        std::exchange(m_handle, nullptr).resume();
    }
    // Only now may the pool's destructor go on: the task may have finished,
    // but it ran on this thread until here.
    pool->finishWork();
}

void TakenResumption::run() noexcept
{
    if (!m_handle)
        return;
    ResumptionOffer chain(std::chrono::steady_clock::now() + kChainBudget);
    TakenResumption next = std::move(*this);
    while (next) {
        next.runOne();
        next = chain.take();
    }
}

ResumptionOffer::ResumptionOffer(
    std::chrono::steady_clock::time_point takeUntil, std::function<void()> onTake) noexcept
    : m_previous(t_offer)
    , m_installed(t_offer == nullptr)
    , m_takeUntil(takeUntil)
    , m_onTake(std::move(onTake))
{
    if (m_installed)
        t_offer = this;
}

ResumptionOffer::~ResumptionOffer()
{
    if (m_installed)
        t_offer = m_previous;
    // m_taken, when still held, goes to its pool.
}

TakenResumption ResumptionOffer::take() noexcept
{
    std::lock_guard lock(m_mutex);
    return std::move(m_taken);
}

void ResumptionOffer::release() noexcept { take().release(); }

bool offerResumption(ThreadPool& pool, std::coroutine_handle<> handle, detail::TaskContext* context) noexcept
{
    auto* offer = t_offer;
    if (!offer)
        return false;
    if (offer->m_takeUntil != std::chrono::steady_clock::time_point::max()
        && std::chrono::steady_clock::now() >= offer->m_takeUntil)
        return false;
    {
        std::lock_guard lock(offer->m_mutex);
        if (offer->m_taken)
            return false;
        pool.startWork();
        offer->m_taken.m_pool = &pool;
        offer->m_taken.m_handle = handle;
        offer->m_taken.m_context = context;
    }
    if (offer->m_onTake)
        offer->m_onTake();
    return true;
}

} // namespace platform::concurrency
