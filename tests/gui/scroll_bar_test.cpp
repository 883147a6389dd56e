// Scroll bars: range, page and position rules, and what a user's scrolling sends.
#include <QScrollBar>
#include <QWidget>
#include <gtest/gtest.h>

#include "gui/support/GuiTest.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/GuiPrivate.h"

namespace {

// A control with both bars that moves its vertical bar one line per line message.
class ScrollingControl : public TCustomControl {
 public:
  using TCustomControl::TCustomControl;
  // Notification code of every WM_VSCROLL in arrival order; tests compare whole sequences, so an
  // extra or missing message shows up.
  std::vector<WORD> codes;
  std::vector<int> positions;  // as the scroll messages carry them, read signed
  // When true the control moves its own bar on line-down and thumb-track; tests turn it off to
  // show that nothing else moves the position.
  bool follow = true;

 protected:
  // Both style bits are added before the window is made, so the bars exist from creation and each
  // takes kScrollBarSize off the client area.
  void CreateParams(TCreateParams& p) override {
    TCustomControl::CreateParams(p);
    p.Style |= WS_VSCROLL | WS_HSCROLL;
  }
  // WM_VSCROLL is recorded and consumed without reaching the base class, so the only position
  // changes are the SetScrollPos calls below.
  void WndProc(TMessage& m) override {
    if (m.Msg == WM_VSCROLL) {
      codes.push_back(LOWORD(m.WParam));
      // The high word is an unsigned 16-bit value; reading it as int16_t recovers negative
      // positions, e.g. -170 arrives as 65366 and is stored as -170.
      positions.push_back(static_cast<int16_t>(HIWORD(m.WParam)));
      // One line down is one unit past the current position; SetScrollPos clamps it if that passes
      // the end.
      if (follow && LOWORD(m.WParam) == SB_LINEDOWN) SetScrollPos(Handle(), SB_VERT, GetScrollPos(Handle(), SB_VERT) + 1, TRUE);
      // During a drag the position follows the thumb, read signed like the record above.
      if (follow && LOWORD(m.WParam) == SB_THUMBTRACK)
        SetScrollPos(Handle(), SB_VERT, static_cast<int16_t>(HIWORD(m.WParam)), TRUE);
      return;
    }
    TCustomControl::WndProc(m);
  }
};

// Searches the Qt children of the control's widget for the bar of the given orientation; returns
// nullptr when none matches, which tests assert against before use.
QScrollBar* Bar(TWinControl* c, Qt::Orientation o) {
  for (QScrollBar* b : platform::vcl::detail::WidgetOf(c)->findChildren<QScrollBar*>())
    if (b->orientation() == o) return b;
  return nullptr;
}

// Fields not named in mask are still filled so nothing is left uninitialised; the scroll calls
// leave the matching bar fields unchanged.
SCROLLINFO Info(UINT mask, int min, int max, UINT page, int pos = 0) {
  SCROLLINFO si;
  si.fMask = mask;
  si.nMin = min;
  si.nMax = max;
  si.nPage = page;
  si.nPos = pos;
  return si;
}

// Each test gets a fresh form holding a 120x90 ScrollingControl; reading Handle() makes the window
// so hwnd is valid before the test body runs.
class ScrollBars : public ::testing::Test {
 protected:
  void SetUp() override {
    form = new TForm(nullptr);
    control = new ScrollingControl(form);
    control->SetParent(form);
    control->SetBounds(0, 0, 120, 90);
    hwnd = control->Handle();
  }
  // The control is created with the form as owner, so deleting the form is the only cleanup.
  void TearDown() override { delete form; }
  // Reads every field of the vertical bar, since the range tests compare all four.
  SCROLLINFO Read() {
    SCROLLINFO si;
    si.fMask = SIF_ALL;
    GetScrollInfo(hwnd, SB_VERT, &si);
    return si;
  }
  QScrollBar* VerticalBar() { return Bar(control, Qt::Vertical); }

