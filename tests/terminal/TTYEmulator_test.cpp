// The TTY emulator: which bytes are written and which carried out, the
// OnProcessChar hook, typed keys, and its painting as a canvas is asked to draw it.
#include <gtest/gtest.h>

#include "platform/vcl/Beep.h"
#include "terminal/ADTrmEmu.h"
#include "terminal/support/BufferText.h"
#include "terminal/support/TerminalTestSupport.h"

using buffertest::Trimmed;
using termtest::CallRecorder;

namespace {

void Feed(TAdTerminalEmulator& e, const std::string& s, TAdCharSource src = csPort) {
  e.ProcessBlock(s.data(), static_cast<int>(s.size()), src);
}

}  // namespace

// Each of the 256 byte values is fed alone from row 2, column 10. Bytes from 32 up take the cell
// and advance one column. Below 32 the cell stays blank. Backspace, tab, line feed and carriage
// return move the cursor, and exactly one other control sounds a beep.
TEST(TTYEmulator, WritesEveryByteFrom32UpAndCarriesOutOnlyFiveControls) {
  TAdTTYEmulator tty(nullptr);
  TAdTerminalBuffer& b = *tty.Buffer();
  b.tbSetColCount(300);
  const long beeps = platform::vcl::MessageBeepCount();
  for (int v = 0; v < 256; ++v) {
    // Resetting the cursor each round judges every byte from the same cell, so one byte's movement
    // never shifts the next.
    b.SetCursorPosition(2, 10);
    const char byte = static_cast<char>(v);
    tty.ProcessBlock(&byte, 1, csPort);
    // The row pointer is indexed from 0 while columns count from 1, so column 10 is row[9].
    const char* row = static_cast<const char*>(b.GetLineCharPtr(2));
    if (v >= 32) {
      // One cell, one advance.
      EXPECT_EQ(row[9], byte) << v;
      EXPECT_EQ(b.GetCursorCol(), 11) << v;
      EXPECT_EQ(b.GetCursorRow(), 2) << v;
      continue;
    }
    EXPECT_EQ(row[9], ' ') << v;
    const int col = b.GetCursorCol(), r = b.GetCursorRow();
    switch (v) {
      case 8: EXPECT_EQ(col, 9); break;
      // Tab from column 10 lands on column 17, the next stop after 9.
      case 9: EXPECT_EQ(col, 17); break;
      case 10: EXPECT_EQ(r, 3); break;
      case 13: EXPECT_EQ(col, 1); break;
      // Every other control below 32 moves nothing.
      default: EXPECT_TRUE(col == 10 && r == 2) << v;
    }
  }
  // The beep counter is global, so only the difference across this loop is compared.
  EXPECT_EQ(platform::vcl::MessageBeepCount() - beeps, 1);
}

TEST(TTYEmulator, ReceivedLineAndControlsAsOnAModem) {
  TAdTTYEmulator tty(nullptr);
  // CR LF puts "OK" at the start of row 2. ESC, ENQ and FF draw nothing. 0x7F and 0xC8 are at
  // least 32, so they are written like text.
  Feed(tty, "AT\r\nOK\x1b\x05\x0c\x7f\xc8");
  EXPECT_EQ(Trimmed(*tty.Buffer(), 1), "AT");
  EXPECT_EQ(Trimmed(*tty.Buffer(), 2), "OK\x7f\xc8");
}

// OnProcessChar handler for one byte. It records the source it was given. It may empty or change
// the replacement text, or queue commands on the list.
class Hook : public TObject {
 public:
  enum Mode { Swallow, Twice, CrFirst } mode = Swallow;
  void Handle(TObject*, char, AnsiString& replace, TAdEmuCommandList* commands, TAdCharSource source) {
    sources.push_back(source);
    if (mode == Swallow) {
      // An empty replacement writes nothing, but the queued cursor-right still runs, so "abc"
      // leaves the row blank and the cursor at 1 + 3 = 4.
      replace.clear();
      commands->Add()->Command = ecCursorRight;
    } else if (mode == Twice) {
      // Each byte is written twice: "aabbcc", cursor at 7.
      replace += replace;
    } else {
      // The CR runs before the byte is written, so each letter lands in column 1 over the last
      // one. The row ends as "c", with the cursor at 2.
      commands->Add()->Command = ecCR;
    }
  }
  std::vector<TAdCharSource> sources;
};

