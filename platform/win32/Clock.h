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
UINT timeGetDevCaps(TIMECAPS* caps, UINT size);
UINT timeBeginPeriod(UINT period);
UINT timeEndPeriod(UINT period);

namespace platform {
// Tests replace the clock and the sleeps so that no test waits out a long time-out.
// An empty function restores the real one. A sleep hook gets the requested
// milliseconds and decides what a Sleep does.
void SetClockForTesting(std::function<DWORD()> clock);
void SetSleepForTesting(std::function<void(DWORD)> sleep);
}  // namespace platform