  TForm* form = nullptr;
  ScrollingControl* control = nullptr;
  HWND hwnd = 0;
};

// Neither bar overlaps the client area: it loses kScrollBarSize in width and in height.
TEST_F(ScrollBars, BarsTakeTheirWidthFromTheClientArea) {
  EXPECT_EQ(control->ClientWidth(), 120 - kScrollBarSize);
  EXPECT_EQ(control->ClientHeight(), 90 - kScrollBarSize);
  TRect r;
  GetClientRect(hwnd, &r);
  EXPECT_EQ(r, (TRect{0, 0, 120 - kScrollBarSize, 90 - kScrollBarSize}));
}

TEST_F(ScrollBars, PositionAndPageAreKeptWithinTheRange) {
  struct Step {
    UINT mask;
    int min, max;
    UINT page;
    int pos;
    int wantMin, wantMax;
    UINT wantPage;
    int wantPos;
  };
  // With a page the last reachable position is max - page + 1: 0..99 with page 10 gives 90, so 95
  // becomes 90; shrinking to 0..49 gives 40; a page of 200 is cut to the range's 50 values;
  // -176..23 with page 24 gives 0, so 100 becomes 0; with page 0 the end is max itself.
  const Step steps[] = {
      {SIF_RANGE | SIF_PAGE | SIF_POS, 0, 99, 10, 95, 0, 99, 10, 90},  // last page starts at 90
      {SIF_POS, 0, 0, 0, -5, 0, 99, 10, 0},
      {SIF_POS, 0, 0, 0, 90, 0, 99, 10, 90},
      {SIF_RANGE, 0, 49, 0, 0, 0, 49, 10, 40},                          // a smaller range pulls the position in
      {SIF_PAGE, 0, 0, 200, 0, 0, 49, 50, 0},                           // a page never exceeds the range
      {SIF_RANGE | SIF_PAGE | SIF_POS, -176, 23, 24, -176, -176, 23, 24, -176},
      {SIF_POS, 0, 0, 0, 100, -176, 23, 24, 0},
      {SIF_PAGE | SIF_POS, 0, 0, 0, 23, -176, 23, 0, 23},               // without a page the end is reachable
      {SIF_RANGE, 10, 5, 0, 0, 10, 10, 0, 10},                          // an inverted range collapses
  };
  // Steps run in order on the same bar; fields left out of a mask keep what earlier steps set, so
  // each expectation includes them.
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "set min " << s.min << " max " << s.max << " page " << s.page << " pos " << s.pos);
    SCROLLINFO si;
    si.fMask = s.mask;
    si.nMin = s.min;
    si.nMax = s.max;
    si.nPage = s.page;
    si.nPos = s.pos;
    // SetScrollInfo returns the position after clamping, so the return and the read-back must
    // agree.
    EXPECT_EQ(SetScrollInfo(hwnd, SB_VERT, &si, TRUE), s.wantPos);
    SCROLLINFO now = Read();
    EXPECT_EQ(now.nMin, s.wantMin);
    EXPECT_EQ(now.nMax, s.wantMax);
    EXPECT_EQ(now.nPage, s.wantPage);
    EXPECT_EQ(now.nPos, s.wantPos);
  }
}

// Without a page the position may reach nMax itself, so 500 becomes 79; the return value is the
// position before the call.
TEST_F(ScrollBars, SetScrollPosReturnsTheOldPositionAndClamps) {
  SetScrollRange(hwnd, SB_HORZ, 0, 79, TRUE);
  EXPECT_EQ(SetScrollPos(hwnd, SB_HORZ, 30, TRUE), 0);
  EXPECT_EQ(SetScrollPos(hwnd, SB_HORZ, 500, TRUE), 30);
  EXPECT_EQ(GetScrollPos(hwnd, SB_HORZ), 79);
  EXPECT_EQ(GetScrollPos(hwnd, SB_VERT), 0) << "the bars are separate";
}

TEST_F(ScrollBars, UserScrollingSendsTheCodeAndTheControlDecidesThePosition) {
  SCROLLINFO si;
  si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  si.nMin = 0;
  si.nMax = 99;
  si.nPage = 10;
  si.nPos = 5;
  SetScrollInfo(hwnd, SB_VERT, &si, TRUE);
  QScrollBar* bar = VerticalBar();
  ASSERT_NE(bar, nullptr);
  // Qt's maximum counts start positions rather than items: 99 - 10 + 1 = 90.
  EXPECT_EQ(bar->maximum(), 90);
  EXPECT_EQ(bar->value(), 5);

  // A user line step reaches the control as SB_LINEDOWN; the position becomes 6 only because the
  // control handled it with follow on.
  bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  ASSERT_EQ(control->codes, std::vector<WORD>{SB_LINEDOWN});
  EXPECT_EQ(GetScrollPos(hwnd, SB_VERT), 6);
  EXPECT_EQ(bar->value(), 6);

  // With follow off the page-down code still arrives but nothing sets a position, so it stays at 6
  // and the Qt slider is pulled back to it.
  control->follow = false;
  bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
  EXPECT_EQ(control->codes.back(), SB_PAGEDOWN);
  EXPECT_EQ(GetScrollPos(hwnd, SB_VERT), 6);
  EXPECT_EQ(bar->sliderPosition(), 6) << "the bar shows what the control decided";
}

