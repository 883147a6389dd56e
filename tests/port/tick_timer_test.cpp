// Tick timers over an injected millisecond clock, also across the clock's wrap.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/win32/Clock.h"
#include "port/OoMisc.h"

namespace {

class TickTimers : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetClockForTesting([this] { return now.load(); });
  }
  void TearDown() override { platform::SetClockForTesting({}); }

  // Starts a timer at clock value start and tells whether it has expired elapsed ms later.
  bool ExpiredAfter(DWORD start, int32_t ticks, DWORD elapsed) {
    now = start;
    TickTimer t;
    StartTickTimer(t, ticks);
    now = start + elapsed;  // wraps like the clock
    return TickTimerExpired(t);
  }

  std::atomic<DWORD> now{0};
};

TEST_F(TickTimers, TheClockIsTheInjectedOne) {
  now = 123456;
  EXPECT_EQ(MillisecondClock(), 123456u);
}

struct TimerCase {
  const char* name;
  DWORD start;
  int32_t ticks;
  DWORD elapsed;
  bool expired;
};

class TickTimerCases : public TickTimers, public ::testing::WithParamInterface<TimerCase> {};

TEST_P(TickTimerCases, ExpiresOnceItsTicksHavePassed) {
  const TimerCase c = GetParam();
  EXPECT_EQ(ExpiredAfter(c.start, c.ticks, c.elapsed), c.expired);
}

constexpr DWORD LastTickStart = 78090314u * 55u;  // the clock's last tick before the wrap

INSTANTIATE_TEST_SUITE_P(
    Cases, TickTimerCases,
    ::testing::Values(
        // 36 ticks: between 1980 and 2035 ms, depending on where in its tick it began.
        TimerCase{"StartOfTickNotYet", 0, 36, 2034, false},
        TimerCase{"StartOfTickExpired", 0, 36, 2035, true},
        TimerCase{"EndOfTickNotYet", 54, 36, 1980, false},
        TimerCase{"EndOfTickExpired", 54, 36, 1981, true},
        TimerCase{"ZeroTicksSameTick", 10, 0, 44, false},
        TimerCase{"ZeroTicksNextTick", 10, 0, 45, true},
        TimerCase{"NegativeTicksAtOnce", 5000, -3, 0, true},
        // Across the wrap of the 32-bit millisecond clock.
        TimerCase{"WrapNotYet", 0xFFFFFFFFu - 100, 36, 1900, false},
        TimerCase{"WrapExpired", 0xFFFFFFFFu - 100, 36, 2100, true},
        TimerCase{"StartedInLastTickNotYet", LastTickStart, 1, 26 + 54, false},
        TimerCase{"StartedInLastTickExpired", LastTickStart, 1, 26 + 55, true},
        TimerCase{"LongestTimerAcrossWrapNotYet", 0xFFFFFFFFu - 1000, MaxTicks, 100000, false},
        TimerCase{"NegativeTicksAcrossWrap", 0xFFFFFFFFu - 10, -1, 20, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TickTimers, OverlongTimersAreCutToMaxTicks) {
  now = 55 * 1000;
  TickTimer t;
  StartTickTimer(t, 40000000);
  EXPECT_EQ(t.Started, 1000);
  EXPECT_EQ(t.Deadline, 1000 + MaxTicks);
}

TEST(TimerResolution, TheFinestPeriodIsHeldFromStartUp) {
  TIMECAPS caps{};
  ASSERT_EQ(timeGetDevCaps(&caps, sizeof(caps)), TIMERR_NOERROR);
  MillisecondClock();  // the helpers are linked in, and with them their start-up
  // Only a period begun before can be ended; begin it again for the rest of the run.
  EXPECT_EQ(timeEndPeriod(caps.wPeriodMin), TIMERR_NOERROR);
  EXPECT_EQ(timeBeginPeriod(caps.wPeriodMin), TIMERR_NOERROR);
}

TEST(TicksToSeconds, RoundsTicksToSeconds) {
  EXPECT_EQ(TicksToSeconds(0), 0);   // 9 * 92 / 1675
  EXPECT_EQ(TicksToSeconds(18), 1);  // 27 * 92 / 1675
  EXPECT_EQ(TicksToSeconds(MaxTicks), 2144570);  // no 32-bit overflow on the way
}

}  // namespace
