// A stopwatch for diagnostic traces. The monotonic clock stands in for the
// Windows performance counter; it is always available, so the millisecond
// tick-count fallback of that platform is never taken here.
#pragma once

#include <cstdint>

class CHiResolutionTimer {
public:
    CHiResolutionTimer() noexcept;
    virtual ~CHiResolutionTimer();

    void Start();
    // Seconds since Start.
    double GetElapsedSeconds() const;

    double m_dSecondsPerTick;
    int32_t m_bPerformanceCounter;  // 1 when the counts are the high-resolution counter's
    double m_dStart;                // counts
    double m_dCountsPerSecond;
};
