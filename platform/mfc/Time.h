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

// Stand-in for ATL's COleDateTime: a local date and time as days since
// 30 December 1899, the fraction being the time of day. Only dates after that
// day (values above 0) are taken apart.
class COleDateTime {
public:
    COleDateTime() noexcept = default;
    COleDateTime(double date) noexcept : m_dt(date) {}
    COleDateTime(int year, int month, int day, int hour, int minute, int second) noexcept
        : m_dt(static_cast<double>(DaysFromCivil(year, month, day) - DaysFromCivil(1899, 12, 30)) +
               (hour * 3600.0 + minute * 60.0 + second) / 86400.0) {}

    // The date's fields, to the nearest second; false for a value of 0 or
    // below or one past the end of year 9999.
    bool GetFields(std::tm& local) const noexcept {
        if (!(m_dt > 0) || m_dt >= kEndOfYear9999) return false;
        const long long seconds = static_cast<long long>(m_dt * 86400.0 + 0.5);
        long long days = seconds / 86400 + DaysFromCivil(1899, 12, 30);
        const long long inDay = seconds % 86400;
        // Civil date of a day count from 1970-01-01 (proleptic Gregorian calendar).
        days += 719468;
        const long long era = days / 146097;
        const long long doe = days - era * 146097;
        const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
        const long long mp = (5 * doy + 2) / 153;
        const long long day = doy - (153 * mp + 2) / 5 + 1;
        const long long month = mp < 10 ? mp + 3 : mp - 9;
        const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
        local = std::tm{};
        local.tm_year = static_cast<int>(year - 1900);
        local.tm_mon = static_cast<int>(month - 1);
        local.tm_mday = static_cast<int>(day);
        local.tm_hour = static_cast<int>(inDay / 3600);
        local.tm_min = static_cast<int>(inDay / 60 % 60);
        local.tm_sec = static_cast<int>(inDay % 60);
        local.tm_isdst = -1;
        return true;
    }

    double m_dt = 0;

private:
    static constexpr double kEndOfYear9999 = 2958466.0;
    // Days from 1970-01-01 to a civil date (dates from year 1 on).
    static constexpr long long DaysFromCivil(long long year, long long month, long long day) noexcept {
        year -= month <= 2 ? 1 : 0;
        const long long era = year / 400;
        const long long yoe = year - era * 400;
        const long long doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
        const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + doe - 719468;
    }
};