TEST_F(ScrollBars, ThumbPositionsBelowZeroTravelInSixteenBits) {
  // Range -176..23 with page 24 ends at 0, so the thumb can stand at -170.
  SCROLLINFO si = Info(SIF_RANGE | SIF_PAGE | SIF_POS, -176, 23, 24, 0);
  SetScrollInfo(hwnd, SB_VERT, &si, TRUE);
  QScrollBar* bar = VerticalBar();
  ASSERT_NE(bar, nullptr);
  // Pressing, moving and releasing the slider acts as a drag: thumb-track during the move, then
  // thumb-position and end-scroll on release.
  bar->setSliderDown(true);
  bar->setSliderPosition(-170);
  bar->setSliderDown(false);
  EXPECT_EQ(control->codes, (std::vector<WORD>{SB_THUMBTRACK, SB_THUMBPOSITION, SB_ENDSCROLL}));
  EXPECT_EQ(control->positions[0], -170);
  EXPECT_EQ(control->positions[1], -170);
  SCROLLINFO now;
  now.fMask = SIF_POS | SIF_TRACKPOS;
  GetScrollInfo(hwnd, SB_VERT, &now);
  // nTrackPos holds where the thumb was dragged; nPos equals it only because the control's
  // THUMBTRACK handling set it.
  EXPECT_EQ(now.nTrackPos, -170);
  EXPECT_EQ(now.nPos, -170) << "the control followed the thumb";
}

// A control made without bars that, like a text view, lets its columns decide
// the horizontal bar whenever its client area changes.
class ColumnsControl : public TCustomControl {
 public:
  using TCustomControl::TCustomControl;
  // Pixels per column; the horizontal page is the number of whole columns in the client width.
  static constexpr int kCellWidth = 8;
  int columns = 0;  // 0: no horizontal bar handling
  // Client size carried by each WM_SIZE, in order; the fixture clears it so tests see only the
  // resizes they cause.
  std::vector<TPoint> sizes;

 protected:
  void WndProc(TMessage& m) override {
    if (m.Msg == WM_SIZE) {
      // LParam packs the width in the low word and the height in the high word.
      sizes.push_back(TPoint{LOWORD(static_cast<uintptr_t>(m.LParam)), HIWORD(static_cast<uintptr_t>(m.LParam))});
      // The handler reads ClientWidth, so the new client area must already be in place when the
      // message arrives.
      EXPECT_EQ(sizes.back().X, ClientWidth()) << "the client area changed before WM_SIZE";
      if (columns > 0) {
        // Range 0..columns-1 against a page of visible columns: with 14 columns, 120 / 8 = 15
        // covers them and the bar can hide, while 103 / 8 = 12 does not, so it shows.
        SCROLLINFO si = Info(SIF_RANGE | SIF_PAGE, 0, columns - 1, static_cast<UINT>(ClientWidth() / kCellWidth));
        SetScrollInfo(Handle(), SB_HORZ, &si, TRUE);
      }
      // The base class never sees WM_SIZE; this handler is the whole reaction.
      return;
    }
    TCustomControl::WndProc(m);
  }
};

// Unlike ScrollBars, the control is made without scroll styles, so bars appear only when a range
// needs them.
class BarsOnDemand : public ::testing::Test {
 protected:
  void SetUp() override {
    form = new TForm(nullptr);
    control = new ColumnsControl(form);
    control->SetParent(form);
    control->SetBounds(0, 0, 120, 90);
    hwnd = control->Handle();
    form->Show();
    // Drops the resizes caused by setup and by showing the form.
    control->sizes.clear();
  }
  void TearDown() override { delete form; }
  // Shown bars are reflected in WS_VSCROLL and WS_HSCROLL, so these bits tell which bars are up.
  bool Styled(DWORD bit) { return (GetWindowLong(hwnd, GWL_STYLE) & static_cast<LONG>(bit)) != 0; }
  TPoint Client() { return TPoint{control->ClientWidth(), control->ClientHeight()}; }

  TForm* form = nullptr;
  ColumnsControl* control = nullptr;
  HWND hwnd = 0;
};

