#include "platform/render/Timer.h"

#include <atomic>
#include <chrono>

namespace {
std::atomic<bool> g_bFake{false};
std::atomic<double> g_dFake{0.0};
// Offset so that even a machine just booted reads far from 0.
constexpr double kEpochOffset = 1.0e6;
}  // namespace

double GetTimer(void*) {
    if (g_bFake.load()) return g_dFake.load();
    using namespace std::chrono;
    return kEpochOffset + duration<double>(steady_clock::now().time_since_epoch()).count();
}

namespace timer_test {
void UseFakeClock(double seconds) {
    g_dFake = seconds;
    g_bFake = true;
}
void AdvanceFakeClock(double seconds) { g_dFake = g_dFake.load() + seconds; }
void UseRealClock() { g_bFake = false; }
}  // namespace timer_test
