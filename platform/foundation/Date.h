#pragma once

// Date: a point in time as seconds since the reference date, 1 January 2001
// 00:00:00 UTC, the platform's own representation.
//
// A plain value; JSON coding writes the seconds since the reference date as a
// number. Conversions to and from the system clock are exact to the
// precision of a double.
//
//     auto start = Date::now();
//     double waited = Date::now().timeIntervalSince(start);

#include <chrono>
#include <compare>

namespace platform::foundation {

class Date {
public:
    // Seconds between 1 January 1970 and 1 January 2001.
    static constexpr double kTimeIntervalBetween1970AndReferenceDate = 978307200.0;

    constexpr Date() = default;
    constexpr explicit Date(double timeIntervalSinceReferenceDate)
        : m_seconds(timeIntervalSinceReferenceDate)
    {
    }

    static Date now();
    static constexpr Date fromTimeIntervalSince1970(double seconds)
    {
        return Date(seconds - kTimeIntervalBetween1970AndReferenceDate);
    }
    static Date fromSystemClock(std::chrono::system_clock::time_point);

    constexpr double timeIntervalSinceReferenceDate() const { return m_seconds; }
    constexpr double timeIntervalSince1970() const { return m_seconds + kTimeIntervalBetween1970AndReferenceDate; }
    constexpr double timeIntervalSince(Date other) const { return m_seconds - other.m_seconds; }
    std::chrono::system_clock::time_point systemClockTime() const;

    constexpr auto operator<=>(const Date&) const = default;

private:
    double m_seconds = 0;
};

} // namespace platform::foundation
