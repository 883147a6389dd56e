#pragma once
// Component bases and the small timing, flag, file and path helpers that the
// serial engine, the terminal and the lights share.
#include <cstdint>
#include "platform/vcl/Classes.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/SysUtils.h"
#include "platform/vcl/TextFiles.h"
#include "platform/win32/WinTypes.h"

// The version every component reports.
inline constexpr const char* ApdVersionText = "v4.07";

// The non-visual component base: adds only the published Version.
class TApdBaseComponent : public TComponent {
 public:
  explicit TApdBaseComponent(TComponent* owner) : TComponent(owner) {}
  String Version() const { return ApdVersionText; }
  // A stored value loads without effect.
  void SetVersion(const String&) {}
};

// The windowed-control base.
class TApdBaseWinControl : public TWinControl {
 public:
  explicit TApdBaseWinControl(TComponent* owner) : TWinControl(owner) {}
  String Version() const { return ApdVersionText; }
  void SetVersion(const String&) {}
};

// The graphic-control base.
class TApdBaseGraphicControl : public TGraphicControl {
 public:
  explicit TApdBaseGraphicControl(TComponent* owner) : TGraphicControl(owner) {}
  String Version() const { return ApdVersionText; }
  void SetVersion(const String&) {}
};

// A tick is 55 ms of the millisecond clock; the tick count wraps with the clock.
constexpr DWORD MillisecondsPerTick = 55;
// Half of the largest tick count: no timer is longer.
constexpr int32_t MaxTicks = 39045157;

struct TickTimer {
  int32_t Started = 0;
  int32_t Deadline = 0;
};

// The multimedia time in milliseconds; wraps after 2^32 ms.
DWORD MillisecondClock();
void StartTickTimer(TickTimer& Timer, int32_t Ticks);
// True once the timer's ticks have passed, also when the clock wrapped meanwhile.
bool TickTimerExpired(const TickTimer& Timer);
// Milliseconds of the clock until the timer expires; 0 once it has.
DWORD TickTimerRemaining(const TickTimer& Timer);

// Handles one message of the calling thread's queue; 0 when there was none.
// A quit message is posted again so that the application's own loop sees it.
// Otherwise the message number in the low word, the window's low word in the high.
DWORD ProcessOneMessage();

inline bool FlagIsSet(DWORD Flags, DWORD Mask) { return (Flags & Mask) != 0; }
inline void ClearFlag(DWORD& Flags, DWORD Mask) { Flags &= ~Mask; }
inline void SetFlag(DWORD& Flags, DWORD Mask) { Flags |= Mask; }
int32_t TicksToSeconds(int32_t Ticks);

void AssignTextFile(TextFile& File, const String& Name);
// Name is window-side text (UTF-8 here).
bool FileExistsAtPath(const char* Name);

// The directory part of a path: "C:\a\b.txt" gives "C:\a", "C:\" and "C:" stay, a bare
// file name gives "".
AnsiString DirectoryPart(const AnsiString& Src);
// Src with a backslash appended unless it is empty or ends in a colon or backslash.
AnsiString WithTrailingBackslash(const AnsiString& Src);
