// The VT100 emulator's cells as they come out on the terminal control's image:
// line-drawing strokes where the letters say, and double-width cells twice as wide.
#include <QImage>
#include <gtest/gtest.h>

#include "gui/support/GuiTest.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/GuiPrivate.h"
#include "terminal/ADTrmEmu.h"

namespace {

class Vt100Image : public ::testing::Test {
 protected:
  void SetUp() override {
    form = new TForm(nullptr);
    form->SetBounds(10, 10, 700, 400);
    term = new TAdTerminal(form);
    term->SetParent(form);
    term->SetBounds(0, 0, 680, 380);
    vt = new TAdVT100Emulator(form);
    vt->SetTerminal(term);
    form->Show();
    PumpEvents();
  }
  void TearDown() override { delete form; }
  void ShowBytes(const std::string& s) {
    vt->ProcessBlock(s.data(), static_cast<int>(s.size()), csPort);
    InvalidateRect(term->Handle(), nullptr, FALSE);
    UpdateWindow(term->Handle());
    PumpEvents();
  }
  // Whether the cell of the row (0-based, on screen) and screen column has any
  // pixel unlike the background, on the given pixel line or column of it.
  bool Lit(int x, int y) {
    QRgb p = platform::vcl::detail::BackingImage(term)->pixel(x, y);
    return RGB(qRed(p), qGreen(p), qBlue(p)) != back;
  }
  int LitColumns(int row, int fromX, int toX) {
    int n = 0;
    for (int x = fromX; x < toX; ++x)
      for (int y = row * term->CharHeight(); y < (row + 1) * term->CharHeight(); ++y)
        if (Lit(x, y)) {
          ++n;
          break;
        }
    return n;
  }
  TForm* form = nullptr;
  TAdTerminal* term = nullptr;
  TAdVT100Emulator* vt = nullptr;
  TColor back = 0;
};

}  // namespace

TEST_F(Vt100Image, LineDrawingStrokesAndDoubleWidthCells) {
  ShowBytes("\x1b(0qx\x1b[7mq\x1b[m\x1b(B\r\n\x1b#6\x1b[7mq\x1b[m");
  const int w = term->CharWidth(), h = term->CharHeight();
  // The paper of a blank cell.
  QRgb p = platform::vcl::detail::BackingImage(term)->pixel(20 * w + 1, 1);
  back = RGB(qRed(p), qGreen(p), qBlue(p));
  ASSERT_GT(w, 2);
  ASSERT_GT(h, 4);
  // q: a horizontal stroke from edge to edge near the middle line.
  int strokeRow = -1;
  for (int y = h / 4; y < 3 * h / 4 && strokeRow < 0; ++y) {
    bool across = true;
    for (int x = 0; x < w; ++x) across = across && Lit(x, y);
    if (across) strokeRow = y;
  }
  EXPECT_GE(strokeRow, 0) << "no horizontal stroke in the q cell";
  // x: a vertical stroke from top to bottom near the middle column.
  int strokeCol = -1;
  for (int x = w / 4; x < 3 * w / 4 + 1 && strokeCol < 0; ++x) {
    bool down = true;
    for (int y = 0; y < h; ++y) down = down && Lit(w + x, y);
    if (down) strokeCol = x;
  }
  EXPECT_GE(strokeCol, 0) << "no vertical stroke in the x cell";
  // The reverse q cells: the single one on the first row, the double one on the second.
  const int single = LitColumns(0, 2 * w, 6 * w);
  const int dbl = LitColumns(1, 0, 4 * w);
  EXPECT_EQ(single, w);
  EXPECT_EQ(dbl, 2 * w);
}

TEST_F(Vt100Image, DoubleHeightHalvesWithoutTheirPartnerPaintOnlyTheirOwnRow) {
  // A top half on row 2 and a bottom half on row 5, each among ordinary rows, in
  // reverse so that every cell of theirs is lit.
  ShowBytes("\x1b[2;1H\x1b#3\x1b[7mAB\x1b[m\x1b[5;1H\x1b#4\x1b[7mAB\x1b[m");
  const int w = term->CharWidth();
  QRgb p = platform::vcl::detail::BackingImage(term)->pixel(60 * w + 1, 1);
  back = RGB(qRed(p), qGreen(p), qBlue(p));
  EXPECT_EQ(LitColumns(1, 0, 4 * w), 4 * w);
  EXPECT_EQ(LitColumns(2, 0, 8 * w), 0);  // nothing over the row below
  EXPECT_EQ(LitColumns(4, 0, 4 * w), 4 * w);  // its own cells, not the row above's
  EXPECT_EQ(LitColumns(3, 0, 8 * w), 0);
}
