// The terminal's view over the buffer: the bars a size asks for, the view
// origin over the display and the scrollback, following the cursor, size
// changes, drag autoscroll, blinking and the caret.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/vcl/Forms.h"
#include "terminal/ADTrmEmu.h"
#include "terminal/support/BufferText.h"
#include "terminal/support/TerminalTestSupport.h"

using termtest::ServeUntil;

namespace {

class CountingTerminal : public TAdTerminal {
 public:
  CountingTerminal() : TAdTerminal(nullptr) {}
  int creations = 0;

 protected:
  void CreateWnd() override {
    ++creations;
    TAdTerminal::CreateWnd();
  }
};

void Settle() { ServeUntil([] { return false; }, 20); }

void Receive(TAdCustomTerminal& t, const std::string& s) {
  t.Input().Receive(s.size(), [&](uint8_t* p) { std::memcpy(p, s.data(), s.size()); });
  Settle();
}

WPARAM ScrollCode(WORD code, int pos = 0) { return MAKELPARAM(code, static_cast<WORD>(static_cast<int16_t>(pos))); }

LONG Style(TWinControl& c) { return GetWindowLong(c.Handle(), GWL_STYLE); }

// A terminal of the given size on a form, its window made and settled.
struct OnForm {
  OnForm(int width, int height) {
    form.SetBounds(0, 0, width + 40, height + 40);
    t.SetParent(&form);
    t.SetBounds(0, 0, width, height);
    t.Font()->SetName("Terminal");
    t.Font()->SetHeight(-12);
    form.HandleNeeded();
    t.HandleNeeded();
    Settle();
  }
  TForm form{nullptr};
  CountingTerminal t;
};

}  // namespace

TEST(TerminalScrolling, TheMainWindowsTerminalTakesOneRecreationForItsHorizontalBarThenFits24Rows) {
  OnForm f(433, 313);
  EXPECT_EQ(f.t.creations, 2);
  EXPECT_NE(Style(f.t) & WS_HSCROLL, 0);
  EXPECT_EQ(Style(f.t) & WS_VSCROLL, 0);
  EXPECT_EQ(f.t.FullRows, 24);
  EXPECT_EQ(f.t.VisibleRows, 24);
  EXPECT_EQ(f.t.FullCols, 53);
  EXPECT_FALSE(f.t.VertBarWanted);
  Settle();
  EXPECT_EQ(f.t.creations, 2);  // no loop of re-creations
}

TEST(TerminalScrolling, WithScrollbackOnAShortWindowsBarReachesTheOldestScrollbackRow) {
  OnForm f(433, 200);
  f.t.SetScrollback(true);
  Settle();
  ASSERT_NE(Style(f.t) & WS_VSCROLL, 0);
  EXPECT_EQ(f.t.VertScrollInfo.nMin, -176);
  EXPECT_EQ(f.t.VertScrollInfo.nMax, 23);
  f.t.Perform(WM_VSCROLL, ScrollCode(SB_THUMBTRACK, -176), 0);
  EXPECT_EQ(f.t.OriginRow, -175);
  EXPECT_EQ(f.t.VertScrollInfo.nPos, -176);
  f.t.Perform(WM_VSCROLL, ScrollCode(SB_LINEUP), 0);  // clamped at the oldest row
  EXPECT_EQ(f.t.OriginRow, -175);
}

TEST(TerminalScrolling, ALineUpAtRowOneReachesTheScrollbackOnlyWithAutoScrollback) {
  for (bool autoScrollback : {true, false}) {
    SCOPED_TRACE(autoScrollback);
    OnForm f(433, 200);
    ASSERT_TRUE(f.t.VertBarWanted);
    ASSERT_FALSE(f.t.Scrollback());
    f.t.SetAutoScrollback(autoScrollback);
    f.t.Perform(WM_VSCROLL, ScrollCode(SB_LINEUP), 0);
    EXPECT_EQ(f.t.Scrollback(), autoScrollback);
    EXPECT_EQ(f.t.OriginRow, autoScrollback ? 0 : 1);
    if (!autoScrollback) continue;
    EXPECT_EQ(f.t.VertScrollInfo.nMin, -176);
    // Back down past row 1: scrollback goes off at the next message.
    f.t.Perform(WM_VSCROLL, ScrollCode(SB_THUMBTRACK, 5), 0);
    f.t.Perform(WM_VSCROLL, ScrollCode(SB_LINEDOWN), 0);
    EXPECT_FALSE(f.t.Scrollback());
    EXPECT_EQ(f.t.OriginRow, 7);
  }
}

