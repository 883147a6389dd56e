// Colours, fonts and the canvas over the toolkit's raster painter.
#include "platform/vcl/Graphics.h"

#include "platform/vcl/CanvasRecorder.h"

#include <QBuffer>
#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRegion>
#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

#include "platform/vcl/GuiPrivate.h"

using namespace platform::vcl::detail;

// ---------------------------------------------------------------- colours

TColor ColorToRGB(TColor color) {
  // Non-negative values are plain colours and only their low 24 bits are kept. Negative values are
  // system colour indices selected by their low byte, and any index not listed yields black.
  if (color >= 0) return color & 0xFFFFFF;
  switch (static_cast<uint32_t>(color) & 0xFF) {
    case 0x00: return 0xC8C8C8;  // scroll bar
    case 0x01: return 0x000000;  // desktop
    case 0x02: return 0xD1B499;  // active caption
    case 0x05: return 0xFFFFFF;  // window
    case 0x08: return 0x000000;  // window text
    case 0x0D: return 0xD77800;  // highlight
    case 0x0E: return 0xFFFFFF;  // highlight text
    case 0x0F: return 0xF0F0F0;  // button face
    case 0x10: return 0xA0A0A0;  // button shadow
    case 0x11: return 0x6D6D6D;  // grey text
    case 0x12: return 0x000000;  // button text
    case 0x14: return 0xFFFFFF;  // button highlight
    case 0x15: return 0x696969;  // 3D dark shadow
    case 0x16: return 0xE3E3E3;  // 3D light
    default: return 0x000000;
  }
}

namespace platform::vcl::detail {

int ColorToQRgb(TColor color) {
  // clNone and clDefault are turned into the window colour before conversion, so anything painted
  // with them comes out as the window background.
  if (color == clNone || color == clDefault) color = clWindow;
  TColor c = ColorToRGB(color);
  return static_cast<int>(qRgb(GetRValue(c), GetGValue(c), GetBValue(c)));
}

static TColor FromQRgb(QRgb rgb) { return RGB(qRed(rgb), qGreen(rgb), qBlue(rgb)); }

QRect ToQRect(const TRect& r) { return QRect(r.Left, r.Top, r.Width(), r.Height()); }
// QRect::right() is inclusive, so the exclusive TRect edge is computed as left plus width. For
// example, QRect(2, 3, 4, 5) becomes TRect{2, 3, 6, 8}. An empty QRect becomes a zeroed TRect.
TRect FromQRect(const QRect& r) {
  if (r.isEmpty()) return TRect{};
  return TRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

// Empty rectangles are skipped, and the rest are merged into one region by union.
QRegion ToQRegion(const std::vector<TRect>& rects) {
  QRegion region;
  for (const TRect& r : rects)
    if (!r.IsEmpty()) region += ToQRect(r);
  return region;
}

// Iterating a QRegion yields non-overlapping rectangles, so the vector holds no overlaps.
std::vector<TRect> FromQRegion(const QRegion& region) {
  std::vector<TRect> out;
  for (const QRect& r : region) out.push_back(FromQRect(r));
  return out;
}

// This is true only when the application object is a QGuiApplication. Under a plain
// QCoreApplication, or with none, font metrics and text drawing fall back to estimates.
bool GuiAvailable() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

// LineTo leaves out its end point, so each stroke stops one pixel short. For r = {0, 0, 4, 4}, the
// first colour covers (0,1)-(0,3) and (0,0)-(2,0). The second covers (3,0)-(3,2), then (3,3) back
// to (0,3), so both off-diagonal corners get bottomRight. Ending at Left - 1 is what makes the
// bottom row reach column Left.
void FrameEdges(TCanvas* c, const TRect& r, TColor topLeft, TColor bottomRight) {
  c->Pen()->SetColor(topLeft);
  c->MoveTo(r.Left, r.Bottom - 1);
  c->LineTo(r.Left, r.Top);
  c->LineTo(r.Right - 1, r.Top);
  c->Pen()->SetColor(bottomRight);
  c->MoveTo(r.Right - 1, r.Top);
  c->LineTo(r.Right - 1, r.Bottom - 1);
  c->LineTo(r.Left - 1, r.Bottom - 1);
}

// Draws two one-pixel rings, the outer one shadow over highlight and the inner one dark shadow
// over light, giving a two-pixel sunken border inside r.
void SunkenEdge(TCanvas* c, const TRect& r) {
  FrameEdges(c, r, clBtnShadow, clBtnHighlight);
  TRect inner = r;
  InflateRect(inner, -1, -1);
  FrameEdges(c, inner, cl3DDkShadow, cl3DLight);
}

}  // namespace platform::vcl::detail

// Goes through ColorToQRgb, so clNone and clDefault paint as the window colour here too.
static QColor ToQColor(TColor c) { return QColor::fromRgb(static_cast<QRgb>(ColorToQRgb(c))); }

// ---------------------------------------------------------------- rectangles

bool IntersectRect(TRect& dst, const TRect& a, const TRect& b) {
  // The result is built in a local first, so dst may be the same object as a or b. Example:
  // {0,0,10,10} and {5,5,20,20} give {5,5,10,10}. Disjoint inputs give a zeroed dst and false.
  TRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
          std::min(a.Bottom, b.Bottom)};
  if (r.IsEmpty()) {
    dst = TRect{};
    return false;
  }
  dst = r;
  return true;
}

TRect UnionRect(const TRect& a, const TRect& b) {
  // An empty operand is ignored rather than stretching the union out to its corner.
  if (a.IsEmpty()) return b;
  if (b.IsEmpty()) return a;
  return TRect{std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right),
               std::max(a.Bottom, b.Bottom)};
}

bool PtInRect(const TRect& r, TPoint p) {
  // Half-open test: Right and Bottom themselves are outside the rectangle.
  return p.X >= r.Left && p.X < r.Right && p.Y >= r.Top && p.Y < r.Bottom;
}

