// The terminal's view: metrics of the client area, the bars it asks for, the
// lazy repaint on the timer and the immediate one without lazy display.
#include <gtest/gtest.h>

#include <cstring>

#include "terminal/ADTrmEmu.h"
#include "terminal/support/TerminalTestSupport.h"

using termtest::ServeUntil;

namespace {

class PaintCountingTTY : public TAdTTYEmulator {
 public:
  PaintCountingTTY() : TAdTTYEmulator(nullptr) {}
  void LazyPaint() override {
    ++lazyPaints;
    TAdTTYEmulator::LazyPaint();
  }
  int lazyPaints = 0;
};

struct ViewFixture {
  ViewFixture() {
    t.SetEmulator(&tty);
    t.HandleNeeded();
    Settle();
  }
  ~ViewFixture() { t.SetEmulator(nullptr); }
  void Receive(const std::string& s) {
    t.Input().Receive(s.size(), [&](uint8_t* p) { std::memcpy(p, s.data(), s.size()); });
    Settle();
  }
  static void Settle() { ServeUntil([] { return false; }, 10); }
  void Tick(int n = 1) {
    for (int i = 0; i < n; ++i) t.TimerTick(nullptr);
  }
  TAdTerminal t{nullptr};
  PaintCountingTTY tty;
};

}  // namespace

TEST(TerminalView, MetricsOfTheClientArea) {
  TAdTerminal t(nullptr);
  t.SetBorderStyle(bsNone);
  t.SetBounds(0, 0, 400, 290);
  t.MeasureCell();
  ASSERT_EQ(t.CharWidth(), 8);
  ASSERT_EQ(t.CharHeight(), 12);
  t.RecalcView();
  EXPECT_EQ(t.VisibleCols, 50);
  EXPECT_EQ(t.FullCols, 50);
  EXPECT_EQ(t.VisibleRows, 24);
  EXPECT_EQ(t.FullRows, 24);
  EXPECT_EQ(t.TextRect, (TRect{0, 0, 400, 288}));
  EXPECT_TRUE(t.RightMargin.IsEmpty());
  EXPECT_EQ(t.BottomMargin, (TRect{0, 288, 400, 290}));
}

TEST(TerminalView, ColumnsThatDoNotFitAskForAHorizontalBarThroughARecreation) {
  TAdTerminal t(nullptr);
  t.SetBounds(0, 0, 400, 400);
  t.HandleNeeded();
  ASSERT_TRUE(ServeUntil([&] { return (GetWindowLong(t.Handle(), GWL_STYLE) & WS_HSCROLL) != 0; }));
  EXPECT_TRUE(t.HorzBarWanted);
  EXPECT_FALSE(t.VertBarWanted);
  EXPECT_EQ(t.HorzScrollInfo.nMax, 79);
  EXPECT_EQ(t.HorzScrollInfo.nPos, 0);
  t.SetColumns(40);  // now they fit: the bar goes
  EXPECT_TRUE(ServeUntil([&] { return (GetWindowLong(t.Handle(), GWL_STYLE) & WS_HSCROLL) == 0; }));
  EXPECT_EQ(t.OriginCol, 1);
}

TEST(TerminalView, ACursorMoveRightAfterARepaintIsPaintedAtALaterTick) {
  ViewFixture f;
  f.Receive("OK");
  ASSERT_TRUE(ServeUntil([&] {
    f.Tick();
    return f.tty.lazyPaints > 0;
  }));
  const int painted = f.tty.lazyPaints;
  // Only the cursor moves; the tick right after the repaint is below the delay.
  f.Receive("\r\n");
  f.Tick();
  EXPECT_EQ(f.tty.lazyPaints, painted);
  f.Tick();
  EXPECT_EQ(f.tty.lazyPaints, painted + 1);
  f.Tick(5);
  EXPECT_EQ(f.tty.lazyPaints, painted + 1);  // nothing more to paint
}

TEST(TerminalView, ABurstAboveTheByteDelayIsPaintedAtTheNextTick) {
  ViewFixture f;
  f.Tick(3);
  const int painted = f.tty.lazyPaints;
  f.Receive(std::string(150, 'a'));
  f.Tick();  // 100 ms and 150 bytes: not yet
  f.Receive("x");
  f.Tick();  // 200 ms > 100
  EXPECT_EQ(f.tty.lazyPaints, painted + 1);
  f.Receive(std::string(250, 'b'));
  f.Tick();  // 100 ms, but 250 bytes > 200
  EXPECT_EQ(f.tty.lazyPaints, painted + 2);
}

TEST(TerminalView, WithoutLazyDisplayEveryChangingDrainRepaintsAtOnce) {
  ViewFixture f;
  f.t.UseLazyDisplay = false;
  auto drain = [&](const char* text) {
    {
      std::lock_guard<std::mutex> hold(f.t.Input().QueueLock);
      f.t.Input().ByteQueue.Put(text, std::strlen(text));
    }
    f.t.Perform(TM_PROCESSINPUT, csPort, 0);
  };
  const int painted = f.tty.lazyPaints;
  drain("a");
  EXPECT_EQ(f.tty.lazyPaints, painted + 1);  // before the handler returned
  drain("\x05");  // the cursor move of "a" is still to be shown
  EXPECT_EQ(f.tty.lazyPaints, painted + 2);
  drain("\x05");  // changes nothing on the screen
  EXPECT_EQ(f.tty.lazyPaints, painted + 2);
  const int later = f.tty.lazyPaints;
  f.Tick(5);  // the timer does not repaint
  EXPECT_EQ(f.tty.lazyPaints, later);
}

TEST(TerminalView, PropertyRangesAndIgnoredSizes) {
  TAdTerminal t(nullptr);
  struct Case {
    int asked, stored;
  } blinks[] = {{-5, 0}, {100, 250}, {251, 251}, {500, 500}};
  for (const auto& c : blinks) {
    t.SetBlinkTime(c.asked);
    EXPECT_EQ(t.BlinkTime(), c.stored) << c.asked;
  }
  for (int v : {0, 1025}) t.SetLazyByteDelay(v);
  for (int v : {0, 1001}) t.SetLazyTimeDelay(v);
  EXPECT_EQ(t.LazyByteDelay(), 200);
  EXPECT_EQ(t.LazyTimeDelay(), 100);
  for (int v : {0, -3, 80}) t.SetColumns(v);
  for (int v : {0, -3}) t.SetRows(v);
  EXPECT_EQ(t.Columns(), 80);
  EXPECT_EQ(t.Rows(), 24);
  EXPECT_EQ(t.ScrollbackRows(), 200);
}