TEST_F(BarsOnDemand, TheRangeShowsABarTheStyleLacksAndAPageCoveringItHidesIt) {
  ASSERT_FALSE(Styled(WS_VSCROLL));
  SCROLLINFO empty;
  empty.fMask = SIF_RANGE;
  GetScrollInfo(hwnd, SB_VERT, &empty);
  EXPECT_EQ(empty.nMax, 0) << "a bar the window was not made with starts empty";
  SetScrollPos(hwnd, SB_VERT, 5, TRUE);
  EXPECT_FALSE(Styled(WS_VSCROLL)) << "a position alone shows no bar";

  // 23 - (-176) + 1 = 200 values against a page of 24 needs the bar; showing it narrows the
  // client, sends exactly one WM_SIZE and resizes the backing image.
  SCROLLINFO back = Info(SIF_RANGE | SIF_PAGE | SIF_POS, -176, 23, 24, -176);
  EXPECT_EQ(SetScrollInfo(hwnd, SB_VERT, &back, TRUE), -176);
  EXPECT_TRUE(Styled(WS_VSCROLL));
  EXPECT_EQ(Client(), (TPoint{120 - kScrollBarSize, 90}));
  EXPECT_EQ(control->sizes, (std::vector<TPoint>{{120 - kScrollBarSize, 90}}));
  EXPECT_TRUE(Bar(control, Qt::Vertical)->isVisible());
  EXPECT_EQ(platform::vcl::detail::BackingImage(control)->width(), 120 - kScrollBarSize);

  SCROLLINFO again = Info(SIF_PAGE, 0, 0, 30);
  SetScrollInfo(hwnd, SB_VERT, &again, TRUE);
  EXPECT_EQ(control->sizes.size(), 1u) << "a bar already shown changes nothing";

  // A page of 200 covers all 200 values, so the bar hides and the full width returns with another
  // WM_SIZE.
  SCROLLINFO covered = Info(SIF_PAGE, 0, 0, 200);
  SetScrollInfo(hwnd, SB_VERT, &covered, TRUE);
  EXPECT_FALSE(Styled(WS_VSCROLL));
  EXPECT_EQ(Client(), (TPoint{120, 90}));
  EXPECT_EQ(control->sizes.back(), (TPoint{120, 90}));
  EXPECT_FALSE(Bar(control, Qt::Vertical)->isVisible());

  SetScrollInfo(hwnd, SB_VERT, &back, TRUE);
  // With SIF_DISABLENOSCROLL a covering page disables the bar instead of hiding it, so the client
  // keeps its narrow width.
  SCROLLINFO kept = Info(SIF_PAGE | SIF_DISABLENOSCROLL, 0, 0, 200);
  SetScrollInfo(hwnd, SB_VERT, &kept, TRUE);
  EXPECT_TRUE(Styled(WS_VSCROLL)) << "SIF_DISABLENOSCROLL keeps the bar";
  EXPECT_FALSE(Bar(control, Qt::Vertical)->isEnabled());
  EXPECT_EQ(Client(), (TPoint{120 - kScrollBarSize, 90}));
}

TEST_F(BarsOnDemand, AVerticalBarThatCostsColumnsBringsTheHorizontalOne) {
  control->columns = 14;  // 112 pixels: they fit 120, not 103
  SCROLLINFO back = Info(SIF_RANGE | SIF_PAGE | SIF_POS, -176, 23, 24, -176);
  // The vertical bar narrows the client, whose WM_SIZE sets a horizontal page of 12 for 14
  // columns; that shows the horizontal bar, and a second WM_SIZE takes its height.
  SetScrollInfo(hwnd, SB_VERT, &back, TRUE);
  EXPECT_TRUE(Styled(WS_VSCROLL));
  EXPECT_TRUE(Styled(WS_HSCROLL));
  EXPECT_EQ(Client(), (TPoint{120 - kScrollBarSize, 90 - kScrollBarSize}));
  EXPECT_EQ(control->sizes,
            (std::vector<TPoint>{{120 - kScrollBarSize, 90}, {120 - kScrollBarSize, 90 - kScrollBarSize}}));
  SCROLLINFO h;
  h.fMask = SIF_PAGE;
  GetScrollInfo(hwnd, SB_HORZ, &h);
  EXPECT_EQ(h.nPage, static_cast<UINT>((120 - kScrollBarSize) / ColumnsControl::kCellWidth));

  SCROLLINFO covered = Info(SIF_PAGE, 0, 0, 200);
  // Hiding the vertical bar gives back width 120, a page of 15 for 14 columns, so the horizontal
  // bar hides as well.
  SetScrollInfo(hwnd, SB_VERT, &covered, TRUE);
  EXPECT_FALSE(Styled(WS_VSCROLL));
  EXPECT_FALSE(Styled(WS_HSCROLL)) << "the columns fit again";
  EXPECT_EQ(Client(), (TPoint{120, 90}));
}

}  // namespace