void OffsetRect(TRect& r, int dx, int dy) {
  r.Left += dx;
  r.Right += dx;
  r.Top += dy;
  r.Bottom += dy;
}

// Positive amounts grow every side outward and negative amounts shrink it, as SunkenEdge does with
// -1.
void InflateRect(TRect& r, int dx, int dy) {
  r.Left -= dx;
  r.Right += dx;
  r.Top -= dy;
  r.Bottom += dy;
}

// ---------------------------------------------------------------- graphics objects

void TGraphicsObject::Changed() {
  if (OnChange) OnChange(this);
}

TFont::TFont() = default;
TFont::~TFont() = default;

void TFont::Assign(TPersistent* source) {
  auto* f = dynamic_cast<TFont*>(source);
  if (!f) {
    TPersistent::Assign(source);
    return;
  }
  // Assigning a font to itself returns early, so it fires no change notification. Otherwise
  // Changed fires once, after all fields are copied.
  if (f == this) return;
  name_ = f->name_;
  height_ = f->height_;
  color_ = f->color_;
  style_ = f->style_;
  pitch_ = f->pitch_;
  CharSet = f->CharSet;
  Changed();
}

void TFont::SetName(const String& name) {
  // An empty name is ignored and the previous face is kept.
  if (name == name_ || name.empty()) return;
  name_ = name;
  Changed();
}

// Points and pixels at 96 pixels per inch, rounded as the platform does.
int TFont::Size() const {
  // A negative height is a character height in pixels, and a positive one gives a negative size.
  // Adding 48 rounds half up at 96 pixels per inch. For example, -13 gives (936 + 48) / 96 = 10
  // points.
  if (height_ < 0) return (-height_ * 72 + 48) / 96;
  return -((height_ * 72 + 48) / 96);
}

void TFont::SetSize(int points) {
  // Points are converted to pixels rounding half up, so 10 gives (960 + 36) / 72 = 13. Positive
  // points store a negative (character) height, so 10 round-trips through Size back to 10.
  int pixels = (std::abs(points) * 96 + 36) / 72;
  SetHeight(points >= 0 ? -pixels : pixels);
}

void TFont::SetHeight(int pixels) {
  if (pixels == height_) return;
  height_ = pixels;
  Changed();
}

void TFont::SetColor(TColor c) {
  if (c == color_) return;
  color_ = c;
  Changed();
}

void TFont::SetStyle(TFontStyles s) {
  if (s == style_) return;
  style_ = s;
  Changed();
}

void TFont::SetPitch(TFontPitch p) {
  if (p == pitch_) return;
  pitch_ = p;
  Changed();
}

void TBrush::Assign(TPersistent* source) {
  auto* b = dynamic_cast<TBrush*>(source);
  if (!b) {
    TPersistent::Assign(source);
    return;
  }
  color_ = b->color_;
  style_ = b->style_;
  Changed();
}

void TBrush::SetColor(TColor c) {
  // Setting a colour also turns a clear brush solid. The early return needs both the same colour
  // and an already solid style, so re-setting the current colour on a clear brush still makes it
  // solid.
  if (c == color_ && style_ == bsSolid) return;
  color_ = c;
  if (style_ == bsClear) style_ = bsSolid;
  Changed();
}

void TBrush::SetStyle(TBrushStyle s) {
  if (s == style_) return;
  style_ = s;
  Changed();
}

void TPen::Assign(TPersistent* source) {
  auto* p = dynamic_cast<TPen*>(source);
  if (!p) {
    TPersistent::Assign(source);
    return;
  }
  color_ = p->color_;
  width_ = p->width_;
  style_ = p->style_;
  mode_ = p->mode_;
  Changed();
}

void TPen::SetColor(TColor c) {
  if (c == color_) return;
  color_ = c;
  Changed();
}

void TPen::SetWidth(int w) {
  // Widths below 1 are clamped before the comparison, so SetWidth(0) on a width-1 pen changes
  // nothing and fires no event.
  if (w < 1) w = 1;
  if (w == width_) return;
  width_ = w;
  Changed();
}

void TPen::SetStyle(TPenStyle s) {
  if (s == style_) return;
  style_ = s;
  Changed();
}

void TPen::SetMode(TPenMode m) {
  if (m == mode_) return;
  mode_ = m;
  Changed();
}

// ---------------------------------------------------------------- font mapping

