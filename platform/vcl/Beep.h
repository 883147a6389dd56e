#pragma once
// The information beep. It never blocks: the sound is left to the toolkit, and
// without a GUI nothing sounds. Every call is counted, so tests can see it.
#include "platform/win32/WinTypes.h"

BOOL MessageBeep(UINT type);

namespace platform::vcl {
// Calls of MessageBeep since the program started.
long MessageBeepCount();
}  // namespace platform::vcl