// A window a little too narrow for the columns, a view in the scrollback that the
// window's rows can show whole: the vertical bar comes and goes with the page, and
// each bar changes the room of the other.
TEST(TerminalScrolling, TheBarsSettleAfterAFewRecreationsWhenEachChangesTheOthersRoom) {
  struct Case {
    int rows, scrollback, width, height, up;
  } cases[] = {
      {3, 8, 655, 373, 76},   {10, 20, 655, 373, 76}, {3, 8, 655, 373, 4},   {3, 8, 655, 373, 3},
      {3, 8, 645, 373, 76},   {3, 8, 660, 373, 76},   {3, 8, 661, 373, 76},  {3, 8, 644, 373, 76},
      {3, 8, 655, 120, 76},   {3, 8, 655, 116, 76},   {3, 8, 655, 100, 76},  {3, 8, 655, 83, 76},
      {10, 20, 650, 260, 76}, {10, 20, 655, 257, 76}, {10, 20, 655, 240, 0}, {24, 200, 655, 373, 76},
      {24, 200, 655, 373, 0}, {3, 8, 655, 373, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << " rows of " << c.scrollback << ", " << c.width << " x " << c.height
                                    << ", " << c.up << " up");
    OnForm f(c.width, c.height);
    f.t.SetRows(c.rows);
    f.t.SetScrollbackRows(c.scrollback);
    f.t.SetScrollback(true);
    termtest::ServeQueued();
    f.t.SetOriginRow(f.t.OriginRow - c.up);
    const int before = f.t.creations;
    termtest::ServeQueued();  // each re-creation once
    const HWND settled = f.t.Handle();
    const int made = f.t.creations - before;
    termtest::ServeQueued();
    EXPECT_LE(made, 3);
    EXPECT_EQ(f.t.Handle(), settled);
    EXPECT_EQ(f.t.creations - before, made);
    // What the window cannot show whole, a bar reaches.
    const LONG style = Style(f.t);
    EXPECT_TRUE((style & WS_HSCROLL) || (f.t.OriginCol == 1 && f.t.FullCols == 80)) << f.t.FullCols;
    EXPECT_TRUE((style & WS_VSCROLL) || (f.t.OriginRow == c.rows - c.scrollback + 1 && f.t.FullRows == c.scrollback))
        << f.t.OriginRow << " " << f.t.FullRows;
  }
}

TEST(TerminalScrolling, TheViewFollowsTheBuiltInCursorUntilItsCellIsWhollyShown) {
  OnForm f(433, 200);
  ASSERT_EQ(f.t.Emulator(), nullptr);  // the built-in emulator
  const int fullCols = f.t.FullCols, fullRows = f.t.FullRows;
  ASSERT_LT(fullCols, 80);
  ASSERT_LT(fullRows, 24);
  Receive(f.t, std::string(60, 'x'));
  const int col = f.t.BuiltinEmulator()->Buffer()->GetCursorCol();
  EXPECT_GE(col, f.t.OriginCol);
  EXPECT_LE(col, f.t.OriginCol + f.t.FullCols - 1);
  EXPECT_GT(f.t.OriginCol, 1);
  std::string lines;
  for (int i = 0; i < 20; ++i) lines += "\r\n";
  Receive(f.t, lines);
  const int row = f.t.BuiltinEmulator()->Buffer()->GetCursorRow();
  EXPECT_EQ(row, 21);
  EXPECT_GE(row, f.t.OriginRow);
  EXPECT_LE(row, f.t.OriginRow + f.t.FullRows - 1);
  EXPECT_EQ(f.t.OriginCol, 1);  // back to column 1 with the carriage returns
  // Not following: the view stays.
  f.t.SetFollowCursor(false);
  const int origin = f.t.OriginRow;
  Receive(f.t, "\x1b");  // nothing moves
  f.t.Perform(WM_VSCROLL, ScrollCode(SB_THUMBTRACK, 0), 0);
  Receive(f.t, "\r\nmore");
  EXPECT_EQ(f.t.OriginRow, 1);
  f.t.SetFollowCursor(true);  // switching it on brings the cursor into view
  EXPECT_EQ(f.t.OriginRow, origin + 1);
}

