// Stand-in for the render module's timer: seconds as a double, growing
// monotonically and never near 0 (a new progress control's first tick relies
// on that to pass its 0.2-second gate).
#pragma once

#include "platform/windows/WinTypes.h"

double GetTimer(void* reserved);

namespace timer_test {
// Replaces the clock with a settable one (tests); seconds as given, and
// moved on by `stepPerRead` after each read.
void UseFakeClock(double seconds, double stepPerRead = 0.0);
void AdvanceFakeClock(double seconds);
void UseRealClock();
}  // namespace timer_test
