#pragma once
// Which platform family the system believes it runs on, and direct input from a
// hardware I/O port, which only the older family's branches use.
#include <string>
#include "platform/win32/WinTypes.h"

namespace platform {

// True (the NT family) unless a test switched it; the system's older-family branches
// stay behind this predicate.
bool IsNtFamily();
void SetNtFamilyForTesting(bool nt);

// EscapeCommFunction line function that returns the UART's I/O base address (0 with
// the last error set when the device has none).
constexpr DWORD kEscapeGetUartBase = 10;

// Reads one byte from a hardware I/O port through /dev/port. False with the last error
// set when the process may not (5) or there is no such device (2); nothing is retried.
bool ReadHardwarePort(WORD address, BYTE* value);
// Tests point the port input at a file of their own; an empty path restores /dev/port.
void SetHardwarePortPathForTesting(const std::string& path);

}  // namespace platform
