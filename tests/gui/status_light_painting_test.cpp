// The status light as it paints itself on its parent: a raised square in the lit
// or unlit colour, or one half of a two-image glyph whose transparent colour shows
// the parent's face; it repaints at once, and only when what it shows changes.
#include <QImage>
#include <gtest/gtest.h>

#include "gui/support/GuiTest.h"
#include "lights/AdStatLt.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/GuiPrivate.h"

namespace {

class CountingLight : public TApdStatusLight {
 public:
  using TApdStatusLight::TApdStatusLight;
  int paints = 0;

 protected:
  void Paint() override {
    ++paints;
    TApdStatusLight::Paint();
  }
};

constexpr TColor Transparent = clFuchsia;
constexpr TColor LitImage = RGB(200, 30, 30);
constexpr TColor UnlitImage = RGB(20, 90, 20);

// 26 x 13: the lit image on the left, the unlit on the right, each with a few
// pixels of the transparent colour (the one at (0, 0) among them).
std::unique_ptr<TBitmap> TwoImageGlyph() {
  auto b = std::make_unique<TBitmap>();
  b->SetSize(26, 13);
  for (int y = 0; y < 13; ++y)
    for (int x = 0; x < 26; ++x) b->SetPixel(x, y, x < 13 ? LitImage : UnlitImage);
  for (TPoint p : {TPoint{0, 0}, TPoint{5, 5}, TPoint{20, 7}}) b->SetPixel(p.X, p.Y, Transparent);
  return b;
}

class StatusLightPainting : public ::testing::Test {
 protected:
  void SetUp() override {
    form = new TForm(nullptr);
    form->SetBounds(10, 10, 120, 80);
    light = new CountingLight(form);
    light->SetParent(form);
    light->SetBounds(8, 8, 13, 13);
    form->Handle();
    UpdateWindow(form->Handle());
    light->paints = 0;
  }
  void TearDown() override { delete form; }
  // A pixel of the light, in its own coordinates.
  TColor PixelAt(int x, int y) {
    QRgb p = platform::vcl::detail::BackingImage(form)->pixel(light->Left() + x, light->Top() + y);
    return RGB(qRed(p), qGreen(p), qBlue(p));
  }
  void ExpectRaisedSquare(TColor fill) {
    const int w = light->Width(), h = light->Height();
    EXPECT_EQ(PixelAt(w / 2, h / 2), fill);
    for (int i = 0; i < w; ++i) EXPECT_EQ(PixelAt(i, 0), clWhite) << "top " << i;
    for (int i = 0; i < h; ++i) EXPECT_EQ(PixelAt(0, i), clWhite) << "left " << i;
    for (int i = 1; i < h; ++i) EXPECT_EQ(PixelAt(w - 1, i), clGray) << "right " << i;
    for (int i = 1; i < w; ++i) EXPECT_EQ(PixelAt(i, h - 1), clGray) << "bottom " << i;
    EXPECT_EQ(PixelAt(1, 1), fill);
    EXPECT_EQ(PixelAt(w - 2, h - 2), fill);
  }

  TForm* form = nullptr;
  CountingLight* light = nullptr;
};

}  // namespace

TEST_F(StatusLightPainting, WithoutAGlyphItIsARaisedSquareInTheUnlitOrLitColour) {
  EXPECT_EQ(light->Width(), 13);
  EXPECT_EQ(light->Height(), 13);
  EXPECT_FALSE(light->Lit());
  ExpectRaisedSquare(clGreen);
  light->SetLit(true);
  EXPECT_EQ(light->paints, 1) << "repainted at once";
  ExpectRaisedSquare(clRed);
}

TEST_F(StatusLightPainting, AGlyphShowsItsLitOrUnlitHalfWithTheParentsFaceWhereTransparent) {
  auto glyph = TwoImageGlyph();
  light->SetGlyph(glyph.get());
  EXPECT_TRUE(light->HasGlyph());
  EXPECT_EQ(light->Width(), 13);
  EXPECT_EQ(light->Height(), 13);
  const TColor face = ColorToRGB(form->Color());
  ASSERT_EQ(face, ColorToRGB(clBtnFace));

  EXPECT_EQ(PixelAt(1, 1), UnlitImage);
  EXPECT_EQ(PixelAt(20 - 13, 7), face);
  EXPECT_EQ(PixelAt(0, 0), UnlitImage) << "only the glyph's own transparent pixels";
  light->SetLit(true);
  EXPECT_EQ(PixelAt(1, 1), LitImage);
  EXPECT_EQ(PixelAt(0, 0), face);
  EXPECT_EQ(PixelAt(5, 5), face);
  EXPECT_EQ(PixelAt(7, 7), LitImage);

  // The glyph decides the size; the position follows.
  light->SetBounds(30, 20, 50, 50);
  EXPECT_EQ(light->BoundsRect(), (TRect{30, 20, 43, 33}));
}

TEST_F(StatusLightPainting, NoGlyphOrAnEmptyOneGivesTheColouredSquareBack) {
  TBitmap empty;
  for (TBitmap* none : {static_cast<TBitmap*>(nullptr), &empty}) {
    SCOPED_TRACE(none ? "empty bitmap" : "none");
    auto glyph = TwoImageGlyph();
    glyph->SetSize(40, 20);
    light->SetGlyph(glyph.get());
    ASSERT_EQ(light->Width(), 20);
    light->SetGlyph(none);
    EXPECT_FALSE(light->HasGlyph());
    EXPECT_EQ(light->Width(), 13);
    EXPECT_EQ(light->Height(), 13);
    ExpectRaisedSquare(clGreen);
  }
}

TEST_F(StatusLightPainting, RepaintsOnlyWhenWhatItShowsChanges) {
  light->SetLit(false);
  light->SetLit(true);
  light->SetLit(true);
  EXPECT_EQ(light->paints, 1);

  light->SetLit(false);
  light->paints = 0;
  light->SetLitColor(clBlue);
  EXPECT_EQ(light->paints, 0) << "the lit colour is not shown now";
  ExpectRaisedSquare(clGreen);
  light->SetLit(true);
  ExpectRaisedSquare(clBlue);
  light->paints = 0;
  light->SetNotLitColor(clYellow);
  light->SetLitColor(clBlue);
  EXPECT_EQ(light->paints, 0);
  light->SetLitColor(clAqua);
  EXPECT_EQ(light->paints, 1);
  ExpectRaisedSquare(clAqua);

  auto glyph = TwoImageGlyph();
  light->SetGlyph(glyph.get());
  light->paints = 0;
  light->SetLitColor(clRed);
  light->SetNotLitColor(clGreen);
  EXPECT_EQ(light->paints, 0) << "a glyph shows no colour";
}
