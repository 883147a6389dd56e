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
  std::vector<WORD> codes;
  bool follow = true;

 protected:
  void CreateParams(TCreateParams& p) override {
    TCustomControl::CreateParams(p);
    p.Style |= WS_VSCROLL | WS_HSCROLL;
  }
  void WndProc(TMessage& m) override {
    if (m.Msg == WM_VSCROLL) {
      codes.push_back(LOWORD(m.WParam));
      if (follow && LOWORD(m.WParam) == SB_LINEDOWN) SetScrollPos(Handle(), SB_VERT, GetScrollPos(Handle(), SB_VERT) + 1, TRUE);
      return;
    }
    TCustomControl::WndProc(m);
  }
};

class ScrollBars : public ::testing::Test {
 protected:
  void SetUp() override {
    form = new TForm(nullptr);
    control = new ScrollingControl(form);
    control->SetParent(form);
    control->SetBounds(0, 0, 120, 90);
    hwnd = control->Handle();
  }
  void TearDown() override { delete form; }
  SCROLLINFO Read() {
    SCROLLINFO si;
    si.fMask = SIF_ALL;
    GetScrollInfo(hwnd, SB_VERT, &si);
    return si;
  }
  QScrollBar* VerticalBar() {
    for (QScrollBar* b : platform::vcl::detail::WidgetOf(control)->findChildren<QScrollBar*>())
      if (b->orientation() == Qt::Vertical) return b;
    return nullptr;
  }

  TForm* form = nullptr;
  ScrollingControl* control = nullptr;
  HWND hwnd = 0;
};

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
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "set min " << s.min << " max " << s.max << " page " << s.page << " pos " << s.pos);
    SCROLLINFO si;
    si.fMask = s.mask;
    si.nMin = s.min;
    si.nMax = s.max;
    si.nPage = s.page;
    si.nPos = s.pos;
    EXPECT_EQ(SetScrollInfo(hwnd, SB_VERT, &si, TRUE), s.wantPos);
    SCROLLINFO now = Read();
    EXPECT_EQ(now.nMin, s.wantMin);
    EXPECT_EQ(now.nMax, s.wantMax);
    EXPECT_EQ(now.nPage, s.wantPage);
    EXPECT_EQ(now.nPos, s.wantPos);
  }
}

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
  EXPECT_EQ(bar->maximum(), 90);
  EXPECT_EQ(bar->value(), 5);

  bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  ASSERT_EQ(control->codes, std::vector<WORD>{SB_LINEDOWN});
  EXPECT_EQ(GetScrollPos(hwnd, SB_VERT), 6);
  EXPECT_EQ(bar->value(), 6);

  control->follow = false;
  bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
  EXPECT_EQ(control->codes.back(), SB_PAGEDOWN);
  EXPECT_EQ(GetScrollPos(hwnd, SB_VERT), 6);
  EXPECT_EQ(bar->sliderPosition(), 6) << "the bar shows what the control decided";
}

}  // namespace
