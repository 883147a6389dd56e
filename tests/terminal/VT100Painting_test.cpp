// The VT100 emulator's painting as a canvas is asked to draw it: char-set fonts
// and glyphs, double-width and double-height rows, the reverse screen, and the
// blink runs with their two phases.
#include <gtest/gtest.h>

#include <array>

#include "terminal/ADTrmEmu.h"
#include "terminal/support/TerminalTestSupport.h"

using termtest::CallRecorder;
using termtest::RecordedCall;

namespace {

// A VT100 emulator on a terminal without a window whose view shows cols x rows
// cells of 8 x 12.
struct Vt100Paint {
  explicit Vt100Paint(int cols = 80, int rows = 24) {
    vt.SetTerminal(&term);
    term.SetColumns(cols);
    term.VisibleCols = term.FullCols = cols;
    term.VisibleRows = term.FullRows = rows;
    term.MeasureCell();
    buf = vt.Buffer();
    vt.LazyPaint();
    SetCanvasRecorder(term.Canvas(), &rec);
  }
  ~Vt100Paint() {
    SetCanvasRecorder(term.Canvas(), nullptr);
    vt.SetTerminal(nullptr);
  }
  void Feed(const std::string& s) { vt.ProcessBlock(s.data(), static_cast<int>(s.size()), csPort); }
  std::vector<TCanvasTextCall> Lazy() {
    rec.Calls.clear();
    vt.LazyPaint();
    return rec.Texts();
  }
  // The text call that starts at the top left corner.
  TCanvasTextCall First() const {
    for (const auto& t : rec.Texts())
      if (t.X == 0 && t.Y == 0) return t;
    ADD_FAILURE() << "nothing drawn at the top left";
    return {};
  }
  std::vector<RecordedCall> Fills() const {
    std::vector<RecordedCall> fills;
    for (const auto& c : rec.Calls)
      if (c.What == RecordedCall::Fill) fills.push_back(c);
    return fills;
  }
  std::vector<std::array<int, 3>> Blinks() const {
    std::vector<std::array<int, 3>> runs;
    for (auto* r = vt.BlinkRuns(); r; r = r->Next) runs.push_back({r->Row, r->FromCol, r->ToCol});
    return runs;
  }
  TAdTerminal term{nullptr};
  TAdVT100Emulator vt{nullptr};
  CallRecorder rec;
  TAdTerminalBuffer* buf;
};

}  // namespace

TEST(VT100Painting, CharacterSetsDrawThroughTheMapInTheirFonts) {
  struct Case {
    std::string bytes;
    std::vector<std::pair<String, String>> pieces;  // font, UTF-8 text
  } cases[] = {
      // G0 line drawing: corners and horizontals from the PC character set.
      {"\x1b(0lqqk", {{"Terminal", "\u250C\u2500\u2500\u2510"}}},
      {"\x1b(0jklmnx", {{"Terminal", "\u2518\u2510\u250C\u2514\u253C\u2502"}}},
      // G1 through SO, with a US ASCII piece after SI.
      {"\x1b)0\x0eqx\x0f" "ab", {{"<Default>", "ab"}, {"Terminal", "\u2500\u2502"}}},
      // The UK set: '#' is the pound sign of the terminal's own font.
      {"\x1b(A#1", {{"<Default>", "\u00A31"}}},
      {"\x1b(B#1", {{"<Default>", "#1"}}},
  };
  for (const auto& c : cases) {
    Vt100Paint f;
    f.term.Font()->SetName("Courier New");
    f.Feed(c.bytes);
    auto texts = f.Lazy();
    std::vector<std::pair<String, String>> got;
    for (const auto& t : texts) got.push_back({t.FontName == "Courier New" ? "<Default>" : t.FontName, t.Text});
    EXPECT_EQ(got, c.pieces) << c.bytes;
    // The terminal's own font keeps its name.
    EXPECT_EQ(f.term.Font()->Name(), "Courier New");
  }
}

