// A speed button as it paints itself: a toggle held down sits in a two-pixel sunken
// edge around a face dithered with the highlight, its caption and glyph one pixel
// down and right; while the mouse presses it the face stays plain.
#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QWidget>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "gui/support/GuiTest.h"
#include "platform/vcl/Buttons.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/GuiPrivate.h"

namespace {

using platform::vcl::detail::BackingImage;
using platform::vcl::detail::WidgetOf;

const TColor Face = ColorToRGB(clBtnFace);
const TColor Highlight = ColorToRGB(clBtnHighlight);
const TColor Shadow = ColorToRGB(clBtnShadow);
const TColor DarkShadow = ColorToRGB(cl3DDkShadow);
const TColor Light = ColorToRGB(cl3DLight);

std::string Hex(TColor c) {
  char s[8];
  std::snprintf(s, sizeof s, "%06x", static_cast<unsigned>(c));
  return s;
}

// A row or column of pixels of a button, in its own coordinates.
struct Line {
  const char* name;
  int x, y, dx, dy, n;
  TColor colour;
};

class SpeedButtonPainting : public ::testing::Test {
 protected:
  void SetUp() override {
    form = new TForm(nullptr);
    form->SetBounds(10, 10, 220, 120);
    form->Handle();
  }
  void TearDown() override { delete form; }

  // A toggle of a group of its own at an odd place on the form, painted.
  std::unique_ptr<TSpeedButton> Toggle(int w, int h, const String& caption, bool flat, bool down) {
    auto b = std::make_unique<TSpeedButton>(form);
    b->SetParent(form);
    b->SetBounds(7, 5, w, h);
    b->SetGroupIndex(1);
    b->SetAllowAllUp(true);
    b->SetCaption(caption);
    b->SetFlat(flat);
    b->SetDown(down);
    UpdateWindow(form->Handle());
    return b;
  }
  TColor PixelAt(const TControl* b, int x, int y) {
    QRgb p = BackingImage(form)->pixel(b->Left() + x, b->Top() + y);
    return RGB(qRed(p), qGreen(p), qBlue(p));
  }
  // "" when every pixel of the line has its colour, else how many do not and the first.
  std::string Mismatches(const TControl* b, const Line& r) {
    int bad = 0;
    std::string first;
    for (int i = 0; i < r.n; ++i) {
      const int x = r.x + i * r.dx, y = r.y + i * r.dy;
      const TColor got = PixelAt(b, x, y);
      if (got == r.colour) continue;
      if (bad++ == 0) first = " first (" + std::to_string(x) + "," + std::to_string(y) + ") " + Hex(got);
    }
    if (bad == 0) return "";
    return std::string(r.name) + ": " + std::to_string(bad) + " of " + std::to_string(r.n) + " not " + Hex(r.colour) +
           first;
  }
  // Outer ring shadow and highlight, inner ring the darkest shade and the 3D light;
  // the top and left rows stop one short of the right and bottom ones.
  void ExpectSunkenEdge(const TControl* b) {
    const int w = b->Width(), h = b->Height();
    const Line lines[] = {
        {"outer top", 0, 0, 1, 0, w - 1, Shadow},       {"outer left", 0, 0, 0, 1, h - 1, Shadow},
        {"outer bottom", 0, h - 1, 1, 0, w, Highlight}, {"outer right", w - 1, 0, 0, 1, h, Highlight},
        {"inner top", 1, 1, 1, 0, w - 3, DarkShadow},   {"inner left", 1, 1, 0, 1, h - 3, DarkShadow},
        {"inner bottom", 1, h - 2, 1, 0, w - 2, Light}, {"inner right", w - 2, 1, 0, 1, h - 2, Light},
    };
    for (const Line& r : lines) EXPECT_EQ(Mismatches(b, r), "");
  }
  // The face inside the edge, less `skip`: the face colour and the highlight
  // alternating pixel by pixel in both directions.
  void ExpectCheckerFace(const TControl* b, const QRect& skip = QRect()) {
    const int w = b->Width(), h = b->Height();
    const TColor even = PixelAt(b, 2, 2);
    ASSERT_TRUE(even == Face || even == Highlight) << Hex(even);
    const TColor odd = even == Face ? Highlight : Face;
    int bad = 0, all = 0;
    std::string first;
    for (int y = 2; y < h - 2; ++y)
      for (int x = 2; x < w - 2; ++x) {
        if (skip.contains(x, y)) continue;
        ++all;
        const TColor want = (x + y) % 2 == 0 ? even : odd, got = PixelAt(b, x, y);
        if (got == want) continue;
        if (bad++ == 0) first = "(" + std::to_string(x) + "," + std::to_string(y) + ") " + Hex(got);
      }
    EXPECT_EQ(bad, 0) << "of " << all << " face pixels, first " << first;
  }
  // The pixels inside the edge that are neither face nor highlight: the caption.
  QRect Ink(const TControl* b) {
    QRect box;
    for (int y = 2; y < b->Height() - 2; ++y)
      for (int x = 2; x < b->Width() - 2; ++x)
        if (TColor c = PixelAt(b, x, y); c != Face && c != Highlight) box |= QRect(x, y, 1, 1);
    return box;
  }
  void Mouse(QEvent::Type type, const TControl* b) {
    QWidget* w = WidgetOf(form);
    QPointF at(b->Left() + b->Width() / 2, b->Top() + b->Height() / 2);
    Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
    QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
  }

