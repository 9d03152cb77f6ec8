// Stand-in for the parts of ATL's CTime the library uses: a point in time as
// a time_t, built from local date and time fields through the C library's
// mktime. Like the original it reaches the end of year 3000.
#pragma once

#include <ctime>
#include <stdexcept>

class CTime {
public:
    CTime() noexcept = default;
    CTime(std::time_t time) noexcept : m_time(time) {}

    // Local time. nDST -1 lets the C library decide daylight saving time
    // (0: standard time, 1: daylight saving time). Over-large fields carry
    // into the next unit (day 31 of a 30-day month is the first of the next).
    // Throws std::invalid_argument when mktime cannot represent the time or
    // it lies past the end of year 3000 in local time.
    CTime(int year, int month, int day, int hour, int minute, int second, int nDST = -1) {
        std::tm local{};
        local.tm_year = year - 1900;
        local.tm_mon = month - 1;
        local.tm_mday = day;
        local.tm_hour = hour;
        local.tm_min = minute;
        local.tm_sec = second;
        local.tm_isdst = nDST;
        local.tm_wday = -1;  // left untouched only by a failed mktime: -1 is also a valid time
        const std::time_t result = std::mktime(&local);
        if (local.tm_wday == -1 || local.tm_year + 1900 > kLastYear)
            throw std::invalid_argument("CTime: time out of range");
        m_time = result;
    }

    std::time_t GetTime() const noexcept { return m_time; }

    friend bool operator==(const CTime& a, const CTime& b) noexcept { return a.m_time == b.m_time; }

    static constexpr int kLastYear = 3000;

private:
    std::time_t m_time = 0;
};
