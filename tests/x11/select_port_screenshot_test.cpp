// "Select Port" on a real X server: what the screen shows of its framed first line.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "gui/support/EmptyComMap.h"
#include "gui/support/GuiTest.h"
#include "platform/vcl/GuiPrivate.h"
#include "port/AdSelCom.h"

namespace {

// The window's pixels as the X server holds them.
QImage Screenshot(QWidget* w) { return QGuiApplication::primaryScreen()->grabWindow(w->winId()).toImage(); }

bool RowsHoldOther(const QImage& img, int x, int top, int bottom, QRgb background) {
  for (int y = top; y < bottom; ++y)
    if (img.pixel(x, y) != background) return true;
  return false;
}

TEST(SelectPortScreenshot, FirstLineEndsInsideTheBevel) {
  EmptyComMap map;  // no port of this machine
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  auto form = std::make_unique<TComSelectForm>(nullptr);
  form->Show();
  QWidget* window = platform::vcl::detail::WidgetOf(form.get());
  ASSERT_NE(window, nullptr);

  TLabel* label = form->Label1;
  const TRect bevel = form->Bevel1->BoundsRect();
  const int top = label->Top();
  const int bottom = label->Top() + label->Height();
  const int bevelLine = bevel.Right - 1;  // the frame's right edge
  QImage shot;
  QRgb background = 0;
  // Shown once the label's glyphs and the bevel's frame are on the screen.
  ASSERT_TRUE(PumpUntil([&] {
    shot = Screenshot(window);
    if (shot.width() < form->ClientWidth() || shot.height() < form->ClientHeight()) return false;
    background = shot.pixel(2, 2);
    return RowsHoldOther(shot, label->Left() + 1, top, bottom, background) &&
           RowsHoldOther(shot, bevelLine, top, bottom, background);
  })) << "the dialog never showed its first line and frame";
  EXPECT_EQ(shot.width(), form->ClientWidth());
  EXPECT_EQ(shot.height(), form->ClientHeight());

  // Every column from the last glyph up to the frame is background.
  int lastGlyph = -1;
  for (int x = label->Left(); x < bevelLine; ++x)
    if (RowsHoldOther(shot, x, top, bottom, background)) lastGlyph = x;
  label->Canvas()->SetFont(label->Font());
  const int textWidth = label->Canvas()->TextWidth(label->Caption());
  // The whole text is drawn (the final full stop may leave a pixel or two blank) ...
  EXPECT_GE(lastGlyph, label->Left() + textWidth - 3) << "text width " << textWidth;
  // ... and background separates its last glyph from the frame.
  EXPECT_LT(lastGlyph, bevelLine - 1) << "text width " << textWidth << ", frame at " << bevelLine;
}

}  // namespace