namespace {

// Cell is the terminal face, laid out on fixed character cells. Sans and Mono are recognised names
// mapped to substitute families, and Named is everything else, passed through by name.
enum class FontKind { Sans, Mono, Cell, Named };

String Lower(String s) {
  // Each byte is lowered separately. The unsigned char cast keeps bytes above 0x7F non-negative,
  // as std::tolower requires.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Matching ignores case. Pitch is consulted only for names that are not listed, so a fixed-pitch
// "Arial" still maps to Sans.
FontKind KindOf(const TFont& f) {
  String n = Lower(f.Name());
  if (n == "terminal") return FontKind::Cell;
  if (n == "ms sans serif" || n == "ms shell dlg" || n == "ms shell dlg 2" || n == "arial" ||
      n == "tahoma" || n == "segoe ui" || n == "system" || n == "microsoft sans serif" || n == "default")
    return FontKind::Sans;
  if (n == "courier new" || n == "courier" || n == "fixedsys" || n == "lucida console" ||
      n == "consolas" || n == "monospace")
    return FontKind::Mono;
  if (f.Pitch() == fpFixed) return FontKind::Mono;
  return FontKind::Named;
}

// The character height in pixels that the stored height asks for.
int EmPixels(const TFont& f) {
  // A negative height already is the character height. A positive one is a cell height that
  // includes leading, scaled by 0.86, so 16 gives (1376 + 50) / 100 = 14. Zero falls back to 12.
  int h = f.Height();
  if (h < 0) return -h;
  if (h > 0) return std::max(1, (h * 86 + 50) / 100);  // a cell height: drop the leading
  return 12;
}

int CellHeight(const TFont& f) {
  int h = f.Height();
  // The sign is ignored here, and a zero height means a 12-pixel cell.
  return h == 0 ? 12 : std::abs(h);
}

// Two thirds of the height, rounded: a cell 12 high is 8 wide, and one 16 high is 11 wide.
int CellWidth(int cellHeight) { return std::max(1, (cellHeight * 2 + 1) / 3); }

// Sets only the families, style hint and style flags; callers set the pixel size afterwards.
// Kerning is turned off so that per-character advances, which MakeRun measures one character at a
// time, add up to the width the painter draws.
QFont BaseFont(const TFont& f, FontKind kind) {
  QFont q;
  switch (kind) {
    case FontKind::Sans:
      // The stored forms size their labels for the face they name: these two have its
      // widths at the same character height, where DejaVu Sans needs some 15% more.
      q.setFamilies({"Liberation Sans", "DejaVu Sans Condensed", "DejaVu Sans"});
      q.setStyleHint(QFont::SansSerif);
      break;
    case FontKind::Mono:
    case FontKind::Cell:
      q.setFamilies({"DejaVu Sans Mono", "Liberation Mono", "Courier New"});
      q.setStyleHint(QFont::TypeWriter);
      q.setFixedPitch(true);
      break;
    case FontKind::Named:
      q.setFamilies({QString::fromStdString(f.Name()), "DejaVu Sans"});
      q.setStyleHint(QFont::SansSerif);
      break;
  }
  q.setBold((f.Style() & fsBold) != 0);
  q.setItalic((f.Style() & fsItalic) != 0);
  q.setUnderline((f.Style() & fsUnderline) != 0);
  q.setStrikeOut((f.Style() & fsStrikeOut) != 0);
  // With kerning left on, pairs would draw narrower than the sum of their single advances.
  q.setKerning(false);
  return q;
}

// The glyph size that fits a fixed cell, found once per cell size and style.
int CellGlyphPixels(const TFont& f, int cellW, int cellH) {
  // The static cache is shared by every thread, so the mutex guards both the lookup and the
  // insert. The key holds only the bold and italic bits, since underline and strike-out are
  // treated as not changing glyph size. The search runs from the cell height downward and keeps
  // the first size whose ascent plus descent fits the height and whose 'M' advance fits the width.
  // It falls back to 1.
  static std::mutex mutex;
  static std::map<std::tuple<int, int, uint32_t>, int> cache;
  std::lock_guard<std::mutex> lock(mutex);
  auto key = std::make_tuple(cellW, cellH, f.Style() & (fsBold | fsItalic));
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  int best = 1;
  for (int px = cellH; px >= 1; --px) {
    QFont q = BaseFont(f, FontKind::Cell);
    q.setPixelSize(px);
    QFontMetrics fm(q);
    if (fm.ascent() + fm.descent() <= cellH && fm.horizontalAdvance(QLatin1Char('M')) <= cellW) {
      best = px;
      break;
    }
  }
  cache[key] = best;
  return best;
}

}  // namespace

namespace platform::vcl::detail {

QFont ToQFont(const TFont& f) {
  FontKind kind = KindOf(f);
  QFont q = BaseFont(f, kind);
  if (kind == FontKind::Cell) {
    int h = CellHeight(f);
    // With no font engine there is nothing to measure, so the glyph is guessed at two pixels under
    // the cell height, never below 1.
    q.setPixelSize(GuiAvailable() ? CellGlyphPixels(f, CellWidth(h), h) : std::max(1, h - 2));
  } else {
    q.setPixelSize(EmPixels(f));
  }
  return q;
}

// Results come in three kinds. Cell fonts report exactly the cell size. Without a GUI they report
// arithmetic estimates. Otherwise they report the engine's metrics for the mapped font.
FontMetrics MeasureFont(const TFont& f) {
  FontMetrics m;
  FontKind kind = KindOf(f);
  if (kind == FontKind::Cell) {
    int h = CellHeight(f);
    m.cell = true;
    m.height = h;
    m.maxCharWidth = m.aveCharWidth = CellWidth(h);
    if (GuiAvailable()) {
      QFontMetrics fm(ToQFont(f));
      // Centres the glyph's ascent plus descent vertically in the cell, then drops to its
      // baseline, so extra cell height is split above and below the glyph.
      m.ascent = (h - (fm.ascent() + fm.descent())) / 2 + fm.ascent();
    } else {
      // Without a font engine the baseline sits at three quarters of the cell: a 16-pixel cell
      // gives ascent (48 + 2) / 4 = 12 and descent 4.
      m.ascent = (h * 3 + 2) / 4;
    }
    m.descent = h - m.ascent;
    return m;
  }
  // Example: an em of 13 gives ascent (1209 + 50) / 100 = 12, descent (312 + 50) / 100 = 3, height
  // 15, internal leading 2, average width 6 and maximum width 13.
  if (!GuiAvailable()) {  // no font engine: an estimate good enough for layout
    int em = EmPixels(f);
    m.ascent = (em * 93 + 50) / 100;
    m.descent = (em * 24 + 50) / 100;
    m.height = m.ascent + m.descent;
    m.internalLeading = m.height - em;
    m.aveCharWidth = std::max(1, em / 2);
    m.maxCharWidth = em;
    return m;
  }
  QFontMetrics fm(ToQFont(f));
  m.ascent = fm.ascent();
  m.descent = fm.descent();
  m.height = m.ascent + m.descent;
  // Internal leading is whatever the engine's line exceeds the requested character height by,
  // floored at zero. External leading is kept out of height.
  m.internalLeading = std::max(0, m.height - EmPixels(f));
  m.externalLeading = std::max(0, fm.leading());
  m.aveCharWidth = std::max(1, fm.averageCharWidth());
  m.maxCharWidth = std::max(1, fm.maxWidth());
  return m;
}

}  // namespace platform::vcl::detail

// Without a GUI this reports the first requested family. With one, QFontInfo reports the family
// the font engine actually matched.
String TFont::ResolvedFamily() const {
  QFont q = ToQFont(*this);
  if (!GuiAvailable()) return q.families().isEmpty() ? String() : q.families().front().toStdString();
  return QFontInfo(q).family().toStdString();
}

void GetFontTextMetrics(const TFont* font, TTextMetric& tm) {
  // font is dereferenced unchecked, so callers must pass a live font.
  FontMetrics m = MeasureFont(*font);
  tm.tmHeight = m.height;
  tm.tmAscent = m.ascent;
  tm.tmDescent = m.descent;
  tm.tmInternalLeading = m.internalLeading;
  tm.tmExternalLeading = m.externalLeading;
  tm.tmAveCharWidth = m.aveCharWidth;
  tm.tmMaxCharWidth = m.maxCharWidth;
}

// ---------------------------------------------------------------- canvas

struct TCanvas::Impl {
  // The resolver is asked for a fresh target on every operation. The recorder is a raw pointer the
  // canvas never deletes. clip takes effect only while hasClip is set.
  CanvasResolver resolver;
  TCanvasRecorder* recorder = nullptr;
  bool hasClip = false;
  QRegion clip;  // canvas coordinates
};

namespace platform::vcl::detail {
void SetCanvasResolver(TCanvas* canvas, CanvasResolver resolver) {
  canvas->Internals()->resolver = std::move(resolver);
}
}  // namespace platform::vcl::detail

// Passing nullptr turns recording off. Otherwise the recorder must outlive its use by this canvas.
void SetCanvasRecorder(TCanvas* canvas, TCanvasRecorder* recorder) { canvas->Internals()->recorder = recorder; }

namespace {
// The Dx count is the number of UTF-8 lead bytes, meaning bytes not of the form 10xxxxxx, which
// equals the code point count. So "é", two bytes, copies one advance, and dx must hold one entry
// per character. Colours and font name are captured as they stand at call time.
void RecordText(TCanvasRecorder* recorder, TCanvas& canvas, int x, int y, UINT options, const TRect* rect,
                const String& text, const int* dx) {
  TCanvasTextCall call;
  call.X = x;
  call.Y = y;
  call.Options = options;
  call.HasRect = rect != nullptr;
  if (rect) call.Rect = *rect;
  call.Text = text;
  if (dx) {
    size_t chars = 0;
    for (unsigned char c : text)
      if ((c & 0xC0) != 0x80) ++chars;
    call.Dx.assign(dx, dx + chars);
  }
  call.FontColor = canvas.Font()->Color();
  call.BrushColor = canvas.Brush()->Color();
  call.FontName = canvas.Font()->Name();
  recorder->TextOut(call);
}
}  // namespace

namespace {

// One drawing operation on the canvas's current target.
class Session {
 public:
  // Any failure to resolve a non-null image leaves ok_ false and the painter never started. The
  // painting region is the target bounds, the paint clip and the canvas clip, all in canvas
  // coordinates. The translation then maps canvas coordinates onto image pixels.
  Session(TCanvas::Impl* impl) {
    if (!impl->resolver || !impl->resolver(target_) || !target_.image || target_.image->isNull()) return;
    region_ = QRegion(ToQRect(target_.bounds));
    if (target_.paintClip) region_ &= ToQRegion(*target_.paintClip);
    if (impl->hasClip) region_ &= impl->clip;
    if (region_.isEmpty()) return;
    painter_.begin(target_.image);
    painter_.translate(target_.originX, target_.originY);
    painter_.setClipRegion(region_);
    ok_ = true;
  }
  // The painter ends before the changed callback runs, so observers see finished pixels. The dirty
  // box is clipped to the region and shifted into image coordinates before it is reported.
  ~Session() {
    if (!ok_) return;
    painter_.end();
    QRect r = dirty_.intersected(region_.boundingRect());
    if (!r.isEmpty() && target_.changed)
      target_.changed(FromQRect(r.translated(target_.originX, target_.originY)));
  }
  bool ok() const { return ok_; }
  QPainter& p() { return painter_; }
  // Accumulates a single bounding rectangle rather than an exact region.
  void touched(const QRect& r) { dirty_ |= r; }
  const QRegion& region() const { return region_; }

