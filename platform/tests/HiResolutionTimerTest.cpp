/*
 * The timer must read zero until it is started and advance afterwards, and debug text must reach a
 * hook while one is set and go nowhere otherwise.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/render/HiResolutionTimer.h"
#include "platform/windows/DebugOutput.h"

namespace {

TEST(HiResolutionTimer, CountsElapsedSecondsFromStart) {
    CHiResolutionTimer timer;
    EXPECT_EQ(timer.GetElapsedSeconds(), 0.0);  // never started
    timer.Start();
    EXPECT_EQ(timer.m_bPerformanceCounter, 1);
    EXPECT_GE(timer.m_dCountsPerSecond, 1000.0);
    EXPECT_DOUBLE_EQ(timer.m_dSecondsPerTick * timer.m_dCountsPerSecond, 1.0);
    const double first = timer.GetElapsedSeconds();
    // Two reads can fall on the same tick, so the loop repeats until the value moves; a counter
    // that stood still would hang here instead of failing.
    double later = first;
    while (later == first) later = timer.GetElapsedSeconds();
    EXPECT_GE(first, 0.0);
    EXPECT_GT(later, first);
    EXPECT_LT(later, 60.0);
}

TEST(DebugOutput, GoesToTheHookOrNowhere) {
    OutputDebugStringA("dropped\n");
    std::string seen;
    SetDebugOutputHook([](const char* text, void* context) { *static_cast<std::string*>(context) += text; }, &seen);
    OutputDebugStringA("one\n");
    OutputDebugStringA(nullptr);
    SetDebugOutputHook(nullptr, &seen);
    OutputDebugStringA("two\n");
    EXPECT_EQ(seen, "one\n");
}

}  // namespace
