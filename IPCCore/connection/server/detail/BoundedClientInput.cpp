#include "IPCCore/connection/server/detail/BoundedClientInput.h"

#include "IPCCore/model/errors/IPCError.h"

#include "platform/concurrency/ThreadPool.h"

#include <malloc.h>

#include <algorithm>
#include <mutex>

namespace IPCCore::detail {

using platform::foundation::Data;
using platform::foundation::Error;
using platform::foundation::ErrorPointer;
using platform::foundation::UserInfoValue;

namespace {

using TimePoint = std::chrono::steady_clock::time_point;

// The domain of the underlying error that marks a delivery given up on.
constexpr std::string_view kGivenUpDomain = "IPCCore.EventDeliveryLimits";

// Made once: a flood of refused deliveries would otherwise encode one each.
// Never destroyed, since deliveries may still go during the process's exit.
const ErrorPointer& givenUpError()
{
    static const auto* error = new ErrorPointer(Error::make(IPCError::connectionRefused(std::vector {
        Error::make(Error(std::string(kGivenUpDomain), 1,
            { { std::string(platform::foundation::NSLocalizedDescriptionKey),
                "the client was given up on: it left more events unanswered than the limits allow" } })) })));
    return *error;
}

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
    Tally(DroppedHandler dropped, Clock clock)
        : m_droppedHandler(std::move(dropped))
        , m_clock(std::move(clock))
    {
    }
    Tally(const Tally&) = delete;
    Tally& operator=(const Tally&) = delete;

    ~Tally()
    {
        // Every delivery given up on has gone by now.
        if (m_dropped > 0 && m_droppedHandler)
            m_droppedHandler(m_dropped);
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
        auto now = m_clock();
        std::lock_guard lock(m_mutex);
        if (m_failed) {
            ++m_dropped;
            return Admission::refused;
        }
        if (m_waiting.events == 0) {
            // A client with nothing to answer is not silent: its silence
            // counts from the first delivery that waits.
            m_lastAnswer = std::max(m_lastAnswer, now);
        } else if (!fitsLocked(bytes, limits, now)) {
            m_failed = true;
            ++m_dropped;
            waiting = m_waiting;
            waiting.unanswered = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_lastAnswer);
            return Admission::refusedFirst;
        }
        ++m_waiting.events;
        m_waiting.bytes += bytes;
        return Admission::admitted;
    }

    // Counts a delivery out: answered, or abandoned (its answer can no
    // longer come). True when it was abandoned after the client was given
    // up on, which is then what it fails for.
    bool countOut(std::size_t bytes, bool answered)
    {
        auto now = answered ? m_clock() : TimePoint {};
        std::lock_guard lock(m_mutex);
        --m_waiting.events;
        m_waiting.bytes -= bytes;
        m_abandoned = m_abandoned || !answered;
        // The clock was read outside the lock: a later reading may be in.
        if (answered)
            m_lastAnswer = std::max(m_lastAnswer, now);
        if (answered || !m_failed)
            return false;
        ++m_dropped;
        return true;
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
    // Whether one more delivery of `bytes` may wait, besides those waiting.
    bool fitsLocked(std::size_t bytes, const EventDeliveryLimits& limits, TimePoint now) const
    {
        if (m_waiting.bytes + bytes > limits.maximumUnacknowledgedBytes)
            return false;
        bool answering = now - m_lastAnswer < limits.answeringWindow;
        auto events = answering
            ? std::max(limits.maximumUnacknowledgedEvents, limits.maximumUnacknowledgedEventsWhileAnswering)
            : limits.maximumUnacknowledgedEvents;
        return m_waiting.events < events;
    }

    const DroppedHandler m_droppedHandler;
    const Clock m_clock;
    mutable std::mutex m_mutex;
    Waiting m_waiting; // guarded by m_mutex
    bool m_failed = false; // guarded by m_mutex
    bool m_abandoned = false; // guarded by m_mutex
    // The client's last answer, or the first delivery that waited since.
    TimePoint m_lastAnswer {}; // guarded by m_mutex
    std::size_t m_dropped = 0; // guarded by m_mutex; read unguarded once the last owner is gone
};

// One delivery counted in, holding its callback; counted out when the last
// copy of the callback handed on goes, whether it was called or released
// uncalled.
class BoundedClientInput::Ticket {
public:
    Ticket(std::shared_ptr<Tally> tally, std::size_t bytes, Callback callback)
        : m_tally(std::move(tally))
        , m_bytes(bytes)
        , m_callback(std::move(callback))
    {
    }
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket()
    {
        // Otherwise the callback goes uncalled, as any whose connection broke.
        if (m_tally->countOut(m_bytes, m_answered))
            m_callback(givenUpError());
    }

    void answer(ErrorPointer error)
    {
        if (std::exchange(m_answered, true))
            return;
        m_callback(std::move(error));
    }

private:
    const std::shared_ptr<Tally> m_tally;
    const std::size_t m_bytes;
    const Callback m_callback;
    bool m_answered = false;
};

BoundedClientInput::BoundedClientInput(std::shared_ptr<XPCClientInputInterface> client, EventDeliveryLimits limits,
    ExceededHandler exceeded, DroppedHandler dropped, Clock clock)
    : m_client(std::move(client))
    , m_limits(limits)
    , m_exceeded(std::move(exceeded))
    , m_tally(std::make_shared<Tally>(std::move(dropped), std::move(clock)))
{
}

void BoundedClientInput::handleEvent(Data value, Callback callback)
{
    auto bytes = value.size() + EventDeliveryLimits::kDeliveryOverheadBytes;
    Waiting waiting;
    switch (m_tally->admit(bytes, m_limits, waiting)) {
    case Tally::Admission::admitted:
        break;
    case Tally::Admission::refusedFirst:
        if (m_exceeded)
            m_exceeded(waiting);
        [[fallthrough]];
    case Tally::Admission::refused:
        callback(givenUpError());
        return;
    }
    m_client->handleEvent(std::move(value), [ticket = std::make_shared<Ticket>(m_tally, bytes, std::move(callback))](
                                                ErrorPointer error) { ticket->answer(std::move(error)); });
}

namespace {

// The underlying errors of an IPCError, as it is or in its transferable
// form: read from the user info, which both keep whole.
std::vector<ErrorPointer> underlyingIPCErrors(const Error& error)
{
    std::vector<ErrorPointer> errors;
    auto userInfo = error.userInfo();
    auto found = userInfo.find(IPCError::kUnderlyingErrorsKey);
    if (auto* list = found == userInfo.end() ? nullptr : found->second.getIf<UserInfoValue::List>()) {
        for (const auto& value : *list) {
            if (auto* underlying = value.getIf<ErrorPointer>())
                errors.push_back(*underlying);
        }
    }
    return errors;
}

} // namespace

bool BoundedClientInput::isGivenUp(const Error& deliveryError)
{
    return isIPCErrorWithType<IPCError::ConnectionRefused>(deliveryError)
        && std::ranges::any_of(underlyingIPCErrors(deliveryError),
            [](const ErrorPointer& error) { return error->domain() == kGivenUpDomain; });
}

bool BoundedClientInput::failedOnlyForGivenUpClients(const Error& sendFailure)
{
    if (!isIPCErrorWithType<IPCError::EventSendingErrorsOccurred>(sendFailure))
        return false;
    auto errors = underlyingIPCErrors(sendFailure);
    return !errors.empty() && std::ranges::all_of(errors, [](const ErrorPointer& error) { return isGivenUp(*error); });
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
