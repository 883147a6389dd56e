#pragma once
// Colours, fonts, brushes, pens, canvases and bitmaps. Painting goes into a
// backing image per control, so it works outside a paint event too.
#include <cstdint>
#include <memory>
#include <vector>
#include "platform/vcl/Classes.h"
#include "platform/win32/WinTypes.h"

// $00BBGGRR; negative values are system colours resolved when painting.
using TColor = int32_t;

constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clOlive = 0x008080;
constexpr TColor clNavy = 0x800000;
constexpr TColor clPurple = 0x800080;
constexpr TColor clTeal = 0x808000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clFuchsia = 0xFF00FF;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;
// System colours.
constexpr TColor clScrollBar = static_cast<TColor>(0x80000000u);
constexpr TColor clBackground = static_cast<TColor>(0x80000001u);
constexpr TColor clActiveCaption = static_cast<TColor>(0x80000002u);
constexpr TColor clWindow = static_cast<TColor>(0x80000005u);
constexpr TColor clWindowText = static_cast<TColor>(0x80000008u);
constexpr TColor clHighlight = static_cast<TColor>(0x8000000Du);
constexpr TColor clHighlightText = static_cast<TColor>(0x8000000Eu);
constexpr TColor clBtnFace = static_cast<TColor>(0x8000000Fu);
constexpr TColor clBtnShadow = static_cast<TColor>(0x80000010u);
constexpr TColor clGrayText = static_cast<TColor>(0x80000011u);
constexpr TColor clBtnText = static_cast<TColor>(0x80000012u);
constexpr TColor clBtnHighlight = static_cast<TColor>(0x80000014u);
constexpr TColor cl3DDkShadow = static_cast<TColor>(0x80000015u);
constexpr TColor cl3DLight = static_cast<TColor>(0x80000016u);

// The colour as $00BBGGRR with system colours resolved.
TColor ColorToRGB(TColor color);
constexpr TColor RGB(int r, int g, int b) { return (r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16); }
constexpr int GetRValue(TColor c) { return c & 0xFF; }
constexpr int GetGValue(TColor c) { return (c >> 8) & 0xFF; }
constexpr int GetBValue(TColor c) { return (c >> 16) & 0xFF; }

struct TPoint {
  int X = 0;
  int Y = 0;
  bool operator==(const TPoint&) const = default;
};

struct TRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
  bool operator==(const TRect&) const = default;
};
inline TRect Rect(int l, int t, int r, int b) { return TRect{l, t, r, b}; }
inline TPoint Point(int x, int y) { return TPoint{x, y}; }
bool IntersectRect(TRect& dst, const TRect& a, const TRect& b);
TRect UnionRect(const TRect& a, const TRect& b);
bool PtInRect(const TRect& r, TPoint p);
void OffsetRect(TRect& r, int dx, int dy);
void InflateRect(TRect& r, int dx, int dy);

enum TFontStyle { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = uint32_t;  // a set of TFontStyle bits
enum TFontPitch { fpDefault, fpVariable, fpFixed };
enum TBrushStyle { bsSolid, bsClear };
enum TPenStyle { psSolid, psDash, psDot, psClear };
enum TPenMode { pmCopy, pmNot, pmXor };

class TGraphicsObject : public TPersistent {
 public:
  TNotifyEvent OnChange;

 protected:
  void Changed();
};

class TFont : public TGraphicsObject {
 public:
  TFont();
  ~TFont() override;
  void Assign(TPersistent* source) override;

  String Name() const { return name_; }
  void SetName(const String& name);
  // Points; Height is pixels (negative: character height without leading).
  int Size() const;
  void SetSize(int points);
  int Height() const { return height_; }
  void SetHeight(int pixels);
  TColor Color() const { return color_; }
  void SetColor(TColor c);
  TFontStyles Style() const { return style_; }
  void SetStyle(TFontStyles s);
  TFontPitch Pitch() const { return pitch_; }
  void SetPitch(TFontPitch p);
  int CharSet = 1;  // DEFAULT_CHARSET; kept for the stored forms

  // The family the font resolves to on this machine (for tests and diagnostics).
  String ResolvedFamily() const;

 private:
  String name_ = "MS Sans Serif";
  int height_ = -11;
  TColor color_ = clWindowText;
  TFontStyles style_ = 0;
  TFontPitch pitch_ = fpDefault;
};

class TBrush : public TGraphicsObject {
 public:
  void Assign(TPersistent* source) override;
  TColor Color() const { return color_; }
  void SetColor(TColor c);
  TBrushStyle Style() const { return style_; }
  void SetStyle(TBrushStyle s);

 private:
  TColor color_ = clWhite;
  TBrushStyle style_ = bsSolid;
};

class TPen : public TGraphicsObject {
 public:
  void Assign(TPersistent* source) override;
  TColor Color() const { return color_; }
  void SetColor(TColor c);
  int Width() const { return width_; }
  void SetWidth(int w);
  TPenStyle Style() const { return style_; }
  void SetStyle(TPenStyle s);
  TPenMode Mode() const { return mode_; }
  void SetMode(TPenMode m);