TEST(TTYEmulator, OnProcessCharReplacesBytesAndRunsItsCommandsFirst) {
  struct Case {
    Hook::Mode mode;
    std::string row;
    int col;
  } cases[] = {{Hook::Swallow, "", 4}, {Hook::Twice, "aabbcc", 7}, {Hook::CrFirst, "c", 2}};
  for (const auto& c : cases) {
    TAdTTYEmulator tty(nullptr);
    Hook hook;
    hook.mode = c.mode;
    tty.OnProcessChar = TAdOnProcessChar(&hook, &Hook::Handle);
    Feed(tty, "abc", csWriteChar);
    EXPECT_EQ(Trimmed(*tty.Buffer(), 1), c.row) << c.mode;
    EXPECT_EQ(tty.Buffer()->GetCursorCol(), c.col) << c.mode;
    // All three calls see the source Feed passed, not csPort.
    EXPECT_EQ(hook.sources, std::vector<TAdCharSource>(3, csWriteChar));
  }
}

TEST(TTYEmulator, TypedBackspaceGoesAsDelAndIsEchoedInHalfDuplex) {
  TAdTerminal term(nullptr);
  term.HalfDuplex = true;
  WideChar key = 8;
  // In half duplex a typed backspace is rewritten in place to DEL (127), and the DEL is also
  // written to the local screen.
  term.BuiltinEmulator()->KeyPress(key);
  EXPECT_EQ(key, 127);
  EXPECT_EQ(Trimmed(*term.BuiltinEmulator()->Buffer(), 1), "\x7f");
}

TEST(TTYEmulator, TypedCharactersGoOutInTheSystemCodePage) {
  termtest::PortOnVirtualCom com;
  TAdTerminal term(nullptr);
  term.SetComPort(com.Port.get());
  com.Port->SetOpen(true);
  // 'é' is in the code page, '€' is 0x80 there, 'ő' is not in it at all.
  for (WideChar k : {u'a', u'\u00e9', u'\u20ac', u'\u0151'}) term.BuiltinEmulator()->KeyPress(k);
  std::vector<BYTE> got;
  // The bytes may arrive over several TakeReceived calls, so they are gathered until all four are
  // in.
  ASSERT_TRUE(termtest::ServeUntil([&] {
    auto more = com.Remote->TakeReceived();
    got.insert(got.end(), more.begin(), more.end());
    return got.size() >= 4;
  }));
  EXPECT_EQ(got, (std::vector<BYTE>{'a', 0xE9, 0x80, '?'}));
  com.Port->SetOpen(false);
}

// ---------------------------------------------------------------- painting

namespace {

// A terminal without a window whose view shows cols x rows cells of 8 x 12.
struct PaintFixture {
  // Visible and full sizes are set equal, so the view shows the whole buffer. The recorder is
  // detached in the destructor body, before the members are destroyed, so the canvas never keeps a
  // pointer to a recorder that is gone.
  explicit PaintFixture(int cols = 80, int rows = 24) {
    term.SetColumns(cols);
    term.VisibleCols = term.FullCols = cols;
    term.VisibleRows = term.FullRows = rows;
    term.MeasureCell();
    SetCanvasRecorder(term.Canvas(), &rec);
    tty = term.BuiltinEmulator();
    buf = tty->Buffer();
  }
  ~PaintFixture() { SetCanvasRecorder(term.Canvas(), nullptr); }
  // Old calls are dropped first, so each Paint is judged on its own output.
  void Paint() {
    rec.Calls.clear();
    tty->LazyPaint();
  }
  TAdTerminal term{nullptr};
  CallRecorder rec;
  TAdTTYEmulator* tty;
  TAdTerminalBuffer* buf;
};

}  // namespace