TEST(VT100Painting, DoubleWidthRowShowsHalfTheCellsEachTwoColumnsWide) {
  Vt100Paint f;
  f.Feed("\x1b[3;1H\x1b#6" "ab\x1b[3;40HZ\x1b[4;1Hcd");
  f.vt.RefreshAll = true;
  auto texts = f.Lazy();
  const TCanvasTextCall* row3 = nullptr;
  const TCanvasTextCall* row4 = nullptr;
  for (const auto& t : texts) {
    if (t.Y == 24) row3 = &t;
    if (t.Y == 36) row4 = &t;
  }
  ASSERT_TRUE(row3 && row4);
  // Cells 1..40 at 16 pixels.
  EXPECT_EQ(row3->Rect, (TRect{0, 24, 40 * 16, 36}));
  EXPECT_EQ(row3->Dx, std::vector<int>(40, 16));
  EXPECT_EQ(row3->Text.substr(0, 2), "ab");
  EXPECT_EQ(row3->Text[39], 'Z');
  // A single-width row after it is back to 8-pixel cells.
  EXPECT_EQ(row4->Rect, (TRect{0, 36, 80 * 8, 48}));
  EXPECT_EQ(row4->Dx.front(), 8);
}

TEST(VT100Painting, LazyRepaintOfADoubleWidthRowRepaintsTheChangedCell) {
  Vt100Paint f;
  f.Feed("\x1b[3;1H\x1b#6");
  f.Lazy();
  f.Feed("\x1b[3;40HZ");
  auto texts = f.Lazy();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].Text, "Z");
  EXPECT_EQ(texts[0].Rect, (TRect{39 * 16, 24, 40 * 16, 36}));
}

TEST(VT100Painting, WindowColumnsOfADoubleWidthRowAreScreenColumns) {
  // Screen column 79 is cell 40; an even first column starts mid-cell.
  Vt100Paint f;
  f.Feed("\x1b[3;1H\x1b#6\x1b[3;40HZ");
  f.Lazy();
  f.rec.Calls.clear();
  f.vt.PaintRow(3, 79, 79, true, false);
  auto texts = f.rec.Texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].Text, "Z");
  EXPECT_EQ(texts[0].X, 39 * 16);
  f.term.OriginCol = 2;
  f.rec.Calls.clear();
  f.vt.PaintRow(3, 79, 79, true, false);
  texts = f.rec.Texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].X, 39 * 16 - 8);
}

TEST(VT100Painting, DoubleHeightPairDrawsTheTopRowsTextAcrossBothRowsAtTwiceTheSize) {
  Vt100Paint f;
  const int fontHeight = f.term.Font()->Height();
  f.Feed("\x1b[5;1H\x1b#3" "Hi\x1b[6;1H\x1b#4" "xx");
  for (int row : {5, 6}) {
    f.rec.Calls.clear();
    f.vt.PaintRow(row, 1, 4, true, false);
    auto texts = f.rec.Texts();
    ASSERT_EQ(texts.size(), 1u) << row;
    EXPECT_EQ(texts[0].Text, "Hi") << row;
    EXPECT_EQ(texts[0].Rect, (TRect{0, 48, 32, 72})) << row;
    EXPECT_EQ(f.term.Canvas()->Font()->Height(), 2 * fontHeight) << row;
  }
  EXPECT_EQ(f.term.Font()->Height(), fontHeight);
}