 private:
  CanvasTarget target_;
  QRegion region_;
  QPainter painter_;
  QRect dirty_;
  bool ok_ = false;
};

// Input corners may come in either order, and the far edge is exclusive while QRect's is
// inclusive, hence the -1. For example, (10, 10, 0, 0) yields the 10x10 rect at (0, 0). Equal
// coordinates yield an empty rect.
QRect Normal(int x1, int y1, int x2, int y2) {
  return QRect(QPoint(std::min(x1, x2), std::min(y1, y2)), QPoint(std::max(x1, x2) - 1, std::max(y1, y2) - 1));
}

// pmNot inverts the destination regardless of the source colour. A mode not listed leaves the
// painter's current composition mode unchanged.
void ApplyPenMode(QPainter& p, TPenMode mode) {
  switch (mode) {
    case pmCopy: p.setCompositionMode(QPainter::CompositionMode_SourceOver); break;
    case pmNot: p.setCompositionMode(QPainter::RasterOp_NotDestination); break;
    case pmXor: p.setCompositionMode(QPainter::RasterOp_SourceXorDestination); break;
  }
}

// A string of characters (code points) with their advances.
struct Run {
  // chars holds decoded code points. advances has one entry per code point, and width is their
  // sum.
  std::u32string chars;
  std::vector<int> advances;
  int width = 0;
};

// Advances come from the first available source: the caller's dx array, indexed by code point; the
// cell width for cell fonts; each character measured alone with the engine; or the average width
// when headless. A QFontMetrics is built only in the third case.
Run MakeRun(const String& text, const TFont& font, const FontMetrics& m, const int* dx) {
  Run run;
  QString q = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  for (char32_t c : q.toUcs4()) run.chars.push_back(c);
  std::unique_ptr<QFontMetrics> fm;
  if (!dx && !m.cell && GuiAvailable()) fm = std::make_unique<QFontMetrics>(ToQFont(font));
  for (size_t i = 0; i < run.chars.size(); ++i) {
    int adv;
    if (dx) adv = dx[i];
    else if (m.cell) adv = m.maxCharWidth;
    else if (fm) adv = fm->horizontalAdvance(QString::fromUcs4(&run.chars[i], 1));
    else adv = m.aveCharWidth;
    run.advances.push_back(adv);
    run.width += adv;
  }
  return run;
}

// Draws the glyphs of a run with the cell's top edge at y.
void DrawRun(QPainter& p, const TFont& font, const FontMetrics& m, int x, int y, const Run& run,
             bool perCharacter) {
  // Without a font engine no glyphs are drawn, although callers still fill backgrounds.
  if (!GuiAvailable() || run.chars.empty()) return;
  QFont q = ToQFont(font);
  p.setFont(q);
  p.setPen(ToQColor(font.Color()));
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  // y is the top of the text cell, so the baseline is found by adding the ascent.
  int baseline = y + m.ascent;
  // Drawing the whole string lets the engine place glyphs by its own advances. Per-character
  // drawing instead places each glyph at the sum of the run's advances.
  if (!perCharacter) {
    p.drawText(x, baseline, QString::fromUcs4(run.chars.data(), static_cast<qsizetype>(run.chars.size())));
    return;
  }
  QFontMetrics fm(q);
  int left = x;
  for (size_t i = 0; i < run.chars.size(); ++i) {
    QString ch = QString::fromUcs4(&run.chars[i], 1);
    int offset = 0;
    // Cell glyphs are centred in their cell: a cell 8 wide with a 6-pixel glyph gets offset 1.
    // Glyphs wider than the cell are not shifted left.
    if (m.cell) offset = std::max(0, (m.maxCharWidth - fm.horizontalAdvance(ch)) / 2);
    p.drawText(left + offset, baseline, ch);
    left += run.advances[i];
  }
}

// A single '&' is dropped, "&&" becomes one '&', and a trailing '&' disappears. For example,
// "&File && Edit" becomes "File & Edit".
String StripPrefix(const String& s) {
  String out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '&') {
      if (i + 1 < s.size() && s[i + 1] == '&') {
        out += '&';
        ++i;
      }
      continue;
    }
    out += s[i];
  }
  return out;
}

}  // namespace