 private:
  TColor color_ = clBlack;
  int width_ = 1;
  TPenStyle style_ = psSolid;
  TPenMode mode_ = pmCopy;
};

struct TTextMetric {
  int tmHeight = 0;
  int tmAscent = 0;
  int tmDescent = 0;
  int tmInternalLeading = 0;
  int tmExternalLeading = 0;
  int tmAveCharWidth = 0;
  int tmMaxCharWidth = 0;
};

// ExtTextOut options.
constexpr UINT ETO_OPAQUE = 0x0002;
constexpr UINT ETO_CLIPPED = 0x0004;

// DrawText formats.
constexpr UINT DT_LEFT = 0x0000;
constexpr UINT DT_CENTER = 0x0001;
constexpr UINT DT_RIGHT = 0x0002;
constexpr UINT DT_VCENTER = 0x0004;
constexpr UINT DT_SINGLELINE = 0x0020;
constexpr UINT DT_NOPREFIX = 0x0800;
constexpr UINT DT_WORDBREAK = 0x0010;

class TBitmap;

// Draws on a surface: a control's backing image (in client coordinates) or a
// bitmap's image. Without a surface, drawing does nothing but measuring works.
// Text is placed by the top edge of its cell.
class TCanvas : public TPersistent {
 public:
  TCanvas();
  ~TCanvas() override;

  TFont* Font() const { return font_.get(); }
  TBrush* Brush() const { return brush_.get(); }
  TPen* Pen() const { return pen_.get(); }
  void SetFont(TFont* f) { font_->Assign(f); }
  void SetBrush(TBrush* b) { brush_->Assign(b); }
  void SetPen(TPen* p) { pen_->Assign(p); }

  TPoint PenPos() const { return penPos_; }
  void SetPenPos(TPoint p) { penPos_ = p; }
  void MoveTo(int x, int y);
  // Draws from the pen position to (x, y), leaving out the end point.
  void LineTo(int x, int y);
  void FillRect(const TRect& r);
  void FrameRect(const TRect& r);
  void Rectangle(int x1, int y1, int x2, int y2);
  void Rectangle(const TRect& r) { Rectangle(r.Left, r.Top, r.Right, r.Bottom); }
  void Ellipse(int x1, int y1, int x2, int y2);
  void Polygon(const std::vector<TPoint>& points);
  TColor Pixel(int x, int y) const;  // -1 outside the surface
  void SetPixel(int x, int y, TColor c);
  // The font's text in the font colour; a solid brush fills the text cells first.
  void TextOut(int x, int y, const String& text);
  void TextRect(const TRect& r, int x, int y, const String& text);
  // dx: one advance per character of the UTF-8 text, or null for the font's own.
  // ETO_OPAQUE fills *rect with the brush colour first; ETO_CLIPPED clips to it.
  void ExtTextOut(int x, int y, UINT options, const TRect* rect, const String& text, const int* dx);
  // Returns the height of the drawn text; DT_CALCRECT-free: measures with TextExtent.
  int DrawText(const String& text, const TRect& r, UINT format);
  int TextWidth(const String& text);
  int TextHeight(const String& text);
  TPoint TextExtent(const String& text);
  void GetTextMetrics(TTextMetric& tm);
  void Draw(int x, int y, TBitmap* bitmap);
  void StretchDraw(const TRect& r, TBitmap* bitmap);
  // Copies source from the bitmap onto dest, painting the pixels of the colour
  // `transparent` with the brush colour instead; a clear brush leaves what is
  // under them.
  void BrushCopy(const TRect& dest, TBitmap* bitmap, const TRect& source, TColor transparent);
  void CopyRect(const TRect& dest, TCanvas* source, const TRect& sourceRect);

  // Clipping by the canvas's own region, inside the area the surface allows
  // (during a paint: the area being painted).
  void SetClipRect(const TRect& r);
  void IntersectClipRect(const TRect& r);
  void ExcludeClipRect(const TRect& r);
  void ClearClip();
  // The bounding box of what can be drawn now, in canvas coordinates.
  TRect ClipRect() const;
  bool HasClip() const;

  void Lock() { ++locks_; }
  void Unlock() { --locks_; }
  bool HandleAllocated() const;  // it has a surface to draw on

  struct Impl;
  Impl* Internals() const { return impl_.get(); }

 private:
  std::unique_ptr<Impl> impl_;
  std::unique_ptr<TFont> font_;
  std::unique_ptr<TBrush> brush_;
  std::unique_ptr<TPen> pen_;
  TPoint penPos_;
  int locks_ = 0;
};

class TBitmap : public TPersistent {
 public:
  TBitmap();
  ~TBitmap() override;
  void Assign(TPersistent* source) override;  // null or another bitmap
  int Width() const;
  int Height() const;
  void SetWidth(int w) { SetSize(w, Height()); }
  void SetHeight(int h) { SetSize(Width(), h); }
  void SetSize(int w, int h);  // new pixels are white
  // No image: the bitmap has no handle in the platform's terms.
  bool Empty() const;
  bool HandleAllocated() const { return !Empty(); }
  TCanvas* Canvas();
  bool Transparent = false;
  TColor TransparentColor() const;  // the top-left pixel
  TColor Pixel(int x, int y) const;
  void SetPixel(int x, int y, TColor c);
  // A stored bitmap: a device-independent bitmap file image; false when unreadable.
  bool LoadFromBitmapFile(const std::string& bytes);

  struct Impl;
  Impl* Internals() const { return impl_.get(); }

 private:
  std::unique_ptr<Impl> impl_;
  std::unique_ptr<TCanvas> canvas_;
};

// Metrics of a font as a screen device context gives them.
void GetFontTextMetrics(const TFont* font, TTextMetric& tm);
