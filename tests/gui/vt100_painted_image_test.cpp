// The VT100 emulator's cells as they come out on the terminal control's image:
// line-drawing strokes where the letters say, double-width cells twice as wide,
// and a view that follows the cursor through drained blocks and a selection over
// double-height rows showing what a full repaint of the same content shows. The
// same holds for either emulator with scrollback rows in view while output
// scrolls the buffer, and with a handler that serves messages inside a block.
#include <QImage>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "gui/support/GuiTest.h"
#include "platform/vcl/Clipbrd.h"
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

namespace {

// How a view under test is set up; by default a VT100 terminal that shows 80
// columns and 14 and a half of its 24 rows, following the cursor.
struct ViewSetup {
  bool tty = false;     // the built-in emulator instead of the VT100 one
  int halfRows = 29;    // the window's height in half rows
  bool scrollback = false;
  bool followCursor = true;
  // The emulator's OnProcessChar serves the application's messages at every line
  // feed and escape, as a component user may do from an event.
  bool servesMessages = false;
  bool lazyDisplay = true;  // off: every drained block that changed something repaints at once
};

// A terminal whose view is set up as asked; blocks go through the drain as
// received ones do.
struct TermView : TObject {
  explicit TermView(const ViewSetup& setup = {}) {
    form.SetBounds(10, 10, 760, 600);
    term->SetParent(&form);
    term->SetBlinkTime(0);  // no blink phase between a paint and its full repaint
    term->AutoCopy = false;
    // None made beside the terminal for the built-in one: the terminal would take it.
    if (!setup.tty) term->SetEmulator(vt = new TAdVT100Emulator(&form));
    term->SetScrollback(setup.scrollback);
    term->SetFollowCursor(setup.followCursor);
    term->UseLazyDisplay = setup.lazyDisplay;
    if (setup.servesMessages) emulator()->OnProcessChar = TAdOnProcessChar(this, &TermView::ServeMessages);
    term->HandleNeeded();
    w = term->CharWidth();
    h = term->CharHeight();
    // Room for the border and the vertical bar beside the columns.
    term->SetBounds(0, 0, 80 * w + 2 + kScrollBarSize + 20, setup.halfRows * h / 2 + 2);
    form.Show();
    PumpEvents();
  }
  TAdTerminalEmulator* emulator() const { return term->CurrentEmulator(); }
  void ServeMessages(TObject*, char ch, AnsiString&, TAdEmuCommandList*, TAdCharSource) {
    if (ch == '\n' || ch == '\x1b') Application->ProcessMessages();
  }
  void Drain(const std::string& s) {
    term->Input().Receive(s.size(), [&](uint8_t* p) { std::memcpy(p, s.data(), s.size()); });
    term->Perform(TM_PROCESSINPUT, csPort, 0);
  }
  // Paints as the timer's repaint and the window's paint do, then counts the
  // pixels that a repaint of the whole window changes.
  int PixelsUnlikeAFullRepaint() {
    term->RepaintStep();
    UpdateWindow(term->Handle());
    const QImage painted = platform::vcl::detail::BackingImage(term)->copy();
    InvalidateRect(term->Handle(), nullptr, FALSE);
    UpdateWindow(term->Handle());
    const QImage* full = platform::vcl::detail::BackingImage(term);
    if (painted == *full) return 0;
    int n = 0;
    for (int y = 0; y < full->height(); ++y)
      for (int x = 0; x < full->width(); ++x) n += painted.pixel(x, y) != full->pixel(x, y);
    return n;
  }
  // Every display row numbered, the cursor left at the bottom: the view shows rows 11 to 24.
  void FillRows() {
    std::string s;
    for (int r = 1; r <= 24; ++r) s += "\x1b[" + std::to_string(r) + ";1Hrow " + std::to_string(r) + " of the screen";
    Drain(s);
  }
  // "line 1" to "line n", one a line, the cursor left after the last: with 60 the
  // display shows lines 37 to 60 and scrollback row -20 holds line 16.
  void FillLines(int n) {
    std::string s;
    for (int i = 1; i <= n; ++i) s += (i > 1 ? "\r\n" : "") + std::string("line ") + std::to_string(i);
    Drain(s);
  }
  // The view's top row at the given buffer row, as the bar's thumb puts it.
  void ScrollViewTo(int row) {
    term->Perform(WM_VSCROLL, MAKELPARAM(SB_THUMBTRACK, static_cast<WORD>(static_cast<int16_t>(row - 1))), 0);
  }
  // Mouse messages at the cell's top left corner, the row as the view shows it now.
  LPARAM At(int col, int row) const {
    return MAKELPARAM(static_cast<WORD>((col - 1) * w + 1), static_cast<WORD>((row - term->OriginRow) * h + 1));
  }
  void Drag(int fromCol, int fromRow, int toCol, int toRow) {
    term->Perform(WM_LBUTTONDOWN, MK_LBUTTON, At(fromCol, fromRow));
    term->Perform(WM_MOUSEMOVE, MK_LBUTTON, At(toCol, toRow));
    term->Perform(WM_LBUTTONUP, 0, At(toCol, toRow));
  }
  int MarkedCells() const {
    TAdTerminalBuffer* b = emulator()->Buffer();
    int n = 0;
    for (int r = 1; r <= b->RowCount(); ++r)
      for (int c = 0; c < b->ColCount(); ++c) n += (b->GetLineAttrPtr(r)[c] & Selected) != 0;
    return n;
  }
  TForm form{nullptr};
  TAdTerminal* term = new TAdTerminal(&form);
  TAdVT100Emulator* vt = nullptr;
  int w = 0, h = 0;  // the cell
};

}  // namespace

