// Fonts and text on the canvas: the face a stored font name gets, the cell of
// the "Terminal" font, and glyphs drawn where the calls say.
#include <QFontInfo>
#include <QImage>
#include <gtest/gtest.h>

#include "gui/support/GuiTest.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/GuiPrivate.h"

namespace {

using platform::vcl::detail::BackingImage;

// The three ways of asking for the size (negative height, point size, positive height) must all
// land on the same 8 by 12 cell and the same fixed-pitch face.
TEST(Fonts, TerminalGivesEightByTwelveCells) {
  struct Case {
    const char* how;
    void (*set)(TFont&);
  };
  const Case cases[] = {
      {"height -12", [](TFont& f) { f.SetHeight(-12); }},
      {"size 9", [](TFont& f) { f.SetSize(9); }},
      {"height 12", [](TFont& f) { f.SetHeight(12); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    TFont font;
    font.SetName("Terminal");
    c.set(font);
    TTextMetric tm;
    GetFontTextMetrics(&font, tm);
    EXPECT_EQ(tm.tmMaxCharWidth, 8);
    // The cell's height counts the external leading as well as the glyph height.
    EXPECT_EQ(tm.tmHeight + tm.tmExternalLeading, 12);
    EXPECT_EQ(font.ResolvedFamily(), "DejaVu Sans Mono");
    EXPECT_TRUE(QFontInfo(platform::vcl::detail::ToQFont(font)).fixedPitch());
  }
}

// The sans face's height is allowed a range from 11 to 15 pixels, since which installed face it
// resolves to decides the exact metrics.
TEST(Fonts, StoredFaceNamesResolveToInstalledFaces) {
  TFont sans;
  sans.SetName("MS Sans Serif");
  sans.SetHeight(-11);
  // A face with the classic dialog face's widths; the condensed one where the first is missing.
  EXPECT_TRUE(sans.ResolvedFamily() == "Liberation Sans" || sans.ResolvedFamily() == "DejaVu Sans Condensed")
      << sans.ResolvedFamily();
  EXPECT_EQ(sans.Size(), 8);
  TTextMetric tm;
  GetFontTextMetrics(&sans, tm);
  EXPECT_GE(tm.tmHeight, 11);
  EXPECT_LE(tm.tmHeight, 15);
  TFont mono;
  mono.SetName("Courier New");
  EXPECT_EQ(mono.ResolvedFamily(), "DejaVu Sans Mono");
}

// Fills its whole client area with white, so any dark pixel that InkBox finds was drawn by the
// test.
class WhiteControl : public TCustomControl {
 public:
  using TCustomControl::TCustomControl;

 protected:
  void Paint() override {
    Canvas()->Brush()->SetColor(clWhite);
    Canvas()->FillRect(ClientRect());
  }
};

class CanvasText : public ::testing::Test {
 protected:
  // Handle() makes the window and Update() paints it, so the backing image is white before each
  // test draws on the canvas.
  void SetUp() override {
    form = new TForm(nullptr);
    control = new WhiteControl(form);
    control->SetParent(form);
    control->SetBounds(0, 0, 200, 40);
    control->Handle();
    control->Update();
    canvas = control->Canvas();
    canvas->Font()->SetColor(clBlack);
  }
  void TearDown() override { delete form; }
  // Columns and rows of the box that holds every dark pixel (empty: none).
  TRect InkBox(const TRect& area) {
    QImage* img = BackingImage(control);
    // The box starts inside out (Left at area.Right, Right at area.Left), so with no dark pixel it
    // stays empty; a single dark pixel at (20,10) turns it into {20,10,21,11}.
    TRect box{area.Right, area.Bottom, area.Left, area.Top};
    for (int y = area.Top; y < area.Bottom; ++y)
      for (int x = area.Left; x < area.Right; ++x)
        if (qGray(img->pixel(x, y)) < 128) {
          box.Left = std::min(box.Left, x);
          box.Top = std::min(box.Top, y);
          box.Right = std::max(box.Right, x + 1);
          box.Bottom = std::max(box.Bottom, y + 1);
        }
    return box;
  }

  TForm* form = nullptr;
  WhiteControl* control = nullptr;
  TCanvas* canvas = nullptr;
};

TEST_F(CanvasText, TextIsDrawnInItsCellFromTheTopEdge) {
  canvas->Font()->SetName("MS Sans Serif");
  canvas->Font()->SetHeight(-11);
  canvas->Brush()->SetStyle(bsClear);
  canvas->TextOut(20, 10, "Hello");
  TPoint ext = canvas->TextExtent("Hello");
  TRect ink = InkBox(TRect{0, 0, 200, 40});
  ASSERT_FALSE(ink.IsEmpty()) << "no glyph pixels";
  EXPECT_GE(ink.Left, 20);
  EXPECT_LE(ink.Right, 20 + ext.X + 1);
  EXPECT_GE(ink.Top, 10);
  // Ink starting within three pixels of y=10 shows that TextOut's y is the top of the cell, not
  // the baseline.
  EXPECT_LE(ink.Top, 13) << "capitals start near the top of the cell";
  EXPECT_LE(ink.Bottom, 10 + ext.Y);
  EXPECT_GT(ink.Width(), 15);
}

TEST_F(CanvasText, AdvancesPlaceEveryCharacter) {
  canvas->Font()->SetName("Terminal");
  canvas->Font()->SetHeight(-12);
  canvas->Brush()->SetColor(clWhite);
  // Each character advances 40 pixels: the H at x=10, the dot at 50, the second H at 90, with
  // 8-pixel Terminal cells 10..18, 50..58 and 90..98.
  const int dx[] = {40, 40, 40};
  canvas->ExtTextOut(10, 5, 0, nullptr, "H.H", dx);
  TRect first = InkBox(TRect{10, 5, 18, 17});
  TRect gap = InkBox(TRect{18, 5, 90, 17});
  TRect third = InkBox(TRect{90, 5, 98, 17});
  EXPECT_FALSE(first.IsEmpty());
  EXPECT_FALSE(third.IsEmpty());
  EXPECT_EQ(third.Left - first.Left, 80) << "the same glyph two advances on";
  EXPECT_FALSE(gap.IsEmpty()) << "the dot is in the middle cell";
  EXPECT_GE(gap.Left, 50);
  EXPECT_LT(gap.Right, 58);
}

TEST_F(CanvasText, OpaqueRectangleIsFilledAndClippedTextStaysInside) {
  canvas->Font()->SetName("Terminal");
  canvas->Font()->SetHeight(-12);
  canvas->Brush()->SetColor(clYellow);
  // 16 pixels wide and 12 high; four H's would reach x=62, so the clipping has something to cut.
  TRect r{30, 2, 46, 14};  // two cells
  canvas->ExtTextOut(30, 2, ETO_OPAQUE | ETO_CLIPPED, &r, "HHHH", nullptr);
  QImage* img = BackingImage(control);
  EXPECT_EQ(QColor(img->pixel(30, 2)), QColor(255, 255, 0));
  // Right and Bottom are exclusive, so (45,13) is the last pixel inside the rectangle.
  EXPECT_EQ(QColor(img->pixel(45, 13)), QColor(255, 255, 0));
  EXPECT_FALSE(InkBox(r).IsEmpty());
  EXPECT_TRUE(InkBox(TRect{46, 0, 200, 40}).IsEmpty()) << "nothing past the clipping rectangle";
  // At x=47, just past the rectangle, the pixel stays white: neither the opaque fill nor the text
  // leaks out.
  EXPECT_EQ(QColor(img->pixel(47, 8)), QColor(255, 255, 255));
}

TEST_F(CanvasText, ClipRegionLimitsDrawing) {
  canvas->SetClipRect(TRect{0, 0, 50, 40});
  canvas->ExcludeClipRect(TRect{10, 10, 20, 20});
  canvas->Brush()->SetColor(clBlack);
  canvas->FillRect(TRect{0, 0, 200, 40});
  QImage* img = BackingImage(control);
  EXPECT_EQ(qGray(img->pixel(5, 5)), 0);
  EXPECT_EQ(qGray(img->pixel(15, 15)), 255) << "excluded";
  EXPECT_EQ(qGray(img->pixel(60, 5)), 255) << "outside the clip";
  // ClipRect reports the bounding rectangle of the clip, not the hole cut out of it; after
  // ClearClip it is the whole 200 by 40 client area.
  EXPECT_EQ(canvas->ClipRect(), (TRect{0, 0, 50, 40}));
  canvas->ClearClip();
  EXPECT_EQ(canvas->ClipRect(), (TRect{0, 0, 200, 40}));
}

TEST_F(CanvasText, LinesLeaveOutTheirEndPoint) {
  canvas->Pen()->SetColor(clBlack);
  canvas->MoveTo(0, 0);
  canvas->LineTo(13, 0);
  canvas->LineTo(13, 13);
  QImage* img = BackingImage(control);
  EXPECT_EQ(qGray(img->pixel(12, 0)), 0);
  // The first line covers x=0..12; (13,0) is dark only because the second line begins there, and
  // that line stops at y=12.
  EXPECT_EQ(qGray(img->pixel(13, 0)), 0) << "the second line starts there";
  EXPECT_EQ(qGray(img->pixel(13, 12)), 0);
  EXPECT_EQ(qGray(img->pixel(13, 13)), 255);
  EXPECT_EQ(qGray(img->pixel(14, 0)), 255);
}

TEST_F(CanvasText, BrushCopyShowsTheBrushOrUnderAClearOneWhatWasThereThroughTheTransparentColour) {
  TBitmap glyph;
  glyph.SetSize(4, 2);  // left half "lit", right half "unlit"
  for (int x = 0; x < 4; ++x)
    for (int y = 0; y < 2; ++y) glyph.SetPixel(x, y, x < 2 ? clRed : clGreen);
  glyph.SetPixel(0, 0, clFuchsia);
  glyph.SetPixel(3, 1, clFuchsia);
  canvas->Brush()->SetColor(clBlue);
  // The source takes columns 2..3, which are green except the fuchsia at (3,1) that lands on
  // (51,11); the transparent colour is fuchsia, read from (0,0).
  canvas->BrushCopy(TRect{50, 10, 52, 12}, &glyph, TRect{2, 0, 4, 2}, glyph.Pixel(0, 0));
  QImage* img = BackingImage(control);
  EXPECT_EQ(QColor(img->pixel(50, 10)), QColor(0, 128, 0));
  EXPECT_EQ(QColor(img->pixel(51, 11)), QColor(0, 0, 255)) << "the transparent pixel shows the brush";
  EXPECT_EQ(QColor(img->pixel(52, 10)), QColor(255, 255, 255)) << "nothing beyond the destination";

  canvas->Brush()->SetColor(clYellow);
  canvas->FillRect(TRect{60, 10, 62, 12});
  canvas->Brush()->SetColor(clBlue);
  canvas->Brush()->SetStyle(bsClear);
  // With a clear brush the transparent pixel keeps the yellow that was filled beforehand instead
  // of showing the blue brush.
  canvas->BrushCopy(TRect{60, 10, 62, 12}, &glyph, TRect{2, 0, 4, 2}, glyph.Pixel(0, 0));
  EXPECT_EQ(QColor(img->pixel(60, 10)), QColor(0, 128, 0));
  EXPECT_EQ(QColor(img->pixel(61, 11)), QColor(255, 255, 0)) << "the transparent pixel keeps what was under it";
}

// Counts its paints and fills far beyond its own size, to show that painting is cut to its bounds.
class BoxControl : public TGraphicControl {
 public:
  using TGraphicControl::TGraphicControl;
  int paints = 0;

 protected:
  void Paint() override {
    ++paints;
    Canvas()->Brush()->SetColor(clRed);
    Canvas()->FillRect(TRect{-100, -100, 1000, 1000});  // more than it has
  }
};

TEST_F(CanvasText, GraphicControlsPaintOnTheirParentWithinTheirBounds) {
  auto* box = new BoxControl(form);
  box->SetParent(control);
  // Bounds 100..120 by 10..20: (105,15) lies inside, while (99,15) and (105,20) lie just outside
  // because the right and bottom edges are exclusive.
  box->SetBounds(100, 10, 20, 10);
  auto* label = new TLabel(form);
  label->SetParent(control);
  label->Font()->SetColor(clBlack);
  label->SetTransparent(true);
  label->SetLeft(140);
  label->SetTop(5);
  label->SetCaption("Modem");
  control->Update();
  QImage* img = BackingImage(control);
  EXPECT_EQ(box->paints, 1);
  EXPECT_EQ(QColor(img->pixel(105, 15)), QColor(255, 0, 0));
  EXPECT_EQ(QColor(img->pixel(99, 15)), QColor(255, 255, 255));
  EXPECT_EQ(QColor(img->pixel(105, 20)), QColor(255, 255, 255));
  TRect ink = InkBox(TRect{125, 0, 200, 40});
  EXPECT_FALSE(ink.IsEmpty()) << "the label's caption";
  EXPECT_GE(ink.Left, 140);
  EXPECT_LE(ink.Right, label->BoundsRect().Right + 1);
  // The count goes from 1 to 2 with no message loop running, so Repaint paints at once.
  box->Repaint();
  EXPECT_EQ(box->paints, 2) << "a repaint paints at once";
}

}  // namespace