  TForm* form = nullptr;
};

}  // namespace

TEST_F(SpeedButtonPainting, AHeldDownToggleSitsSunkenInADitheredFace) {
  struct Case {
    int w, h;
    bool flat;
  };
  const Case cases[] = {
      {23, 22, false},   // the default size
      {113, 25, false},  // the main window's "Close Port"
      {113, 25, true},
      {40, 31, true},
      {8, 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (c.flat ? " flat" : ""));
    auto b = Toggle(c.w, c.h, "", c.flat, true);
    ASSERT_TRUE(b->Down());
    ExpectSunkenEdge(b.get());
    ExpectCheckerFace(b.get());
  }
}

TEST_F(SpeedButtonPainting, AHeldDownCaptionMovesOnePixelDownAndRightOverTheDitheredFace) {
  for (bool flat : {false, true}) {
    SCOPED_TRACE(flat ? "flat" : "raised");
    QRect up;
    {
      auto b = Toggle(113, 25, "Close Port", flat, false);
      up = Ink(b.get());
    }
    ASSERT_FALSE(up.isEmpty());
    ASSERT_TRUE(QRect(3, 3, 113 - 6, 25 - 6).contains(up)) << "the caption clear of the edge";
    auto b = Toggle(113, 25, "Close Port", flat, true);
    EXPECT_EQ(Ink(b.get()), up.translated(1, 1));
    ExpectSunkenEdge(b.get());
    ExpectCheckerFace(b.get(), up.translated(1, 1));
  }
}

TEST_F(SpeedButtonPainting, AGlyphsTransparentPixelsShowTheDitheredFace) {
  const TColor key = clFuchsia, ink = clRed;
  TBitmap glyph;
  glyph.SetSize(8, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) glyph.SetPixel(x, y, (x + y) % 3 == 0 ? ink : key);
  glyph.SetPixel(0, 7, key);  // the bottom-left pixel names the transparent colour
  auto b = Toggle(30, 26, "", false, true);
  b->SetGlyph(&glyph);
  UpdateWindow(form->Handle());

  const int gx = 1 + (30 - 8) / 2, gy = 1 + (26 - 8) / 2;  // centred, one pixel in
  const QRect glyphArea(gx, gy, 8, 8);
  ExpectSunkenEdge(b.get());
  ExpectCheckerFace(b.get(), glyphArea);
  const TColor even = PixelAt(b.get(), 2, 2), odd = even == Face ? Highlight : Face;
  int bad = 0;
  std::string first;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const int px = gx + x, py = gy + y;
      const TColor want = (x + y) % 3 == 0 ? ink : (px + py) % 2 == 0 ? even : odd, got = PixelAt(b.get(), px, py);
      if (got != want && bad++ == 0) first = std::to_string(x) + "," + std::to_string(y) + " " + Hex(got);
    }
  EXPECT_EQ(bad, 0) << "of the glyph's 64 pixels, first " << first;
}

TEST_F(SpeedButtonPainting, WhileTheMousePressesItTheEdgeSinksOverAPlainFace) {
  for (bool down : {false, true}) {
    SCOPED_TRACE(down ? "held down before" : "up before");
    auto b = Toggle(40, 24, "", false, down);
    Mouse(QEvent::MouseButtonPress, b.get());
    ExpectSunkenEdge(b.get());
    std::string face;
    for (int y = 2; y < 24 - 2 && face.empty(); ++y) face = Mismatches(b.get(), {"face row", 2, y, 1, 0, 40 - 4, Face});
    EXPECT_EQ(face, "");
    Mouse(QEvent::MouseButtonRelease, b.get());
    EXPECT_NE(b->Down(), down);
  }
}

TEST_F(SpeedButtonPainting, UpItKeepsItsOnePixelRaisedEdgeOrNoneWhenFlat) {
  for (bool flat : {false, true}) {
    SCOPED_TRACE(flat ? "flat" : "raised");
    auto b = Toggle(30, 20, "", flat, false);
    const TColor light = flat ? Face : Highlight, dark = flat ? Face : Shadow;
    for (const Line& r : {Line{"top", 0, 0, 1, 0, 29, light}, Line{"left", 0, 0, 0, 1, 19, light},
                         Line{"bottom", 0, 19, 1, 0, 30, dark}, Line{"right", 29, 0, 0, 1, 20, dark}})
      EXPECT_EQ(Mismatches(b.get(), r), "");
    EXPECT_EQ(Mismatches(b.get(), {"face", 1, 1, 1, 1, 18, Face}), "");
  }
}
