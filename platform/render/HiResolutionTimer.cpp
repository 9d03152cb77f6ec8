/*
 * Measures elapsed time as the difference of two steady-clock counts divided by the counts per
 * second that Start stores.
 */
#include "platform/render/HiResolutionTimer.h"

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

double Counter() { return static_cast<double>(Clock::now().time_since_epoch().count()); }

// The clock's period is a fraction of a second, so its inverse is the rate: 1/1000000000 gives 1e9
// counts per second.
constexpr double kFrequency = static_cast<double>(Clock::period::den) / static_cast<double>(Clock::period::num);

}  // namespace

CHiResolutionTimer::CHiResolutionTimer() noexcept
    : m_dSecondsPerTick(0.0), m_bPerformanceCounter(0), m_dStart(0.0), m_dCountsPerSecond(0.0) {}

CHiResolutionTimer::~CHiResolutionTimer() = default;

void CHiResolutionTimer::Start() {
    m_dStart = Counter();
    m_dCountsPerSecond = kFrequency;
    m_dSecondsPerTick = 1.0 / kFrequency;
    m_bPerformanceCounter = 1;
}

double CHiResolutionTimer::GetElapsedSeconds() const {
    if (m_dCountsPerSecond <= 0.0) return 0.0;  // never started
    return (Counter() - m_dStart) / m_dCountsPerSecond;
}