namespace platform::vcl::detail {
// The 2x2 tile puts even on its diagonal and odd elsewhere. Because the texture is anchored at the
// canvas origin, separate fills line up into one continuous pattern.
void FillChecker(TCanvas* c, const TRect& r, TColor even, TColor odd) {
  if (r.IsEmpty()) return;
  Session s(c->Internals());
  if (!s.ok()) return;
  QImage tile(2, 2, QImage::Format_RGB32);
  tile.fill(static_cast<QRgb>(ColorToQRgb(odd)));
  tile.setPixel(0, 0, static_cast<QRgb>(ColorToQRgb(even)));
  tile.setPixel(1, 1, static_cast<QRgb>(ColorToQRgb(even)));
  // The texture is tiled from the painter's origin, the canvas's (0, 0).
  QRect q = ToQRect(r);
  s.p().fillRect(q, QBrush(tile));
  s.touched(q);
}
}  // namespace platform::vcl::detail

TCanvas::TCanvas()
    : impl_(std::make_unique<Impl>()),
      font_(std::make_unique<TFont>()),
      brush_(std::make_unique<TBrush>()),
      pen_(std::make_unique<TPen>()) {}

TCanvas::~TCanvas() = default;

// Calls the resolver anew each time, so the answer follows the target's current state.
bool TCanvas::HandleAllocated() const {
  CanvasTarget t;
  return impl_->resolver && impl_->resolver(t) && t.image && !t.image->isNull();
}

void TCanvas::MoveTo(int x, int y) { penPos_ = TPoint{x, y}; }

void TCanvas::LineTo(int x, int y) {
  // The pen position moves, and the line is recorded, even when the pen is clear or there is no
  // target to draw on.
  TPoint from = penPos_;
  penPos_ = TPoint{x, y};
  if (impl_->recorder) impl_->recorder->Line(from, penPos_, pen_->Color());
  if (pen_->Style() == psClear) return;
  Session s(impl_.get());
  if (!s.ok()) return;
  QPainter& p = s.p();
  ApplyPenMode(p, pen_->Mode());
  QColor color = ToQColor(pen_->Color());
  int w = pen_->Width();
  // Bresenham without the end point, as the platform draws lines.
  int x0 = from.X, y0 = from.Y;
  // Error-term Bresenham: the loop stops on reaching (x, y), so the end point is never drawn and a
  // zero-length line draws nothing.
  int dx = std::abs(x - x0), sx = x0 < x ? 1 : -1;
  int dy = -std::abs(y - y0), sy = y0 < y ? 1 : -1;
  int err = dx + dy;
  bool dashed = pen_->Style() != psSolid;
  int step = 0;
  while (!(x0 == x && y0 == y)) {
    // psDash draws 5 pixels and skips 3 out of every 8 steps. Other non-solid styles alternate
    // pixel by pixel. step restarts on each call.
    bool on = !dashed || (pen_->Style() == psDash ? (step % 8) < 5 : (step % 2) == 0);
    if (on) {
      // Each step stamps a w-by-w square. For even widths the extra pixel falls right and below,
      // so w = 2 at x0 covers x0 and x0 + 1.
      QRect px(x0 - (w - 1) / 2, y0 - (w - 1) / 2, w, w);
      p.fillRect(px, color);
      s.touched(px);
    }
    ++step;
    int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
  }
}