// One drained block: the origin takes every step of the cursor, the window's
// pixels and the bars move once, by the net change.
TEST(TerminalScrolling, ADrainedBlockMovesTheOriginAsEachCursorMoveWouldAndScrollsThePixelsOnce) {
  OnForm f(433, 200);
  ASSERT_LT(f.t.FullCols, 60);
  Receive(f.t, "start");
  f.t.Update();
  ASSERT_TRUE(platform::vcl::GetUpdateRegion(f.t.Handle()).empty());
  auto drain = [&](const std::string& s) {
    f.t.Input().Receive(s.size(), [&](uint8_t* p) { std::memcpy(p, s.data(), s.size()); });
    f.t.Perform(TM_PROCESSINPUT, csPort, 0);
  };
  // Past the view's right edge and back: the view ends where it was, so no pixel
  // moved and nothing of the window was uncovered.
  drain(std::string(70, 'x') + "\r");
  EXPECT_EQ(f.t.OriginCol, 1);
  EXPECT_TRUE(platform::vcl::GetUpdateRegion(f.t.Handle()).empty());
  // Back to the left edge first, then past the right one: the origin is where
  // following each move puts it, and the strip the pixels uncovered is invalid.
  drain("\r\n" + std::string(70, 'y'));
  const int col = f.t.BuiltinEmulator()->Buffer()->GetCursorCol();
  EXPECT_EQ(f.t.OriginCol, col - f.t.FullCols + 1);
  EXPECT_EQ(GetScrollPos(f.t.Handle(), SB_HORZ), f.t.OriginCol - 1);
  const int moved = (f.t.OriginCol - 1) * f.t.CharWidth();
  const std::vector<TRect> invalid = platform::vcl::GetUpdateRegion(f.t.Handle());
  ASSERT_FALSE(invalid.empty());
  int left = invalid[0].Left, right = invalid[0].Right;
  for (const TRect& r : invalid) {
    left = std::min(left, r.Left);
    right = std::max(right, r.Right);
  }
  EXPECT_EQ(left, std::max(f.t.ClientWidth() - moved, 0));
  EXPECT_EQ(right, f.t.ClientWidth());
}

TEST(TerminalScrolling, SizeWritersKeepTheOriginInsideTheBufferAndPaintItsRows) {
  OnForm f(433, 200);
  TAdTerminalBuffer* b = f.t.BuiltinEmulator()->Buffer();
  f.t.SetFollowCursor(false);
  // Number every row of the buffer, oldest first.
  std::string rows;
  for (int r = 0; r < 200; ++r) rows += "L" + std::to_string(r) + (r < 199 ? "\r\n" : "");
  Receive(f.t, rows);
  f.t.SetScrollback(true);
  f.t.Perform(WM_VSCROLL, ScrollCode(SB_THUMBTRACK, -150), 0);
  ASSERT_EQ(f.t.OriginRow, -149);
  f.t.SetScrollbackRows(50);
  EXPECT_GE(f.t.OriginRow, 24 - 50 + 1);
  EXPECT_LE(f.t.OriginRow, 1);
  termtest::CallRecorder rec;
  SetCanvasRecorder(f.t.Canvas(), &rec);
  f.t.Invalidate();
  f.t.Update();
  SetCanvasRecorder(f.t.Canvas(), nullptr);
  // Each painted line is the buffer row the view puts there.
  int checked = 0;
  for (const auto& text : rec.Texts()) {
    if (text.X != 0) continue;
    const int row = text.Y / f.t.CharHeight() + f.t.OriginRow;
    EXPECT_EQ(text.Text, buffertest::RowText(*b, row).substr(0, text.Text.size())) << "row " << row;
    ++checked;
  }
  EXPECT_GE(checked, f.t.FullRows);
}