TEST(VT100Painting, DoubleHeightHalvesWithoutTheirPartnerShowTheirOwnTextWithinTheirRow) {
  struct Case {
    const char* what;
    std::string bytes;
    int row;                 // painted alone
    String text;             // what it shows from its first cell
    int glyphTop;            // where the double-size glyphs start
    TRect band;              // the only area painted
    bool clipped;
    std::vector<int> lines;  // heights of the underline and the strikethrough
  } cases[] = {
      // Under an ordinary row: its own lower halves, after new text too.
      {"lone bottom half", "\x1b[4;1Habove\x1b[5;1H\x1b#4old\x1b[2K\x1b[5;1Hown", 5, "own", 36, {0, 48, 640, 60},
       true, {58, 48}},
      // Over an ordinary row: its own upper halves, nothing over the row below.
      {"lone top half", "\x1b[5;1H\x1b#3top\x1b[6;1Hbelow", 5, "top", 48, {0, 48, 640, 60}, true, {}},
      // DL on a pair's top row leaves the bottom half alone under an ordinary row.
      {"DL on a pair's top row", "\x1b[4;1Habove\x1b[5;1H\x1b#3Hi\x1b[6;1H\x1b#4Lo\x1b[5;1H\x1b[M", 5, "Lo", 36,
       {0, 48, 640, 60}, true, {58, 48}},
      // A pair: the top half's text across both rows, whichever is painted.
      {"pair, top row", "\x1b[5;1H\x1b#3Hi\x1b[6;1H\x1b#4Lo", 5, "Hi", 48, {0, 48, 640, 72}, false, {70, 60}},
      {"pair, bottom row", "\x1b[5;1H\x1b#3Hi\x1b[6;1H\x1b#4Lo", 6, "Hi", 48, {0, 48, 640, 72}, false, {70, 60}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Vt100Paint f;
    const int fontHeight = f.term.Font()->Height();
    f.Feed(c.bytes);
    for (int r = 4; r <= 6; ++r)
      for (int col = 0; col < 80; ++col) f.buf->GetLineAttrPtr(r)[col] |= Underline | Strikethrough;
    f.rec.Calls.clear();
    f.vt.PaintRow(c.row, 1, 80, true, false);
    auto texts = f.rec.Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].Text.substr(0, c.text.size()), c.text);
    EXPECT_EQ(texts[0].Y, c.glyphTop);
    EXPECT_EQ(texts[0].Rect, c.band);
    EXPECT_EQ((texts[0].Options & ETO_CLIPPED) != 0, c.clipped);
    EXPECT_EQ(f.term.Canvas()->Font()->Height(), 2 * fontHeight);
    std::vector<int> lines;
    for (const auto& call : f.rec.Calls)
      if (call.What == RecordedCall::Line) lines.push_back(call.From.Y);
    EXPECT_EQ(lines, c.lines);
  }
  // The oldest row has no row above: a bottom half there is alone too.
  Vt100Paint f;
  TAdTerminalBuffer& b = *f.buf;
  const int oldest = b.RowCount() - b.SVRowCount() + 1;
  f.vt.LineAttrs()->SetAttr(oldest, laDblHeightBottom);
  static_cast<char*>(b.GetLineCharPtr(oldest))[0] = 'z';
  f.term.OriginRow = oldest;
  f.rec.Calls.clear();
  f.vt.PaintRow(oldest, 1, 80, true, false);
  auto texts = f.rec.Texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].Text[0], 'z');
  EXPECT_EQ(texts[0].Y, -12);
  EXPECT_EQ(texts[0].Rect, (TRect{0, 0, 640, 12}));
  EXPECT_NE(texts[0].Options & ETO_CLIPPED, 0u);
}

TEST(VT100Painting, RenditionColoursWithAndWithoutTheReverseScreen) {
  Vt100Paint probe;
  const TColor fg = probe.buf->ForeColor(), bg = probe.buf->BackColor();
  struct Case {
    const char* sgr;
    bool reverseScreen;
    TColor text, paper;
  } cases[] = {
      {"0", false, fg, bg},
      {"7", false, bg, fg},
      {"0", true, bg, fg},
      {"7", true, fg, bg},
      {"8", false, bg, bg},
  };
  for (const auto& c : cases) {
    Vt100Paint f;
    if (c.reverseScreen) f.Feed("\x1b[?5h");
    f.Feed(std::string("\x1b[") + c.sgr + "mx");
    f.Lazy();
    EXPECT_EQ(f.First().FontColor, c.text) << c.sgr << c.reverseScreen;
    EXPECT_EQ(f.First().BrushColor, c.paper) << c.sgr << c.reverseScreen;
  }
  // The reverse screen repaints every display row; a selected cell swaps once more.
  Vt100Paint f;
  f.Feed("x\x1b[?5h");
  f.buf->GetLineAttrPtr(1)[0] |= Selected;
  auto texts = f.Lazy();
  EXPECT_EQ(texts.size(), 25u);  // row 1 has two runs
  EXPECT_EQ(f.First().FontColor, fg);
  // Bold brightens the foreground in the role it plays.
  Vt100Paint bold;
  bold.buf->SetForeColor(RGB(0, 0, 0x80));
  bold.Feed("\x1b[1mx");
  texts = bold.Lazy();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].FontColor, RGB(0x80, 0x80, 0xFF));
}

TEST(VT100Painting, UnderlineAndStrikethroughOfInvisibleTextInThePaperColour) {
  Vt100Paint f;
  f.Feed("\x1b[8;4mab");
  f.buf->GetLineAttrPtr(1)[1] |= Strikethrough;
  f.Lazy();
  std::vector<std::pair<TPoint, TPoint>> lines;
  for (const auto& c : f.rec.Calls)
    if (c.What == RecordedCall::Line) {
      lines.push_back({c.From, c.To});
      EXPECT_EQ(c.Color, f.buf->BackColor());
    }
  EXPECT_EQ(lines, (std::vector<std::pair<TPoint, TPoint>>{{{8, 10}, {16, 10}}, {{8, 6}, {16, 6}}, {{0, 10}, {8, 10}}}));
}

TEST(VT100Painting, ARowOf200CellsIsDrawnInOneCall) {
  Vt100Paint f(200, 24);
  f.Feed(std::string(200, 'w'));
  auto texts = f.Lazy();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back().Text, std::string(200, 'w'));
  EXPECT_EQ(texts.back().Dx, std::vector<int>(200, 8));
}

