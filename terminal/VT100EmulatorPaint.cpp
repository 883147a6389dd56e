// The VT100 emulator's painting: rows of the buffer drawn run by run through the
// char-set map on the terminal's canvas, in the terminal's cell geometry.
#include <algorithm>

#include "platform/vcl/SysUtils.h"
#include "terminal/AdTerminal.h"
#include "terminal/VT100Emulator.h"

namespace {

// Indexed by the cells' character-set numbers.
constexpr const char* kCharSetNames[] = {"VT100-USASCII", "VT100-UK", "VT100-linedraw", "VT100-ROM1", "VT100-ROM2"};

// The font whose glyph bytes are those of the PC character set.
constexpr const char* kPcFont = "Terminal";

// Each RGB component is raised by 128 and capped at 255, so (100, 200, 0) becomes (228, 255, 128).
TColor Brighten(TColor c) {
  auto up = [](int v) { return std::min(v + 128, 255); };
  return RGB(up(GetRValue(c)), up(GetGValue(c)), up(GetBValue(c)));
}

struct Colors {
  TColor Text, Paper;
};

// The colours are swapped when an odd number of these holds: the cell's Reverse bit, the reverse
// screen, and the Selected bit. A reversed cell on a reverse screen is drawn plain, and selecting
// it swaps it again. Invisible text takes the paper colour. Bold brightens the foreground colour
// in whichever slot it ended up in, which is the paper when swapped.
Colors RunColors(TColor fore, TColor back, uint8_t attrs, bool reverseScreen) {
  const bool swap = (((attrs & Reverse) != 0) != reverseScreen) != ((attrs & Selected) != 0);
  Colors c{swap ? back : fore, swap ? fore : back};
  if (attrs & Invisible)
    c.Text = c.Paper;
  else if (attrs & Bold)
    (swap ? c.Paper : c.Text) = Brighten(fore);
  return c;
}

// Where the cells of a row lie: W pixels each, cell First at X0.
struct RowGeometry {
  int W, First, X0;
};

// Normal rows have one cell per screen column, with cell OriginCol at x 0. Doubled rows have cells
// two columns wide. For example, OriginCol 3 gives first cell 2 at x 0, while OriginCol 4 also
// gives cell 2 but at x -CharWidth, because column 4 is its right half.
RowGeometry GeometryOf(const TAdCustomTerminal* t, uint8_t lineAttr) {
  if (lineAttr == laNormal) return {t->CharWidth(), t->OriginCol, 0};
  // An even first column starts the view in the middle of a double cell.
  return {2 * t->CharWidth(), (t->OriginCol - 1) / 2 + 1, t->OriginCol % 2 == 0 ? -t->CharWidth() : 0};
}

// Where a row's glyphs lie (GlyphTop to GlyphBottom) and the band it paints
// (Top to Bottom). A double-height pair's top half paints both rows at once; a
// half without its partner shows its own half of its glyphs within its own row.
struct RowBand {
  int GlyphTop, GlyphBottom, Top, Bottom;
  bool Clipped;
  // An unclipped band shows every y; a clipped one only shows y inside its own row, so a line
  // drawn on the hidden half of a lone half row is skipped.
  bool Shows(int y) const { return !Clipped || (y >= Top && y < Bottom); }
};

// With CharHeight 16 and shownRow 3, top is 48. The top of a pair paints 48..80 with glyphs
// 48..80. A lone top half keeps glyphs at 48..80 but paints only 48..64. A lone bottom half puts
// its glyphs at 32..64 and paints 48..64, so only their lower half appears.
RowBand BandOf(const TAdCustomTerminal* t, uint8_t lineAttr, bool pairTop, int shownRow) {
  const int h = t->CharHeight(), top = h * shownRow;
  if (pairTop) return {top, top + 2 * h, top, top + 2 * h, false};
  if (lineAttr == laDblHeightTop) return {top, top + 2 * h, top, top + h, true};
  if (lineAttr == laDblHeightBottom) return {top - h, top + h, top, top + h, true};
  return {top, top + h, top, top + h, false};
}

}  // namespace

