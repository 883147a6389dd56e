// Painting a window: invalidation, immediate repaint, pixel scrolling and the caret.
#include <QImage>
#include <QRegion>
#include <QWidget>
#include <gtest/gtest.h>

#include "gui/support/GuiTest.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/GuiPrivate.h"

namespace {

using platform::vcl::detail::BackingImage;
using platform::vcl::detail::WidgetOf;

// Every row has its own colour, changing every 10 pixels across.
TColor ColorAt(int x, int y) { return RGB((x / 10) * 20, (y * 4) % 256, 100); }
// The same pattern as ColorAt, as a QColor, for comparing with pixels grabbed from the widget.
QColor QColorAt(int x, int y) { return QColor((x / 10) * 20, (y * 4) % 256, 100); }

// Paints the pattern and counts what it is asked to do.
class StripedControl : public TCustomControl {
 public:
  using TCustomControl::TCustomControl;
  // paints counts calls to Paint, erases counts the WM_ERASEBKGND messages seen by WndProc, and
  // lastClip is the canvas clip of the latest paint.
  int paints = 0;
  int erases = 0;
  TRect lastClip;

  // Erase messages are counted before being passed on, so their handling stays as the base does
  // it.
  void WndProc(TMessage& m) override {
    if (m.Msg == WM_ERASEBKGND) ++erases;
    TCustomControl::WndProc(m);
  }

 protected:
  void Paint() override {
    ++paints;
    lastClip = Canvas()->ClipRect();
    for (int y = lastClip.Top; y < lastClip.Bottom; ++y)
      for (int x = lastClip.Left / 10 * 10; x < lastClip.Right; x += 10) {
        Canvas()->Brush()->SetColor(ColorAt(x, y));
        Canvas()->FillRect(TRect{x, y, x + 10, y + 1});
      }
  }
};

// Joins the rectangles into one region, so update regions compare equal however they are split.
QRegion RegionOf(const std::vector<TRect>& rects) {
  QRegion r;
  for (const TRect& t : rects) r += QRect(t.Left, t.Top, t.Width(), t.Height());
  return r;
}

// Takes right and bottom edges as TRect does: Rect(0, 48, 100, 60) is 100 wide and 12 high.
QRegion Rect(int l, int t, int r, int b) { return QRegion(QRect(l, t, r - l, b - t)); }

class WindowPainting : public ::testing::Test {
 protected:
  // The form is never shown here; Handle() makes the control's window, and UpdateWindow runs its
  // first paint, so each test starts with the whole pattern painted and nothing left to update.
  void SetUp() override {
    form = new TForm(nullptr);
    form->SetBounds(10, 10, 200, 150);
    control = new StripedControl(form);
    control->SetParent(form);
    control->SetBounds(0, 0, 100, 60);
    hwnd = control->Handle();
    UpdateWindow(hwnd);
  }
  void TearDown() override { delete form; }
  // Reads the backing image, which holds what was painted but never the caret.
  TColor PixelAt(int x, int y) {
    QRgb p = BackingImage(control)->pixel(x, y);
    return RGB(qRed(p), qGreen(p), qBlue(p));
  }

