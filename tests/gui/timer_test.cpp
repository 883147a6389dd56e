// The timer component: it counts only while enabled, with an interval and a handler.
#include <gtest/gtest.h>

#include "gui/support/GuiTest.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"

namespace {

// Counts handler calls for the timer tests; OnTimer has the TNotifyEvent shape, so this object and
// the method can be bound and passed to SetOnTimer.
class Ticks : public TObject {
 public:
  int count = 0;
  TTimer* stopAfterTwo = nullptr;
  void OnTimer(TObject*) {
    // The second tick disables the timer from inside its own handler, which is what the second
    // test waits for.
    if (++count == 2 && stopAfterTwo) stopAfterTwo->SetEnabled(false);
  }
};

TEST(Timer, RunsOnlyWhenEnabledWithAnIntervalAndAHandler) {
  Ticks ticks;
  TTimer timer(nullptr);
  EXPECT_FALSE(timer.Running()) << "no handler yet";
  timer.SetOnTimer(TNotifyEvent(&ticks, &Ticks::OnTimer));
  EXPECT_TRUE(timer.Running());
  // An interval of 0 stops the timer even though it is enabled and has a handler.
  timer.SetInterval(0);
  EXPECT_FALSE(timer.Running());
  timer.SetInterval(100);
  timer.SetEnabled(false);
  EXPECT_FALSE(timer.Running());
  timer.SetEnabled(true);
  EXPECT_TRUE(timer.Running());
  timer.SetOnTimer(nullptr);
  EXPECT_FALSE(timer.Running());
}

TEST(Timer, FiresFromTheEventLoopUntilDisabled) {
  Ticks ticks;
  TTimer timer(nullptr);
  ticks.stopAfterTwo = &timer;
  timer.SetInterval(1);
  timer.SetOnTimer(TNotifyEvent(&ticks, &Ticks::OnTimer));
  // With a 1 ms interval, two ticks arrive and the second turns the timer off, which ends the
  // pump.
  EXPECT_TRUE(PumpUntil([&] { return !timer.Running(); }));
  EXPECT_EQ(ticks.count, 2);
  // A further pump must add no tick after the timer was disabled.
  PumpEvents();
  EXPECT_EQ(ticks.count, 2);
}

}  // namespace
