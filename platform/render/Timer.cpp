/*
 * Gives the time in seconds from the steady clock, or from a settable fake clock while a flag is
 * on. The reader and the test hooks share three atomics; the fake's time and step are stored
 * before the flag, so a reader that sees the flag also sees them.
 */
#include "platform/render/Timer.h"

#include <atomic>
#include <chrono>

namespace {
std::atomic<bool> g_bFake{false};
std::atomic<double> g_dFake{0.0};
std::atomic<double> g_dFakeStep{0.0};
// Offset so that even a machine just booted reads far from 0.
constexpr double kEpochOffset = 1.0e6;
}  // namespace

double GetTimer(void*) {
    if (g_bFake.load()) {
        const double now = g_dFake.load();
        // The read returns the value from before the step: a start of 10 with a step of 0.5 gives
        // 10, 10.5, 11.
        if (const double step = g_dFakeStep.load()) g_dFake = now + step;
        return now;
    }
    using namespace std::chrono;
    return kEpochOffset + duration<double>(steady_clock::now().time_since_epoch()).count();
}

namespace timer_test {
void UseFakeClock(double seconds, double stepPerRead) {
    g_dFake = seconds;
    g_dFakeStep = stepPerRead;
    g_bFake = true;
}
void AdvanceFakeClock(double seconds) { g_dFake = g_dFake.load() + seconds; }
void UseRealClock() { g_bFake = false; }
}  // namespace timer_test
