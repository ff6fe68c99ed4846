#pragma once

// LogThrottle: lets a log line about something that repeats through at most
// once per interval, with the number of times it happened.
//
// The first occurrence after a quiet interval is reported at once (a count
// of 1). Those that follow within the interval are held and counted, and
// `flush`, called once the interval has run out (at `flushTime()`), reports
// them together. A steady stream so gives about one line per interval, and
// the counts of all lines add up to every occurrence. The caller passes the
// time in, so tests drive it with a clock of their own.
//
// Not thread-safe: its owner's strand uses it.
//
//     if (auto count = throttle.occurred(Clock::now()))
//         log(*count);
//     else if (auto due = throttle.flushTime())
//         timer.expires_at(*due); // then: if (auto count = throttle.flush(Clock::now())) log(*count);
//
// or, with the timer's part done by `note`:
//
//     throttle.note(Clock::now(), m_flushTimer, [self = shared_from_this()](std::size_t count) { self->log(count); });

#include <chrono>
#include <cstddef>
#include <optional>

namespace platform::foundation {

class LogThrottle {
public:
    using Clock = std::chrono::steady_clock;

    explicit LogThrottle(Clock::duration interval);

    // Counts one occurrence at `now`: how many to report now, or none when
    // it is held for the next flush.
    std::optional<std::size_t> occurred(Clock::time_point now);
    // When the held occurrences are due to be reported; none when none are
    // held.
    std::optional<Clock::time_point> flushTime() const;
    // Reports the held occurrences, if any, as of `now`.
    std::optional<std::size_t> flush(Clock::time_point now);

    // Counts one occurrence at `now` and hands its count to `report`: at
    // once, or for the held ones together once they are due, from the
    // handler of `timer` (a Boost.Asio steady timer on the owner's strand,
    // kept for this alone). The handler uses `report` and this throttle:
    // `report` keeps alive whatever owns them, or the timer's loop stops
    // first. A cancelled wait (on a stop, say) reports nothing: the owner
    // flushes.
    template<class Timer, class Report>
    void note(Clock::time_point now, Timer& timer, Report report)
    {
        if (auto count = occurred(now)) {
            report(*count);
            return;
        }
        // Armed by the first occurrence held, so once per flush.
        if (m_held != 1)
            return;
        auto due = *flushTime();
        timer.expires_at(due);
        timer.async_wait([this, due, report = std::move(report)](const auto& error) {
            if (error)
                return;
            if (auto count = flush(due))
                report(*count);
        });
    }

private:
    std::size_t report(Clock::time_point now, std::size_t more);

    const Clock::duration m_interval;
    std::optional<Clock::time_point> m_lastReport;
    std::size_t m_held = 0;
};

} // namespace platform::foundation