void TCanvas::FillRect(const TRect& r) {
  // Recording skips only a clear brush, so an empty rectangle is still recorded even though
  // nothing is drawn.
  if (impl_->recorder && brush_->Style() != bsClear) impl_->recorder->FillRect(r, brush_->Color());
  if (brush_->Style() == bsClear || r.IsEmpty()) return;
  Session s(impl_.get());
  if (!s.ok()) return;
  QRect q = ToQRect(r);
  s.p().fillRect(q, ToQColor(brush_->Color()));
  s.touched(q);
}

// Draws a one-pixel outline in the brush colour. The brush style is not consulted.
void TCanvas::FrameRect(const TRect& r) {
  if (r.IsEmpty()) return;
  Session s(impl_.get());
  if (!s.ok()) return;
  QColor c = ToQColor(brush_->Color());
  QPainter& p = s.p();
  p.fillRect(QRect(r.Left, r.Top, r.Width(), 1), c);
  p.fillRect(QRect(r.Left, r.Bottom - 1, r.Width(), 1), c);
  p.fillRect(QRect(r.Left, r.Top, 1, r.Height()), c);
  p.fillRect(QRect(r.Right - 1, r.Top, 1, r.Height()), c);
  s.touched(ToQRect(r));
}

// Fills first, then draws the outline inside the bounds. The pen width is capped at the rect's
// width and height, so a 5x3 rectangle with a 4-pixel pen uses a width of 3.
void TCanvas::Rectangle(int x1, int y1, int x2, int y2) {
  QRect q = Normal(x1, y1, x2, y2);
  if (q.isEmpty()) return;
  Session s(impl_.get());
  if (!s.ok()) return;
  QPainter& p = s.p();
  if (brush_->Style() != bsClear) p.fillRect(q, ToQColor(brush_->Color()));
  if (pen_->Style() != psClear) {
    ApplyPenMode(p, pen_->Mode());
    QColor c = ToQColor(pen_->Color());
    int w = std::min({pen_->Width(), q.width(), q.height()});
    p.fillRect(QRect(q.left(), q.top(), q.width(), w), c);
    p.fillRect(QRect(q.left(), q.bottom() - w + 1, q.width(), w), c);
    p.fillRect(QRect(q.left(), q.top(), w, q.height()), c);
    p.fillRect(QRect(q.right() - w + 1, q.top(), w, q.height()), c);
  }
  s.touched(q);
}

void TCanvas::Ellipse(int x1, int y1, int x2, int y2) {
  QRect q = Normal(x1, y1, x2, y2);
  if (q.isEmpty()) return;
  Session s(impl_.get());
  if (!s.ok()) return;
  QPainter& p = s.p();
  p.setBrush(brush_->Style() == bsClear ? QBrush(Qt::NoBrush) : QBrush(ToQColor(brush_->Color())));
  p.setPen(pen_->Style() == psClear ? QPen(Qt::NoPen) : QPen(ToQColor(pen_->Color()), pen_->Width()));
  // Shrinking by one pixel keeps the stroked outline inside the rectangle. The pen mode is not
  // applied here.
  p.drawEllipse(q.adjusted(0, 0, -1, -1));
  s.touched(q);
}

// Fewer than two points draws nothing. The dirty box is padded by the pen width on every side to
// cover the stroke.
void TCanvas::Polygon(const std::vector<TPoint>& points) {
  if (points.size() < 2) return;
  Session s(impl_.get());
  if (!s.ok()) return;
  QPolygon poly;
  for (const TPoint& pt : points) poly << QPoint(pt.X, pt.Y);
  QPainter& p = s.p();
  p.setBrush(brush_->Style() == bsClear ? QBrush(Qt::NoBrush) : QBrush(ToQColor(brush_->Color())));
  p.setPen(pen_->Style() == psClear ? QPen(Qt::NoPen) : QPen(ToQColor(pen_->Color()), pen_->Width()));
  p.drawPolygon(poly);
  s.touched(poly.boundingRect().adjusted(-pen_->Width(), -pen_->Width(), pen_->Width(), pen_->Width()));
}

TColor TCanvas::Pixel(int x, int y) const {
  CanvasTarget t;
  // Returns -1 when there is no image. Bounds are checked in canvas coordinates, and the image
  // rectangle in image coordinates.
  if (!impl_->resolver || !impl_->resolver(t) || !t.image) return -1;
  int ix = x + t.originX, iy = y + t.originY;
  if (!PtInRect(t.bounds, TPoint{x, y}) || !t.image->rect().contains(ix, iy)) return -1;
  return FromQRgb(t.image->pixel(ix, iy));
}

void TCanvas::SetPixel(int x, int y, TColor c) {
  Session s(impl_.get());
  if (!s.ok()) return;
  s.p().fillRect(QRect(x, y, 1, 1), ToQColor(c));
  s.touched(QRect(x, y, 1, 1));
}

// Text is drawn first, then the pen moves right by the run width, measured without dx exactly as
// ExtTextOut measured it.
void TCanvas::TextOut(int x, int y, const String& text) {
  ExtTextOut(x, y, 0, nullptr, text, nullptr);
  FontMetrics m = MeasureFont(*font_);
  Run run = MakeRun(text, *font_, m, nullptr);
  penPos_ = TPoint{x + run.width, y};
}

void TCanvas::TextRect(const TRect& r, int x, int y, const String& text) {
  ExtTextOut(x, y, ETO_OPAQUE | ETO_CLIPPED, &r, text, nullptr);
}

