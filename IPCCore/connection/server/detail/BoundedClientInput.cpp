#include "IPCCore/connection/server/detail/BoundedClientInput.h"

#include "platform/concurrency/ThreadPool.h"

#include <malloc.h>

#include <mutex>

namespace IPCCore::detail {

using platform::foundation::Data;
using platform::foundation::ErrorPointer;

namespace {

// One trim at a time: trims that overlap gain nothing, and glibc's first
// trim sets up its allocator state unguarded (where that allocator is not
// the process's, as under the sanitizers, two first trims at once crash).
void trimMemory()
{
    static std::mutex trimming;
    std::lock_guard lock(trimming);
    ::malloc_trim(0);
}

} // namespace

class BoundedClientInput::Tally {
public:
    Tally() = default;
    Tally(const Tally&) = delete;
    Tally& operator=(const Tally&) = delete;

    ~Tally()
    {
        // The last delivery of this client has gone, and some went without
        // an answer: they may have been many, their blocks spread over the
        // threads' arenas, whose free pages glibc keeps unless asked (64 MiB
        // of large events left unanswered kept the process 150 MB larger for
        // good). Trimming takes milliseconds, so not on whatever thread this
        // is: it may be a transport's loop.
        if (m_failed || m_abandoned)
            platform::concurrency::ThreadPool::shared().post(trimMemory);
    }

    enum class Admission { admitted, refused, refusedFirst };

    // Counts the delivery in when it fits. The first refusal fails the
    // tally, and every later delivery is refused; `waiting` is what waited
    // at the first refusal.
    Admission admit(std::size_t bytes, const EventDeliveryLimits& limits, Waiting& waiting)
    {
        std::lock_guard lock(m_mutex);
        if (m_failed)
            return Admission::refused;
        bool fits = m_waiting.events == 0
            || (m_waiting.events < limits.maximumUnacknowledgedEvents
                && m_waiting.bytes + bytes <= limits.maximumUnacknowledgedBytes);
        if (!fits) {
            m_failed = true;
            waiting = m_waiting;
            return Admission::refusedFirst;
        }
        ++m_waiting.events;
        m_waiting.bytes += bytes;
        return Admission::admitted;
    }

    // Counts a delivery out: answered, or abandoned (its answer can no
    // longer come).
    void countOut(std::size_t bytes, bool answered)
    {
        std::lock_guard lock(m_mutex);
        --m_waiting.events;
        m_waiting.bytes -= bytes;
        m_abandoned = m_abandoned || !answered;
    }

    Waiting waiting() const
    {
        std::lock_guard lock(m_mutex);
        return m_waiting;
    }

    bool hasFailed() const
    {
        std::lock_guard lock(m_mutex);
        return m_failed;
    }

private:
    mutable std::mutex m_mutex;
    Waiting m_waiting; // guarded by m_mutex
    bool m_failed = false; // guarded by m_mutex
    bool m_abandoned = false; // guarded by m_mutex
};

// One delivery counted in; counted out when the last copy of its callback
// goes, whether it was called or released uncalled.
class BoundedClientInput::Ticket {
public:
    Ticket(std::shared_ptr<Tally> tally, std::size_t bytes)
        : m_tally(std::move(tally))
        , m_bytes(bytes)
    {
    }
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket() { m_tally->countOut(m_bytes, m_answered); }

    // When the callback is called, which is before its last copy goes.
    void markAnswered() { m_answered = true; }

private:
    const std::shared_ptr<Tally> m_tally;
    const std::size_t m_bytes;
    bool m_answered = false;
};

BoundedClientInput::BoundedClientInput(
    std::shared_ptr<XPCClientInputInterface> client, EventDeliveryLimits limits, ExceededHandler exceeded)
    : m_client(std::move(client))
    , m_limits(limits)
    , m_exceeded(std::move(exceeded))
    , m_tally(std::make_shared<Tally>())
{
}

void BoundedClientInput::handleEvent(Data value, Callback callback)
{
    auto bytes = value.size();
    Waiting waiting;
    switch (m_tally->admit(bytes, m_limits, waiting)) {
    case Tally::Admission::admitted:
        break;
    case Tally::Admission::refusedFirst:
        if (m_exceeded)
            m_exceeded(waiting);
        [[fallthrough]];
    case Tally::Admission::refused:
        // Released uncalled on return: the delivery fails as one whose
        // connection broke.
        return;
    }
    m_client->handleEvent(std::move(value),
        [ticket = std::make_shared<Ticket>(m_tally, bytes), callback = std::move(callback)](ErrorPointer error) {
            ticket->markAnswered();
            callback(std::move(error));
        });
}

BoundedClientInput::Waiting BoundedClientInput::waiting() const
{
    return m_tally->waiting();
}

bool BoundedClientInput::hasFailed() const
{
    return m_tally->hasFailed();
}

} // namespace IPCCore::detail