TEST(TerminalScrolling, ADragAboveTheWindowScrollsIntoTheScrollbackOneRowPerTickWithoutABar) {
  OnForm f(433, 330);
  ASSERT_FALSE(f.t.VertBarWanted);
  f.t.Perform(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 20));
  ASSERT_TRUE(f.t.Selecting);
  TPoint above{5, -10};
  ClientToScreen(f.t.Handle(), &above);
  SetCursorPos(above.X, above.Y);
  f.t.TimerTick(nullptr);
  EXPECT_EQ(f.t.OriginRow, 0);
  f.t.TimerTick(nullptr);
  EXPECT_EQ(f.t.OriginRow, -1);
  EXPECT_EQ(Style(f.t) & WS_VSCROLL, 0);
  // The selection reaches the top shown row.
  EXPECT_EQ(f.t.Selection.Top, -1);
  f.t.Perform(WM_LBUTTONUP, 0, MAKELPARAM(5, 0));
  f.t.TimerTick(nullptr);
  EXPECT_EQ(f.t.OriginRow, -1);  // the drag is over
}

namespace {
class BlinkingTTY : public TAdTTYEmulator {
 public:
  BlinkingTTY() : TAdTTYEmulator(nullptr) {}
  bool HasBlinkingText() override { return true; }
  void BlinkPaint(bool phase) override { phases.push_back(phase); }
  std::vector<bool> phases;
};
}  // namespace

TEST(TerminalScrolling, TheBlinkPhaseTogglesAfterTheBlinkTimeHasPassed) {
  struct Case {
    int blinkTime, ticks;
    std::vector<bool> phases;
  } cases[] = {{500, 12, {true, false}}, {250, 6, {true, false}}, {0, 12, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blinkTime);
    BlinkingTTY tty;
    TAdTerminal t(nullptr);
    t.SetEmulator(&tty);
    t.HandleNeeded();
    t.SetBlinkTime(c.blinkTime);
    for (int i = 0; i < c.ticks - 1; ++i) t.TimerTick(nullptr);
    EXPECT_EQ(tty.phases.size() + (c.phases.empty() ? 0 : 1), c.phases.size());
    t.TimerTick(nullptr);
    EXPECT_EQ(tty.phases, c.phases);
    t.SetEmulator(nullptr);
  }
}

TEST(TerminalScrolling, TheCaretFollowsTheCursorTypeAndStaysHiddenOutsideTheView) {
  OnForm f(433, 313);
  f.form.Show();
  f.t.SetFocus();
  Settle();
  ASSERT_TRUE(f.t.Focused());
  auto caret = platform::vcl::GetCaretState();
  EXPECT_EQ(caret.owner, f.t.Handle());
  EXPECT_TRUE(caret.shown);
  EXPECT_EQ(caret.rect, (TRect{0, 0, 8, 12}));
  f.t.SetCursorType(ctUnderline);
  caret = platform::vcl::GetCaretState();
  EXPECT_TRUE(caret.shown);
  EXPECT_EQ(caret.rect, (TRect{0, 10, 8, 12}));
  f.t.SetCursorType(ctNone);
  EXPECT_EQ(platform::vcl::GetCaretState().owner, 0);
  f.t.SetCursorType(ctBlock);
  f.t.SetFollowCursor(false);
  f.t.Perform(WM_HSCROLL, ScrollCode(SB_THUMBTRACK, 20), 0);  // column 1 leaves the view
  f.t.RepaintStep();
  EXPECT_FALSE(platform::vcl::GetCaretState().shown);
  f.t.Perform(WM_KILLFOCUS, 0, 0);
  EXPECT_EQ(platform::vcl::GetCaretState().owner, 0);
}