TEST(Vt100View, ShowsFourteenAndAHalfRowsOfAllEightyColumns) {
  TermView f;
  EXPECT_EQ(f.term->FullCols, 80);
  EXPECT_EQ(f.term->FullRows, 14);
  EXPECT_EQ(f.term->VisibleRows, 15);
  f.FillRows();
  EXPECT_EQ(f.term->OriginRow, 11);
  EXPECT_EQ(f.PixelsUnlikeAFullRepaint(), 0);
}

TEST(Vt100View, ASelectionClearedByARegionScrollInTheBlockThatMovesTheViewLeavesNoHighlight) {
  struct Case {
    const char* what;
    std::string block;
    int origin;
  } cases[] = {
      // The view follows the cursor down to row 20, then the region scrolls under the selection.
      {"the view moved first", "\x1b[20;1H\n", 7},
      // The region scrolls while the view shows rows below the selection, then the
      // view comes back over part of it.
      {"the view away meanwhile", "\x1b[24;1H\x1b[20;1H\n\x1b[5;1H", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TermView f;
    f.FillRows();
    f.Drain("\x1b[10;20r\x1b[H");  // a scroll region, and the view back at row 1
    ASSERT_EQ(f.term->OriginRow, 1);
    f.Drag(5, 3, 40, 12);
    ASSERT_GT(f.MarkedCells(), 0);
    ASSERT_EQ(f.PixelsUnlikeAFullRepaint(), 0);
    f.Drain(c.block);
    ASSERT_EQ(f.term->OriginRow, c.origin);
    EXPECT_EQ(f.MarkedCells(), 0);
    EXPECT_FALSE(f.term->HasSelection);
    EXPECT_EQ(f.PixelsUnlikeAFullRepaint(), 0);
  }
}

TEST(Vt100View, ALineAttributeSetInTheBlockThatMovesTheViewIsShown) {
  struct Case {
    const char* what;
    std::vector<std::string> blocks;
  } cases[] = {
      {"one block", {"\x1b[8;1H\x1b[15;1H\x1b#6"}},
      {"two blocks", {"\x1b[8;1H", "\x1b[15;1H\x1b#6"}},
      {"a double-height pair", {"\x1b[8;1H\x1b[15;1H\x1b#3\x1b[16;1H\x1b#4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TermView f;
    f.FillRows();
    ASSERT_EQ(f.PixelsUnlikeAFullRepaint(), 0);
    for (const std::string& b : c.blocks) f.Drain(b);
    ASSERT_EQ(f.term->OriginRow, 8);
    EXPECT_EQ(f.PixelsUnlikeAFullRepaint(), 0);
  }
}

TEST(Vt100View, MarkingAndUnmarkingEitherRowOfADoubleHeightPairRepaintsThePair) {
  for (int row : {5, 6}) {
    SCOPED_TRACE(row);
    TermView f;
    f.Drain("\x1b[5;1H\x1b#3Double height\x1b[6;1H\x1b#4Double height\x1b[H");
    ASSERT_EQ(f.PixelsUnlikeAFullRepaint(), 0);
    f.Drag(2, row, 12, row);
    ASSERT_GT(f.MarkedCells(), 0);
    EXPECT_EQ(f.PixelsUnlikeAFullRepaint(), 0) << "marked";
    f.Drag(1, 10, 3, 10);  // a new selection elsewhere unmarks the pair's cells
    EXPECT_EQ(f.PixelsUnlikeAFullRepaint(), 0) << "unmarked";
  }
}

TEST(PaintedView, OutputThatScrollsTheBufferRepaintsTheScrollbackRowsInView) {
  struct Case {
    const char* what;
    ViewSetup setup;
    int viewRow;
    const char* topLine;  // the view's top row after two line feeds
  } cases[] = {
      {"VT100", {.scrollback = true, .followCursor = false}, -20, "line 18"},
      {"TTY", {.tty = true, .scrollback = true, .followCursor = false}, -20, "line 18"},
      // The view reaches down to the display's last row.
      {"VT100, a window taller than its rows",
       {.halfRows = 61, .scrollback = true, .followCursor = false}, -5, "line 33"},
      {"TTY, a window taller than its rows",
       {.tty = true, .halfRows = 61, .scrollback = true, .followCursor = false}, -5, "line 33"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TermView f(c.setup);
    f.FillLines(60);
    f.ScrollViewTo(c.viewRow);
    ASSERT_EQ(f.term->OriginRow, c.viewRow);
    ASSERT_EQ(f.PixelsUnlikeAFullRepaint(), 0);
    f.Drain("\n\n");
    ASSERT_EQ(f.term->OriginRow, c.viewRow);
    EXPECT_EQ(f.PixelsUnlikeAFullRepaint(), 0);
    // A drag over the top row copies what it shows.
    f.Drag(1, c.viewRow, 7, c.viewRow);
    f.term->CopyToClipboard();
    EXPECT_EQ(Clipboard()->AnsiText(), AnsiString(c.topLine) + "\r\n");
    EXPECT_EQ(f.PixelsUnlikeAFullRepaint(), 0);
  }
}

TEST(Vt100View, TheReverseScreenRepaintsTheScrollbackRowsInView) {
  TermView f({.scrollback = true, .followCursor = false});
  f.FillLines(60);
  f.ScrollViewTo(-20);
  ASSERT_EQ(f.PixelsUnlikeAFullRepaint(), 0);
  const QImage before = platform::vcl::detail::BackingImage(f.term)->copy();
  f.Drain("\x1b[?5h");
  EXPECT_EQ(f.PixelsUnlikeAFullRepaint(), 0) << "set";
  EXPECT_NE(*platform::vcl::detail::BackingImage(f.term), before);
  f.Drain("\x1b[?5l");
  EXPECT_EQ(f.PixelsUnlikeAFullRepaint(), 0) << "reset";
  EXPECT_EQ(*platform::vcl::detail::BackingImage(f.term), before);
}

TEST(PaintedView, AHandlerServingMessagesInABlockThatMovesTheViewLeavesWhatAFullRepaintShows) {
  struct Case {
    const char* what;
    bool lazyDisplay;
    const char* block;
  } cases[] = {
      // The view goes up to row 8, row 12 (shown before) becomes double width, and the
      // window paints its row when the next escape serves messages.
      {"lazy display", true, "\x1b[8;1H\x1b[12;1H\x1b#6\x1b[m"},
      // Every change repaints when the line feed serves messages.
      {"no lazy display", false, "\x1b[8;1Hchanged\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ViewSetup setup;
    setup.servesMessages = true;
    setup.lazyDisplay = c.lazyDisplay;
    TermView f(setup);
    f.FillRows();
    ASSERT_EQ(f.term->OriginRow, 11);
    ASSERT_EQ(f.PixelsUnlikeAFullRepaint(), 0);
    f.Drain(c.block);
    ASSERT_EQ(f.term->OriginRow, 8);
    EXPECT_EQ(f.PixelsUnlikeAFullRepaint(), 0);
  }
}

namespace {

// A block of random host output: text, cursor moves, scroll regions, line
// attributes, edits and renditions (and the reverse screen with screenMode), with
// selections and view scrolls between. The built-in emulator shows the escapes'
// printable bytes as text and takes the line ends.
std::string RandomBlock(std::mt19937& rng, bool screenMode) {
  auto n = [&](int below) { return static_cast<int>(rng() % static_cast<unsigned>(below)); };
  auto num = [&](int from, int to) { return std::to_string(from + n(to - from + 1)); };
  // Mostly a cursor move first, which the view may follow.
  std::string s = n(3) ? "\x1b[" + num(1, 24) + ";" + num(1, 80) + "H" : "";
  for (int pieces = 1 + n(6); pieces > 0; --pieces) {
    if (screenMode && n(8) == 0) s += n(2) ? "\x1b[?5h" : "\x1b[?5l";
    switch (n(16)) {
      case 0: s += std::string(1 + n(90), static_cast<char>('a' + n(26))); break;
      case 1: s += n(2) ? "\r\n" : "\n"; break;
      case 2:
      case 3: s += "\x1b[" + num(1, 24) + ";" + num(1, 80) + "H"; break;
      case 4: s += n(3) ? "\x1b[" + num(1, 12) + ";" + num(13, 24) + "r" : "\x1b[r"; break;
      case 5:
      case 6: s += "\x1b#" + num(3, 6); break;
      case 7: s += "\x1b[" + num(1, 4) + (n(2) ? "L" : "M"); break;
      case 8: s += "\x1b[" + num(0, 2) + (n(4) ? "K" : "J"); break;
      case 9: s += "\x1b[" + std::string(n(2) ? "7" : n(2) ? "1" : n(2) ? "4" : "") + "m"; break;
      case 10:
      case 11: s += n(3) ? "\x1b" "D" : n(2) ? "\x1b" "M" : "\x1b" "E"; break;
      case 12: s += "\x1b[" + num(1, 5) + (n(2) ? "@" : "P"); break;
      // Not the line-drawing set: its box glyphs reach a pixel past their cell, so
      // the order in which neighbouring rows were painted would show.
      case 13: s += n(2) ? "\x1b(A#" : "\x1b(B"; break;
      case 14: s += "\x1b[" + num(1, 24) + "d"; break;
      default: s += n(2) ? "\x1b[" + num(1, 10) + "A" : "\x1b[" + num(1, 10) + "B"; break;
    }
  }
  return s;
}

std::string Escaped(const std::string& s) {
  std::string out;
  for (char c : s) out += c == '\x1b' ? std::string("\\e") : c == '\r' ? "\\r" : c == '\n' ? "\\n" : std::string(1, c);
  return out;
}

}  // namespace

TEST(PaintedView, AfterEveryRandomBlockTheWindowShowsWhatAFullRepaintShows) {
  struct Config {
    const char* what;
    ViewSetup setup;
    bool screenMode;  // the blocks also set and reset the reverse screen
    unsigned seeds;   // each a stream of its own: few, the sanitizer builds run them too
  } configs[] = {
      {"VT100", {}, false, 12},
      {"VT100, the scrollback in view, the cursor not followed",
       {.scrollback = true, .followCursor = false}, true, 1},
      // Following the cursor keeps scrollback rows in view only in a window taller than the rows.
      {"VT100, a window taller than its rows, the cursor followed", {.halfRows = 61, .scrollback = true}, true, 1},
      {"VT100, a handler that serves messages, no lazy display",
       {.scrollback = true, .servesMessages = true, .lazyDisplay = false}, false, 1},
      {"TTY, the scrollback in view, the cursor not followed",
       {.tty = true, .scrollback = true, .followCursor = false}, false, 1},
      {"TTY, a window taller than its rows, the cursor followed",
       {.tty = true, .halfRows = 61, .scrollback = true}, false, 1},
      {"TTY, a handler that serves messages, no lazy display",
       {.tty = true, .scrollback = true, .servesMessages = true, .lazyDisplay = false}, false, 1},
  };
  std::vector<std::string> unlike;
  for (const Config& c : configs) {
    for (unsigned seed = 1; seed <= c.seeds; ++seed) {
      TermView f(c.setup);
      // Numbered lines in the scrollback where the view reaches it.
      if (c.setup.scrollback)
        f.FillLines(60);
      else
        f.FillRows();
      std::mt19937 rng(seed);
      for (int i = 0; i < 30; ++i) {
        const int shown = std::max(f.term->FullRows, 1);
        switch (rng() % 4) {
          case 0: {
            const int top = f.term->OriginRow + static_cast<int>(rng() % static_cast<unsigned>(shown));
            f.Drag(1 + static_cast<int>(rng() % 80), top, 1 + static_cast<int>(rng() % 80),
                   std::min(top + static_cast<int>(rng() % 6), f.term->OriginRow + shown - 1));
            break;
          }
          case 1:
            // Into the scrollback where the view may go there.
            f.ScrollViewTo(c.setup.scrollback ? static_cast<int>(rng() % 41) - 29 : 1 + static_cast<int>(rng() % 11));
            break;
          default: break;
        }
        const std::string block = RandomBlock(rng, c.screenMode);
        f.Drain(block);
        if (const int px = f.PixelsUnlikeAFullRepaint())
          unlike.push_back(std::string(c.what) + ", seed " + std::to_string(seed) + " block " + std::to_string(i) +
                           ": " + std::to_string(px) + " pixels after " + Escaped(block));
      }
    }
  }
  EXPECT_TRUE(unlike.empty()) << unlike.size() << " blocks unlike, the first: " << unlike.front();
}

