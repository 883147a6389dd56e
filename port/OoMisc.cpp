#include "port/OoMisc.h"

#include "platform/win32/Clock.h"
#include "platform/win32/Messages.h"

namespace {

// Number of distinct tick counts before the clock wraps (0 .. 4294967295 div 55).
constexpr int64_t TickCountRange = int64_t(0xFFFFFFFFu / MillisecondsPerTick) + 1;

int32_t CurrentTick() { return static_cast<int32_t>(MillisecondClock() / MillisecondsPerTick); }

// Keeps the multimedia timer at its finest period for the whole run.
class TimerResolution {
 public:
  TimerResolution() {
    TIMECAPS caps{};
    if (timeGetDevCaps(&caps, sizeof(caps)) == TIMERR_NOERROR) {
      period_ = caps.wPeriodMin;
      active_ = timeBeginPeriod(period_) == TIMERR_NOERROR;
    }
  }
  ~TimerResolution() {
    if (active_) timeEndPeriod(period_);
  }

 private:
  UINT period_ = 0;
  bool active_ = false;
};

TimerResolution timerResolution;

}  // namespace

DWORD MillisecondClock() { return timeGetTime(); }

void StartTickTimer(TickTimer& Timer, int32_t Ticks) {
  if (Ticks > MaxTicks) Ticks = MaxTicks;
  Timer.Started = CurrentTick();
  Timer.Deadline = Timer.Started + Ticks;
}

bool TickTimerExpired(const TickTimer& Timer) {
  const int32_t now = CurrentTick();
  if (now > Timer.Deadline) return true;
  if (now >= Timer.Started) return false;
  // The tick count wrapped since the start: count on from the top of the range.
  // No timer is longer than MaxTicks, half the range, so this cannot be a timer
  // that has not reached its start yet.
  return int64_t(now) + TickCountRange > int64_t(Timer.Deadline);
}

DWORD TickTimerRemaining(const TickTimer& Timer) {
  if (TickTimerExpired(Timer)) return 0;
  const int64_t now = MillisecondClock();
  const int64_t wrapAt = int64_t(1) << 32;
  int64_t due;
  if (CurrentTick() < Timer.Started)
    due = (int64_t(Timer.Deadline) + 1 - TickCountRange) * MillisecondsPerTick;  // wrapped already
  else if (int64_t(Timer.Deadline) + 1 < TickCountRange)
    due = (int64_t(Timer.Deadline) + 1) * MillisecondsPerTick;
  else
    due = wrapAt + (int64_t(Timer.Deadline) + 1 - TickCountRange) * MillisecondsPerTick;  // after the wrap
  return due > now ? static_cast<DWORD>(due - now) : 0;
}

DWORD ProcessOneMessage() {
  MSG msg{};
  if (!PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) return 0;
  if (msg.message == WM_QUIT) {
    PostQuitMessage(static_cast<int>(msg.wParam));
  } else {
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
  return (msg.message & 0xFFFFu) | (DWORD(static_cast<uint32_t>(msg.hwnd) & 0xFFFFu) << 16);
}

int32_t TicksToSeconds(int32_t Ticks) {
  // 64-bit so that large tick counts do not overflow.
  return static_cast<int32_t>((int64_t(Ticks) + 9) * 92 / 1675);
}

void AssignTextFile(TextFile& File, const String& Name) { AssignFile(File, Name); }

bool FileExistsAtPath(const char* Name) { return Name != nullptr && FileExists(Name); }

AnsiString DirectoryPart(const AnsiString& Src) {
  const size_t pos = Src.find_last_of(":\\");
  if (pos == AnsiString::npos) return {};
  if (pos == 0) return Src.substr(0, 1);
  if (Src[pos] == '\\' && Src[pos - 1] == ':') return Src.substr(0, pos + 1);  // a drive's root
  if (Src[pos] == '\\') return Src.substr(0, pos);
  return Src.substr(0, pos + 1);
}

AnsiString WithTrailingBackslash(const AnsiString& Src) {
  if (Src.empty() || Src.back() == ':' || Src.back() == '\\') return Src;
  return Src + '\\';
}