TEST(TTYPainting, DrawsOneOpaqueTextCallPerRunOfEqualRenditionEachCharOneCell) {
  PaintFixture f;
  ASSERT_EQ(f.term.CharWidth(), 8);
  ASSERT_EQ(f.term.CharHeight(), 12);
  f.tty->LazyPaint();  // the first paint takes the terminal's colours
  f.buf->SetCursorPosition(3, 5);
  f.buf->WriteString("ab");
  f.buf->SetCharAttrs(Underline);
  f.buf->WriteString("cd");
  f.buf->SetCharAttrs(Strikethrough);
  f.buf->WriteString("e");
  f.Paint();
  auto texts = f.rec.Texts();
  ASSERT_EQ(texts.size(), 3u);
  // Newest run first: the rightmost.
  EXPECT_EQ(texts[0].Text, "e");
  EXPECT_EQ(texts[1].Text, "cd");
  EXPECT_EQ(texts[2].Text, "ab");
  EXPECT_EQ(texts[2].X, 32);
  EXPECT_EQ(texts[2].Y, 24);
  EXPECT_EQ(texts[2].Options, ETO_OPAQUE);
  EXPECT_EQ(texts[2].Rect, (TRect{32, 24, 48, 36}));
  EXPECT_EQ(texts[2].Dx, (std::vector<int>{8, 8}));
  EXPECT_EQ(texts[2].FontColor, clSilver);
  EXPECT_EQ(texts[2].BrushColor, clBlack);
  std::vector<std::pair<TPoint, TPoint>> lines;
  for (const auto& c : f.rec.Calls)
    if (c.What == termtest::RecordedCall::Line) lines.push_back({c.From, c.To});
  // The strike-through of "e" at mid-cell, the underline of "cd" two pixels up.
  EXPECT_EQ(lines, (std::vector<std::pair<TPoint, TPoint>>{{{64, 30}, {72, 30}}, {{48, 34}, {64, 34}}}));
}

TEST(TTYPainting, RenditionColours) {
  struct Case {
    uint8_t attrs;
    TColor text, back;
  } cases[] = {
      {0, clSilver, clBlack},
      {Reverse, clBlack, clSilver},
      {Reverse | Selected, clSilver, clBlack},  // Reverse xor Selected
      {Selected, clBlack, clSilver},
      {Invisible, clBlack, clBlack},
      {Bold, clWhite, clBlack},                  // $C0C0C0 brightened, capped at $FF
      {Bold | Reverse, clBlack, clWhite},
  };
  // A fresh fixture per case keeps attributes and recorded calls from carrying over. One written
  // cell gives exactly one text call.
  for (const auto& c : cases) {
    PaintFixture f;
    f.tty->LazyPaint();
    f.buf->SetCharAttrs(c.attrs);
    f.buf->WriteChar('x');
    f.Paint();
    auto texts = f.rec.Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].FontColor, c.text) << int(c.attrs);
    EXPECT_EQ(texts[0].BrushColor, c.back) << int(c.attrs);
  }
}

// 300 columns give one call of 300 characters with 300 advances of 8, so the rectangle ends at 300
// * 8 = 2400. The row is not split at 255.
TEST(TTYPainting, ARowWiderThan255ColumnsIsPaintedWhole) {
  PaintFixture f(300, 24);
  f.tty->LazyPaint();
  f.buf->WriteString(std::string(300, 'w'));
  f.Paint();
  auto texts = f.rec.Texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].Text, std::string(300, 'w'));
  EXPECT_EQ(texts[0].Dx, std::vector<int>(300, 8));
  EXPECT_EQ(texts[0].Rect.Right, 2400);
}

TEST(TTYPainting, AColourChangeRepaintsEveryDisplayRowInTheNewBackground) {
  PaintFixture f(80, 24);
  f.tty->LazyPaint();
  f.buf->WriteChar('x');
  // The colour change marks all 24 rows, and each is redrawn at its full 80 columns.
  f.term.SetColor(clNavy);
  f.Paint();
  auto texts = f.rec.Texts();
  ASSERT_EQ(texts.size(), 24u);
  for (const auto& t : texts) {
    EXPECT_EQ(t.BrushColor, clNavy);
    EXPECT_EQ(t.Text.size(), 80u);
  }
  f.Paint();  // the rectangles went with the whole repaint
  EXPECT_TRUE(f.rec.Texts().empty());
}