  TForm* form = nullptr;
  StripedControl* control = nullptr;
  HWND hwnd = 0;
};

TEST_F(WindowPainting, NewWindowIsPaintedWholeOnUpdate) {
  EXPECT_EQ(control->paints, 1);
  EXPECT_EQ(control->lastClip, (TRect{0, 0, 100, 60}));
  EXPECT_TRUE(platform::vcl::GetUpdateRegion(hwnd).empty());
  EXPECT_EQ(PixelAt(50, 30), ColorAt(50, 30));
}

TEST_F(WindowPainting, ScrollingMovesPixelsAndInvalidatesOnlyTheUncoveredStrip) {
  struct Case {
    int dx, dy;
    const TRect* area;
    QRegion strip;
    TPoint probe;   // a pixel that moved
    TPoint source;  // where it came from
  };
  static const TRect band{0, 12, 100, 48};
  // For example, dy -12 moves rows 12 to 59 up to rows 0 to 47, leaving 48 to 60 to repaint, and
  // pixel (5, 0) now holds what (5, 12) held; with the band 12 to 48 and dy 12, the band's top 12
  // rows are uncovered.
  const Case cases[] = {
      {0, -12, nullptr, Rect(0, 48, 100, 60), TPoint{5, 0}, TPoint{5, 12}},
      {0, 7, nullptr, Rect(0, 0, 100, 7), TPoint{5, 30}, TPoint{5, 23}},
      {8, 0, nullptr, Rect(0, 0, 8, 60), TPoint{50, 20}, TPoint{42, 20}},
      {-15, 0, nullptr, Rect(85, 0, 100, 60), TPoint{50, 20}, TPoint{65, 20}},
      {0, 12, &band, Rect(0, 12, 100, 24), TPoint{5, 30}, TPoint{5, 18}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "dx " << c.dx << " dy " << c.dy);
    // Repaints the whole window before each case, so the image holds the full pattern and the
    // update region starts empty.
    InvalidateRect(hwnd, nullptr, TRUE);
    UpdateWindow(hwnd);
    ASSERT_TRUE(platform::vcl::GetUpdateRegion(hwnd).empty());
    ASSERT_TRUE(ScrollWindow(hwnd, c.dx, c.dy, c.area, nullptr));
    EXPECT_EQ(RegionOf(platform::vcl::GetUpdateRegion(hwnd)), c.strip);
    EXPECT_EQ(PixelAt(c.probe.X, c.probe.Y), ColorAt(c.source.X, c.source.Y));
  }
  // Pixels above the scrolled band stayed where they were.
  EXPECT_EQ(PixelAt(5, 5), ColorAt(5, 5));
}

TEST_F(WindowPainting, ScrollingCarriesTheInvalidPartAlong) {
  TRect pending{0, 20, 10, 30};
  InvalidateRect(hwnd, &pending, FALSE);
  ScrollWindow(hwnd, 0, -12, nullptr, nullptr);
  // The pending rows 20 to 30 move up 12, to 8 to 18, and join the uncovered strip 48 to 60.
  EXPECT_EQ(RegionOf(platform::vcl::GetUpdateRegion(hwnd)), Rect(0, 8, 10, 18) + Rect(0, 48, 100, 60));
  control->paints = 0;
  UpdateWindow(hwnd);
  EXPECT_EQ(control->paints, 1);
  // A single paint covers both parts, and its clip is their bounding box, from row 8 to the
  // bottom.
  EXPECT_EQ(control->lastClip, (TRect{0, 8, 100, 60}));
  EXPECT_EQ(PixelAt(5, 50), ColorAt(5, 50));
}

TEST_F(WindowPainting, InvalidationErasesOnlyWhenAsked) {
  TRect r{0, 0, 10, 10};
  control->erases = 0;
  InvalidateRect(hwnd, &r, FALSE);
  UpdateWindow(hwnd);
  EXPECT_EQ(control->erases, 0);
  // Only an invalidation that asks for erasing sends WM_ERASEBKGND.
  InvalidateRect(hwnd, &r, TRUE);
  UpdateWindow(hwnd);
  EXPECT_EQ(control->erases, 1);
}

TEST_F(WindowPainting, PaintLimitsDrawingToTheInvalidArea) {
  TRect r{10, 10, 20, 20};
  InvalidateRect(hwnd, &r, FALSE);
  // A paint that tries to cover everything only changes the invalid area.
  control->paints = 0;
  UpdateWindow(hwnd);
  ASSERT_EQ(control->paints, 1);
  EXPECT_EQ(control->lastClip, r);
  // Whitening the image makes any pixel that the next paint did not touch stay white.
  BackingImage(control)->fill(Qt::white);
  InvalidateRect(hwnd, &r, FALSE);
  UpdateWindow(hwnd);
  EXPECT_EQ(PixelAt(15, 15), ColorAt(15, 15));
  EXPECT_EQ(PixelAt(25, 15), clWhite);
  EXPECT_EQ(PixelAt(15, 25), clWhite);
}

TEST_F(WindowPainting, DrawingOutsideAPaintReachesTheScreen) {
  form->Show();
  PumpEvents();
  // Drawing on the canvas outside Paint changes the backing image and what the widget shows,
  // without adding to the update region.
  control->Canvas()->Brush()->SetColor(clRed);
  control->Canvas()->FillRect(TRect{40, 40, 50, 50});
  EXPECT_EQ(PixelAt(45, 45), clRed);
  EXPECT_TRUE(platform::vcl::GetUpdateRegion(hwnd).empty()) << "drawing is no invalidation";
  QImage shown = WidgetOf(control)->grab().toImage();
  EXPECT_EQ(shown.pixelColor(45, 45), QColor(255, 0, 0));
  EXPECT_EQ(shown.pixelColor(45, 30), QColorAt(45, 30));
}

TEST_F(WindowPainting, CaretShowAndHideNest) {
  ASSERT_TRUE(CreateCaret(hwnd, nullptr, 8, 12));
  EXPECT_FALSE(platform::vcl::GetCaretState().shown) << "a new caret is hidden";
  EXPECT_TRUE(ShowCaret(hwnd));
  EXPECT_TRUE(platform::vcl::GetCaretState().shown);
  EXPECT_FALSE(ShowCaret(hwnd)) << "showing a shown caret does not count";
  // Hides nest: after two hides and one show, hideCount is 1 and the caret stays hidden.
  EXPECT_TRUE(HideCaret(hwnd));
  EXPECT_TRUE(HideCaret(hwnd));
  EXPECT_TRUE(ShowCaret(hwnd));
  EXPECT_FALSE(platform::vcl::GetCaretState().shown) << "two hides need two shows";
  EXPECT_EQ(platform::vcl::GetCaretState().hideCount, 1);
  EXPECT_TRUE(ShowCaret(hwnd));
  EXPECT_TRUE(platform::vcl::GetCaretState().shown);
  // A hide from a window that does not own the caret fails.
  EXPECT_FALSE(HideCaret(form->Handle())) << "only its owner hides it";
  EXPECT_TRUE(DestroyCaret());
  EXPECT_EQ(platform::vcl::GetCaretState().owner, 0);
  // Once the caret is destroyed it has no owner, so showing it fails.
  EXPECT_FALSE(ShowCaret(hwnd));
}

TEST_F(WindowPainting, CaretIsDrawnOverTheWindowNotIntoIt) {
  form->Show();
  ASSERT_TRUE(CreateCaret(hwnd, nullptr, 8, 12));
  SetCaretPos(16, 24);
  ShowCaret(hwnd);
  // The caret rectangle is its position plus its size: 16 + 8 across and 24 + 12 down.
  EXPECT_EQ(platform::vcl::GetCaretState().rect, (TRect{16, 24, 24, 36}));
  QImage shown = WidgetOf(control)->grab().toImage();
  QColor cell = QColorAt(20, 30);
  QColor inverted(255 - cell.red(), 255 - cell.green(), 255 - cell.blue());
  // On screen the caret inverts each channel of the pixels under it, here the cell at (20, 30).
  EXPECT_EQ(shown.pixelColor(20, 30), inverted);
  EXPECT_EQ(shown.pixelColor(30, 30), QColorAt(30, 30));
  EXPECT_EQ(PixelAt(20, 30), ColorAt(20, 30)) << "the backing image keeps the cell";
  HideCaret(hwnd);
  shown = WidgetOf(control)->grab().toImage();
  EXPECT_EQ(shown.pixelColor(20, 30), cell);
  DestroyCaret();
}

TEST_F(WindowPainting, ScrollingTakesTheCaretAlongAndLeavesNoGhost) {
  form->Show();
  ASSERT_TRUE(CreateCaret(hwnd, nullptr, 8, 12));
  SetCaretPos(16, 24);
  ShowCaret(hwnd);
  // A scroll up by 12 moves the caret rectangle from rows 24 to 36 up to rows 12 to 24, with its
  // cell.
  ASSERT_TRUE(ScrollWindow(hwnd, 0, -12, nullptr, nullptr));
  platform::vcl::CaretState caret = platform::vcl::GetCaretState();
  EXPECT_TRUE(caret.shown);
  EXPECT_EQ(caret.rect, (TRect{16, 12, 24, 24})) << "the caret stays on its cell";
  QImage shown = WidgetOf(control)->grab().toImage();
  QColor cell = QColorAt(20, 30);  // the caret's cell, now 12 pixels higher
  EXPECT_EQ(shown.pixelColor(20, 18), QColor(255 - cell.red(), 255 - cell.green(), 255 - cell.blue()));
  // Where the caret was, the screen now shows what was 12 pixels lower, with no inverted ghost.
  EXPECT_EQ(shown.pixelColor(20, 30), QColorAt(20, 42)) << "no caret left where it was";
  EXPECT_EQ(PixelAt(20, 18), ColorAt(20, 30)) << "the caret never went into the image";

  // A caret outside the scrolled band stays where it is.
  static const TRect band{0, 36, 100, 60};
  // The band 36 to 60 does not contain the caret's rows 12 to 24, so the caret neither moves nor
  // hides.
  ScrollWindow(hwnd, 0, 6, &band, nullptr);
  EXPECT_EQ(platform::vcl::GetCaretState().rect, (TRect{16, 12, 24, 24}));
  EXPECT_TRUE(platform::vcl::GetCaretState().shown);
  DestroyCaret();
}

}  // namespace