void TCanvas::ExtTextOut(int x, int y, UINT options, const TRect* rect, const String& text, const int* dx) {
  // Recording happens before the target is resolved, so text is recorded even when nothing can be
  // drawn.
  if (impl_->recorder) RecordText(impl_->recorder, *this, x, y, options, rect, text, dx);
  Session s(impl_.get());
  if (!s.ok()) return;
  QPainter& p = s.p();
  FontMetrics m = MeasureFont(*font_);
  Run run = MakeRun(text, *font_, m, dx);
  // The extra clip lasts only for this session's painter, so it does not stick to the canvas.
  if (rect && (options & ETO_CLIPPED)) p.setClipRect(ToQRect(*rect), Qt::IntersectClip);
  QColor back = ToQColor(brush_->Color());
  if (rect && (options & ETO_OPAQUE) && !rect->IsEmpty()) {
    p.fillRect(ToQRect(*rect), back);
    s.touched(ToQRect(*rect));
  }
  QRect cells(x, y, run.width, m.height);
  // The text cells are filled with the brush colour whenever the brush is not clear, even without
  // ETO_OPAQUE.
  if (brush_->Style() != bsClear && !cells.isEmpty()) p.fillRect(cells, back);
  // Per-character placement is used when dx is given or for cell fonts, so glyphs land exactly on
  // the advances that were recorded and measured.
  DrawRun(p, *font_, m, x, y, run, dx != nullptr || m.cell);
  // Italic and overhanging glyphs may reach past the advances a little.
  s.touched(cells.adjusted(-2, 0, 2 + m.maxCharWidth / 2, 0));
}

int TCanvas::DrawText(const String& text, const TRect& r, UINT format) {
  // Prefix ampersands are stripped unless DT_NOPREFIX is set.
  String shown = (format & DT_NOPREFIX) ? text : StripPrefix(text);
  FontMetrics m = MeasureFont(*font_);
  // Headless calls draw nothing and report one line height.
  if (!GuiAvailable()) return m.height;
  QFont q = ToQFont(*font_);
  int flags = 0;
  if (format & DT_CENTER) flags |= Qt::AlignHCenter;
  else if (format & DT_RIGHT) flags |= Qt::AlignRight;
  else flags |= Qt::AlignLeft;
  // Vertical centring is honoured only together with DT_SINGLELINE. Everything else aligns to the
  // top.
  if (format & DT_SINGLELINE) flags |= (format & DT_VCENTER) ? Qt::AlignVCenter : Qt::AlignTop;
  else flags |= Qt::AlignTop;
  if (format & DT_WORDBREAK) flags |= Qt::TextWordWrap;
  QString qs = QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
  QFontMetrics fm(q);
  // The height is measured before the session opens, so it is returned even when there is no
  // target. Only this bounding box, clipped to r, gets the background fill.
  QRect bounds = fm.boundingRect(ToQRect(r), flags, qs);
  Session s(impl_.get());
  if (!s.ok()) return bounds.height();
  QPainter& p = s.p();
  if (brush_->Style() != bsClear) p.fillRect(bounds.intersected(ToQRect(r)), ToQColor(brush_->Color()));
  p.setFont(q);
  p.setPen(ToQColor(font_->Color()));
  p.drawText(ToQRect(r), flags, qs);
  s.touched(ToQRect(r));
  return bounds.height();
}

// The height is the font's line height whatever the text, so an empty string gives width 0 but
// full height.
TPoint TCanvas::TextExtent(const String& text) {
  FontMetrics m = MeasureFont(*font_);
  Run run = MakeRun(text, *font_, m, nullptr);
  return TPoint{run.width, m.height};
}

int TCanvas::TextWidth(const String& text) { return TextExtent(text).X; }
int TCanvas::TextHeight(const String& text) { return TextExtent(text).Y; }

void TCanvas::GetTextMetrics(TTextMetric& tm) { GetFontTextMetrics(font_.get(), tm); }

// Delegates to StretchDraw with a rectangle of the bitmap's own size, so nothing is scaled.
void TCanvas::Draw(int x, int y, TBitmap* bitmap) {
  if (!bitmap || bitmap->Empty()) return;
  StretchDraw(TRect{x, y, x + bitmap->Width(), y + bitmap->Height()}, bitmap);
}

struct TBitmap::Impl {
  QImage image;
};

namespace platform::vcl::detail {
// Returns a pointer into the bitmap itself, which stays valid only while the bitmap lives.
QImage* BitmapImage(TBitmap* bitmap) { return &bitmap->Internals()->image; }
}  // namespace platform::vcl::detail

void TCanvas::StretchDraw(const TRect& r, TBitmap* bitmap) {
  if (!bitmap || bitmap->Empty() || r.IsEmpty()) return;
  Session s(impl_.get());
  if (!s.ok()) return;
  const QImage& src = bitmap->Internals()->image;
  QImage img = src;
  // The key is the top-left pixel. Every pixel with the same RGB, whatever its alpha, becomes
  // fully transparent in an ARGB copy, so the bitmap itself is left unchanged.
  if (bitmap->Transparent) {
    QRgb key = src.pixel(0, 0);
    img = src.convertToFormat(QImage::Format_ARGB32);
    for (int yy = 0; yy < img.height(); ++yy)
      for (int xx = 0; xx < img.width(); ++xx)
        if ((img.pixel(xx, yy) & 0xFFFFFF) == (key & 0xFFFFFF)) img.setPixel(xx, yy, 0);
  }
  s.p().drawImage(ToQRect(r), img);
  s.touched(ToQRect(r));
}