TEST(VT100Painting, BlinkRunsAreTheBlinkingStretchesOfTheShownRows) {
  Vt100Paint f;
  f.Feed("a\x1b[5mbc\x1b[0md\x1b[5me");
  f.Feed("\x1b[2;78H\x1b[5mxyzw");  // to the end of row 2 and on at the start of row 3
  EXPECT_EQ(f.Blinks(), (std::vector<std::array<int, 3>>{{3, 1, 1}, {2, 78, 80}, {1, 5, 5}, {1, 2, 3}}));
  EXPECT_TRUE(f.vt.HasBlinkingText());
  // Nothing changed: the runs stay as they are.
  f.Lazy();
  f.Feed("");
  EXPECT_EQ(f.Blinks().size(), 4u);
  f.Feed("\x1b[0m\x1b[2J");
  EXPECT_FALSE(f.vt.HasBlinkingText());
}

TEST(VT100Painting, BlinkRunsCoverOnlyTheRowsTheBufferHolds) {
  // A view of ten rows scrolled down to the last of 24.
  Vt100Paint f(80, 10);
  f.term.OriginRow = 15;
  f.Feed("\x1b[24;1H\x1b[5mz");
  EXPECT_EQ(f.Blinks(), (std::vector<std::array<int, 3>>{{24, 1, 1}}));
  // Scrolled into the scrollback, rows above the top display row count too.
  f.buf->GetLineAttrPtr(-2)[4] |= Blink;
  f.term.OriginRow = -2;
  f.Feed("\x1b[1;1Hq");
  EXPECT_EQ(f.Blinks(), (std::vector<std::array<int, 3>>{{1, 1, 1}, {-2, 5, 5}}));
}

TEST(VT100Painting, ABlinkingCellThatAViewScrollBringsInBlinksWithoutNewData) {
  // A view of ten rows at the top; the blinking cell is out of sight below.
  Vt100Paint f(80, 10);
  f.Feed("\x1b[20;3H\x1b[5mx\x1b[0m\x1b[H");
  ASSERT_EQ(f.term.OriginRow, 1);
  EXPECT_TRUE(f.vt.HasBlinkingText());
  f.term.OriginRow = 15;
  f.rec.Calls.clear();
  f.vt.BlinkPaint(false);
  auto fills = f.Fills();
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_EQ(fills[0].Rect, (TRect{16, 5 * 12, 24, 6 * 12}));
}

TEST(VT100Painting, BlinkOffHidesTheTextInTheCellsOwnPaperColour) {
  Vt100Paint probe;
  const TColor fg = probe.buf->ForeColor(), bg = probe.buf->BackColor();
  struct Case {
    std::string bytes;
    uint8_t extra;
    TColor paper;
  } cases[] = {
      {"\x1b[5mx", 0, bg},
      {"\x1b[5;7mx", 0, fg},
      {"\x1b[5mx", Selected, fg},
      {"\x1b[?5h\x1b[5mx", 0, fg},
      {"\x1b[?5h\x1b[5;7mx", 0, bg},
  };
  for (const auto& c : cases) {
    Vt100Paint f;
    f.Feed("\x1b[2;3H" + c.bytes);
    f.buf->GetLineAttrPtr(2)[2] |= c.extra;
    f.Lazy();
    f.rec.Calls.clear();
    f.vt.BlinkPaint(false);
    EXPECT_TRUE(f.rec.Texts().empty());
    auto fills = f.Fills();
    ASSERT_EQ(fills.size(), 1u) << c.bytes;
    EXPECT_EQ(fills[0].Rect, (TRect{16, 12, 24, 24})) << c.bytes;
    EXPECT_EQ(fills[0].Color, c.paper) << c.bytes << int(c.extra);
    f.rec.Calls.clear();
    f.vt.BlinkPaint(true);
    auto texts = f.rec.Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].Text, "x");
    EXPECT_EQ(texts[0].BrushColor, c.paper);
  }
  // On a double-width row seen from an even column the blank lands where the cell is drawn.
  Vt100Paint f;
  f.Feed("\x1b[2;1H\x1b#6\x1b[2;3H\x1b[5mx");
  f.term.OriginCol = 2;
  f.rec.Calls.clear();
  f.vt.BlinkPaint(false);
  auto fills = f.Fills();
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_EQ(fills[0].Rect, (TRect{2 * 16 - 8, 12, 3 * 16 - 8, 24}));
}
