#pragma once
// The millisecond clock and the timer resolution.
#include <functional>
#include "platform/win32/WinTypes.h"

constexpr UINT TIMERR_NOERROR = 0;
constexpr UINT TIMERR_NOCANDO = 97;

struct TIMECAPS {
  UINT wPeriodMin;
  UINT wPeriodMax;
};

// Milliseconds of a monotonic clock, 32 bits, wrapping after 2^32 ms.
DWORD timeGetTime();
// Periods from 1 ms up; begin and end are counted per period, and an end without
// its begin (or a period of 0) gives TIMERR_NOCANDO.
UINT timeGetDevCaps(TIMECAPS* caps, UINT size);
UINT timeBeginPeriod(UINT period);
UINT timeEndPeriod(UINT period);

namespace platform {
// Tests replace the clock and the sleeps so that no test waits out a long time-out.
// An empty function restores the real one. A sleep hook gets the requested
// milliseconds and decides what a Sleep does. Both hooks are process-wide and
// may be called on any thread. The time-outs of waits and sends are not measured
// with this clock: they always run on the real monotonic clock, so a stopped
// test clock cannot hang them.
void SetClockForTesting(std::function<DWORD()> clock);
void SetSleepForTesting(std::function<void(DWORD)> sleep);
// A test clock is set: who waits for a time of that clock must look again now and
// then, since nothing tells it when the test moves the clock on.
bool ClockSetForTesting();
}  // namespace platform