void TCanvas::BrushCopy(const TRect& dest, TBitmap* bitmap, const TRect& source, TColor transparent) {
  if (!bitmap || bitmap->Empty() || dest.IsEmpty() || source.IsEmpty()) return;
  Session s(impl_.get());
  if (!s.ok()) return;
  const bool clear = brush_->Style() == bsClear;
  // Only the source part is copied, and it is converted to ARGB only when a clear brush needs
  // transparency.
  QImage part = bitmap->Internals()->image.copy(ToQRect(source))
                    .convertToFormat(clear ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  QRgb key = static_cast<QRgb>(ColorToQRgb(transparent)) & 0xFFFFFF;
  // Pixels matching the transparent colour take the brush colour, or become fully transparent with
  // a clear brush.
  QRgb fill = clear ? 0 : static_cast<QRgb>(ColorToQRgb(brush_->Color()));
  for (int yy = 0; yy < part.height(); ++yy)
    for (int xx = 0; xx < part.width(); ++xx)
      if ((part.pixel(xx, yy) & 0xFFFFFF) == key) part.setPixel(xx, yy, fill);
  s.p().drawImage(ToQRect(dest), part);
  s.touched(ToQRect(dest));
}

void TCanvas::CopyRect(const TRect& dest, TCanvas* source, const TRect& sourceRect) {
  if (!source || dest.IsEmpty() || sourceRect.IsEmpty()) return;
  CanvasTarget st;
  if (!source->impl_->resolver || !source->impl_->resolver(st) || !st.image) return;
  // sourceRect is in the source canvas's coordinates and is shifted by its origin. The source's
  // clips are not applied. The copy is taken before this canvas's session opens, so with source ==
  // this the pixels read are those from before the draw.
  QImage part = st.image->copy(ToQRect(sourceRect).translated(st.originX, st.originY));
  Session s(impl_.get());
  if (!s.ok()) return;
  s.p().drawImage(ToQRect(dest), part);
  s.touched(ToQRect(dest));
}

// Replaces any earlier clip rather than intersecting with it.
void TCanvas::SetClipRect(const TRect& r) {
  impl_->hasClip = true;
  impl_->clip = QRegion(ToQRect(r));
}

void TCanvas::IntersectClipRect(const TRect& r) {
  // With no clip yet, this behaves exactly like SetClipRect.
  if (!impl_->hasClip) {
    SetClipRect(r);
    return;
  }
  impl_->clip &= QRegion(ToQRect(r));
}

void TCanvas::ExcludeClipRect(const TRect& r) {
  if (!impl_->hasClip) {
    CanvasTarget t;
    // Without a clip, subtraction starts from the target's bounds, or from this fixed large region
    // when no target resolves. After that, later exclusions accumulate.
    impl_->clip = QRegion(-0x3FFFFFFF / 2, -0x3FFFFFFF / 2, 0x3FFFFFFF, 0x3FFFFFFF);
    if (impl_->resolver && impl_->resolver(t)) impl_->clip = QRegion(ToQRect(t.bounds));
    impl_->hasClip = true;
  }
  impl_->clip -= QRegion(ToQRect(r));
}

void TCanvas::ClearClip() {
  impl_->hasClip = false;
  impl_->clip = QRegion();
}

bool TCanvas::HasClip() const { return impl_->hasClip; }

// Computes the same region Session paints through, but returns only its bounding box. It gives an
// empty rect when no target resolves, and does not check the image.
TRect TCanvas::ClipRect() const {
  CanvasTarget t;
  if (!impl_->resolver || !impl_->resolver(t)) return TRect{};
  QRegion region(ToQRect(t.bounds));
  if (t.paintClip) region &= ToQRegion(*t.paintClip);
  if (impl_->hasClip) region &= impl_->clip;
  return FromQRect(region.boundingRect());
}

// ---------------------------------------------------------------- bitmap

TBitmap::TBitmap() : impl_(std::make_unique<Impl>()) {}
TBitmap::~TBitmap() = default;

void TBitmap::Assign(TPersistent* source) {
  // A null source empties the image.
  if (!source) {
    impl_->image = QImage();
    return;
  }
  auto* b = dynamic_cast<TBitmap*>(source);
  if (!b) {
    TPersistent::Assign(source);
    return;
  }
  if (b == this) return;
  // copy() gives this bitmap pixels of its own rather than sharing the source's. The canvas is not
  // copied.
  impl_->image = b->impl_->image.copy();
  Transparent = b->Transparent;
}

int TBitmap::Width() const { return impl_->image.width(); }
int TBitmap::Height() const { return impl_->image.height(); }
bool TBitmap::Empty() const { return impl_->image.isNull(); }

// Same size is a no-op, and any non-positive dimension empties the image. Otherwise the new image
// starts white, and old content is drawn at the top-left, cropped or padded with white.
void TBitmap::SetSize(int w, int h) {
  if (w == Width() && h == Height()) return;
  if (w <= 0 || h <= 0) {
    impl_->image = QImage();
    return;
  }
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(Qt::white);
  if (!impl_->image.isNull()) {
    QPainter p(&img);
    p.drawImage(0, 0, impl_->image);
  }
  impl_->image = img;
}

TCanvas* TBitmap::Canvas() {
  if (!canvas_) {
    canvas_ = std::make_unique<TCanvas>();
    Impl* impl = impl_.get();
    // The resolver captures Impl, which lives as long as the bitmap. It reports no target while
    // the image is empty, so drawing on an empty bitmap does nothing.
    SetCanvasResolver(canvas_.get(), [impl](CanvasTarget& t) {
      if (impl->image.isNull()) return false;
      t.image = &impl->image;
      t.bounds = TRect{0, 0, impl->image.width(), impl->image.height()};
      return true;
    });
  }
  return canvas_.get();
}

// Reads the top-left pixel, the same key StretchDraw uses. Empty bitmaps report clNone.
TColor TBitmap::TransparentColor() const { return Empty() ? clNone : Pixel(0, 0); }

TColor TBitmap::Pixel(int x, int y) const {
  if (!impl_->image.rect().contains(x, y)) return -1;
  return FromQRgb(impl_->image.pixel(x, y));
}

void TBitmap::SetPixel(int x, int y, TColor c) {
  if (!impl_->image.rect().contains(x, y)) return;
  impl_->image.setPixel(x, y, static_cast<QRgb>(ColorToQRgb(c)));
}

// Bytes are parsed as BMP. On failure the current image is kept. On success the image is converted
// to RGB32, which drops any alpha.
bool TBitmap::LoadFromBitmapFile(const std::string& bytes) {
  QImage img;
  if (!img.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()), "BMP"))
    return false;
  impl_->image = img.convertToFormat(QImage::Format_RGB32);
  return true;
}