// ---------------------------------------------------------------- pools

TAdVT100Emulator::TPaintState::TPaintState() : TextBuf(133, 0), CharWidths(132, 0) {
  // TextBuf holds 132 cells plus a terminating 0; both buffers grow in DrawRuns when the buffer is
  // wider.
  CharSetMap.LoadFromRes("ADVT100CharSet");
}

TAdVT100Emulator::TPaintState::~TPaintState() {
  // The live blink runs go into the pool first, so that FreeBlinkPool deletes them as well.
  ReleaseBlinkRuns();
  FreeBlinkPool();
  FreeRunPool();
}

// Pops a pooled record, or allocates one when the pool is empty; a pooled record keeps its old
// field values, so the caller sets each one.
TAdVT100Emulator::TAdVT100PaintRun* TAdVT100Emulator::TPaintState::AcquireRun() {
  if (!RunPool) return new TAdVT100PaintRun;
  TAdVT100PaintRun* run = RunPool;
  RunPool = run->Next;
  return run;
}

// Records are only pushed onto the free list here; they are deleted only by FreeRunPool.
void TAdVT100Emulator::TPaintState::ReleaseRun(TAdVT100PaintRun* run) {
  run->Next = RunPool;
  RunPool = run;
}

void TAdVT100Emulator::TPaintState::FreeRunPool() {
  while (RunPool) {
    TAdVT100PaintRun* next = RunPool->Next;
    delete RunPool;
    RunPool = next;
  }
}

TAdVT100Emulator::TAdVT100BlinkRun* TAdVT100Emulator::TPaintState::AcquireBlinkRun() {
  if (!BlinkPool) return new TAdVT100BlinkRun;
  TAdVT100BlinkRun* run = BlinkPool;
  BlinkPool = run->Next;
  return run;
}

void TAdVT100Emulator::TPaintState::ReleaseBlinkRun(TAdVT100BlinkRun* run) {
  run->Next = BlinkPool;
  BlinkPool = run;
}

// The whole list goes to the pool and BlinkRuns ends null, which is what HasBlinkingText reports
// as no blinking text.
void TAdVT100Emulator::TPaintState::ReleaseBlinkRuns() {
  while (BlinkRuns) {
    TAdVT100BlinkRun* next = BlinkRuns->Next;
    ReleaseBlinkRun(BlinkRuns);
    BlinkRuns = next;
  }
}

void TAdVT100Emulator::TPaintState::FreeBlinkPool() {
  while (BlinkPool) {
    TAdVT100BlinkRun* next = BlinkPool->Next;
    delete BlinkPool;
    BlinkPool = next;
  }
}

// ---------------------------------------------------------------- repaints

bool TAdVT100Emulator::NeedsUpdate() {
  if (Buffer()->HasInvalidRect()) return true;
  if (RefreshAll) return true;
  return Buffer()->GetCursorMoved();
}

void TAdVT100Emulator::LazyPaint() {
  if (!Terminal()) return;
  // RefreshAll goes to the base's walk over invalid rows; each range it yields is drawn with its
  // text.
  PaintInvalidRows(RefreshAll, [this](int row, int fromCol, int toCol, bool inCells) {
    PaintRow(row, fromCol, toCol, true, inCells);
  });
}

void TAdVT100Emulator::Paint() {
  if (!Terminal()) return;
  PaintClipRows([this](int row, int fromCol, int toCol, bool inCells) { PaintRow(row, fromCol, toCol, true, inCells); });
}

void TAdVT100Emulator::BlinkPaint(bool phase) {
  if (!Terminal()) return;
  // The runs hold buffer cells, hence inCells; a false phase paints only the backgrounds, hiding
  // the text.
  for (const TAdVT100BlinkRun* run = paint_.BlinkRuns; run; run = run->Next)
    PaintRow(run->Row, run->FromCol, run->ToCol, phase, true);
}

void TAdVT100Emulator::RebuildBlinkRuns() {
  TAdTerminalBuffer* b = Buffer();
  // Without an invalid rect the previous list stays. Without a terminal the list is left empty
  // after the release.
  if (!b->HasInvalidRect()) return;
  paint_.ReleaseBlinkRuns();
  TAdCustomTerminal* t = Terminal();
  if (!t) return;
  // A screenful of rows from the view's top, not only those shown: a scroll of the
  // view alone rebuilds nothing. Only rows the buffer holds.
  const int first = std::max(t->OriginRow, b->RowCount() - b->SVRowCount() + 1);
  const int last = std::min(t->OriginRow + b->RowCount() - 1, b->RowCount());
  const int cols = b->ColCount();
  for (int row = first; row <= last; ++row) {
    const uint8_t* attrs = b->GetLineAttrPtr(row);
    for (int col = 0; col < cols;) {
      if (!(attrs[col] & Blink)) {
        ++col;
        continue;
      }
      const int start = col;
      while (col < cols && (attrs[col] & Blink)) ++col;
      TAdVT100BlinkRun* run = paint_.AcquireBlinkRun();
      run->Row = row;
      // The run gets 1-based bounds: blinking cells at 0-based 4..6 stop col at 7, giving FromCol
      // 5 and ToCol 7.
      run->FromCol = start + 1;
      run->ToCol = col;
      // New runs go to the head, so the list is newest first.
      run->Next = paint_.BlinkRuns;
      paint_.BlinkRuns = run;
    }
  }
}

// ---------------------------------------------------------------- rows

void TAdVT100Emulator::PaintRow(int row, int fromCol, int toCol, bool drawText, bool inCells) {
  TAdCustomTerminal* t = Terminal();
  if (!t) return;
  TAdTerminalBuffer* b = Buffer();
  if (row < t->OriginRow || row > t->OriginRow + t->VisibleRows - 1) return;
  const uint8_t la = LineAttrs()->GetAttr(row);
  // Screen columns become cells on doubled rows: columns 3 and 4 map to cell 2, and column 5 maps
  // to cell 3.
  if (!inCells && la != laNormal) {
    fromCol = (fromCol - 1) / 2 + 1;
    toCol = (toCol - 1) / 2 + 1;
  }
  int first, limit;
  if (la == laNormal) {
    first = t->OriginCol;
    limit = t->OriginCol + t->VisibleCols;
  } else {
    // On doubled rows the view's bounds are in cells too. With OriginCol 1 and VisibleCols 80,
    // limit is cell 41.
    first = (t->OriginCol - 1) / 2 + 1;
    limit = (t->OriginCol + t->VisibleCols - 1) / 2 + 1;
  }
  if (toCol < first || fromCol >= limit) return;
  fromCol = std::max(fromCol, first);
  toCol = std::min({toCol, limit, b->ColCount()});
  if (fromCol > toCol) return;
  if (!drawText) {
    PaintBackground(row, fromCol, toCol);
    return;
  }
  // The bottom half of a pair shows the text of the top half above it.
  if (la == laDblHeightBottom && LineAttrs()->GetAttr(row - 1) == laDblHeightTop) --row;
  const TColor* fore = b->GetLineForeColorPtr(row);
  const TColor* back = b->GetLineBackColorPtr(row);
  const uint8_t* attrs = b->GetLineAttrPtr(row);
  const uint8_t* sets = b->GetLineCharSetPtr(row);
  TAdVT100PaintRun* runs = nullptr;
  int start = fromCol;
  for (int col = fromCol; col <= toCol; ++col) {
    const int i = col - 1, s = start - 1;
    // A run ends at toCol, or before a cell whose colours, attributes or set differ from the run's
    // first cell. The col == toCol test comes first, so no cell past toCol is read. For example,
    // cells 1..3 red and 4..5 blue give the runs 1..3 and 4..5.
    const bool ends = col == toCol || fore[i + 1] != fore[s] || back[i + 1] != back[s] || attrs[i + 1] != attrs[s] ||
                      sets[i + 1] != sets[s];
    if (!ends) continue;
    TAdVT100PaintRun* run = paint_.AcquireRun();
    run->FromCol = start;
    run->ToCol = col;
    run->ForeColor = fore[s];
    run->BackColor = back[s];
    run->Attrs = attrs[s];
    run->CharSet = sets[s];
    // Runs are pushed at the head, so they are drawn right to left; they never overlap.
    run->Next = runs;
    runs = run;
    start = col + 1;
  }
  DrawRuns(row, runs);
}

void TAdVT100Emulator::DrawRuns(int row, TAdVT100PaintRun* runs) {
  // Every record goes back to the pool whatever the drawing does.
  struct Release {
    TPaintState& state;
    TAdVT100PaintRun*& runs;
    ~Release() {
      while (runs) {
        TAdVT100PaintRun* next = runs->Next;
        state.ReleaseRun(runs);
        runs = next;
      }
    }
  } release{paint_, runs};
  TAdCustomTerminal* t = Terminal();
  if (!t) return;
  TAdTerminalBuffer* b = Buffer();
  TCanvas* canvas = t->Canvas();
  const uint8_t la = LineAttrs()->GetAttr(row);
  const bool doubleHeight = la == laDblHeightTop || la == laDblHeightBottom;
  // The band's row is counted from the view's top, from 0.
  const RowBand band = BandOf(t, la, la == laDblHeightTop && LineAttrs()->GetAttr(row + 1) == laDblHeightBottom,
                              row - t->OriginRow);
  const RowGeometry g = GeometryOf(t, la);
  const size_t cols = static_cast<size_t>(b->ColCount());
  if (paint_.TextBuf.size() < cols + 1) paint_.TextBuf.resize(cols + 1);
  if (paint_.CharWidths.size() < cols) paint_.CharWidths.resize(cols);
  // Every glyph advances exactly one cell width (doubled on doubled rows), so each character lands
  // on its cell whatever the font's own widths.
  std::fill(paint_.CharWidths.begin(), paint_.CharWidths.begin() + static_cast<std::ptrdiff_t>(cols), g.W);
  const auto* chars = static_cast<const char*>(b->GetLineCharPtr(row));
  String fontName, glyphs;
  while (runs) {
    TAdVT100PaintRun* run = runs;
    const Colors c = RunColors(run->ForeColor, run->BackColor, run->Attrs, ScreenMode());
    const int n = run->ToCol - run->FromCol + 1;
    std::copy(chars + run->FromCol - 1, chars + run->ToCol, paint_.TextBuf.begin());
    // The run's cells FromCol..ToCol are copied out and terminated with 0.
    paint_.TextBuf[static_cast<size_t>(n)] = 0;
    canvas->Brush()->SetColor(c.Paper);
    const char* setName = run->CharSet < std::size(kCharSetNames) ? kCharSetNames[run->CharSet] : "";
    // The map splits the run into draw commands, each a font name and the glyph bytes to draw with
    // it.
    paint_.CharSetMap.GenerateDrawScript(setName, std::string_view(paint_.TextBuf.data(), static_cast<size_t>(n)));
    // The column is counted from the first shown cell and may be negative. For example, FromCol 5
    // with First 3 puts the run at 2*W + X0.
    int col = run->FromCol - g.First;
    while (paint_.CharSetMap.GetNextDrawCommand(fontName, glyphs)) {
      const int len = static_cast<int>(glyphs.size());
      const int left = col * g.W + g.X0, right = left + len * g.W;
      if (fontName == TAdCharSetMapping::kDefaultFont) {
        canvas->SetFont(t->Font());
      } else {
        // The char-set font follows the terminal's font in all but its name.
        paint_.CharSetFont.Assign(t->Font());
        paint_.CharSetFont.SetName(fontName);
        canvas->SetFont(&paint_.CharSetFont);
      }
      TFont* f = canvas->Font();
      f->SetColor(c.Text);
      f->CharSet = t->Font()->CharSet;
      // Double-height rows double the chosen font's height, for example 16 to 32.
      if (doubleHeight) f->SetHeight(2 * f->Height());
      const TRect cell{left, band.Top, right, band.Bottom};
      const AnsiString bytes(glyphs.data(), glyphs.size());
      // ETO_OPAQUE fills the cell rectangle with the paper brush. Lone halves are also clipped to
      // their own row, while their glyphs start at GlyphTop, which for a bottom half is one row
      // higher.
      canvas->ExtTextOut(left, band.GlyphTop, band.Clipped ? ETO_OPAQUE | ETO_CLIPPED : ETO_OPAQUE, &cell,
                         fontName == kPcFont ? Cp437ToUtf8(bytes) : AnsiToUtf8(bytes), paint_.CharWidths.data());
      canvas->Pen()->SetColor(c.Text);
      // The underline sits two pixels above the glyphs' bottom. On a lone top half it falls in the
      // unpainted row, and Shows skips it.
      const int underline = band.GlyphBottom - 2;
      if ((run->Attrs & Underline) && band.Shows(underline)) {
        canvas->MoveTo(left, underline);
        canvas->LineTo(right, underline);
      }
      // The strike line sits at the middle of the glyphs. For a pair with height 16 and top 48,
      // that is y 64.
      const int strike = band.GlyphTop + (band.GlyphBottom - band.GlyphTop) / 2;
      if ((run->Attrs & Strikethrough) && band.Shows(strike)) {
        canvas->MoveTo(left, strike);
        canvas->LineTo(right, strike);
      }
      // The next command starts at the cells after this one's glyphs.
      col += len;
    }
    // The list is advanced before each release, so the guard only ever sees undrawn runs.
    runs = run->Next;
    paint_.ReleaseRun(run);
  }
}

// The blink-off phase: each cell's own paper colour, so a blinking cell hides
// its text without changing colour, in the same place DrawRuns puts the cell.
void TAdVT100Emulator::PaintBackground(int row, int fromCol, int toCol) {
  TAdCustomTerminal* t = Terminal();
  if (!t) return;
  TAdTerminalBuffer* b = Buffer();
  TCanvas* canvas = t->Canvas();
  const RowGeometry g = GeometryOf(t, LineAttrs()->GetAttr(row));
  // Only this row's own height is filled, at its place in the view.
  const int h = t->CharHeight(), top = h * (row - t->OriginRow);
  const TColor* fore = b->GetLineForeColorPtr(row);
  const TColor* back = b->GetLineBackColorPtr(row);
  const uint8_t* attrs = b->GetLineAttrPtr(row);
  // This gives the paper colour DrawRuns would give the 1-based cell col.
  auto paperOf = [&](int col) { return RunColors(fore[col - 1], back[col - 1], attrs[col - 1], ScreenMode()).Paper; };
  int start = fromCol;
  TColor paper = paperOf(start);
  for (int col = fromCol; col <= toCol; ++col) {
    const TColor next = col < toCol ? paperOf(col + 1) : paper;
    // Neighbouring cells with the same paper are filled together. Papers A, A, B in columns 1..3
    // give one fill for 1..2 and one for 3.
    if (col < toCol && next == paper) continue;
    canvas->Brush()->SetColor(paper);
    // The x bounds use the same geometry as DrawRuns, so the fill covers exactly the cells' glyph
    // area.
    canvas->FillRect(TRect{(start - g.First) * g.W + g.X0, top, (col - g.First + 1) * g.W + g.X0, top + h});
    start = col + 1;
    paper = next;
  }
}
