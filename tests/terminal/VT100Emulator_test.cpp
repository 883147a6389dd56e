// The VT100 emulator fed as byte streams and checked on the buffer's cells,
// attributes and cursor; its replies and key sequences as the remote end of a
// virtual port receives them.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/vcl/Dialogs.h"
#include "platform/vcl/WindowCalls.h"
#include "port/EAPDException.h"
#include "terminal/ADTrmEmu.h"
#include "terminal/support/BufferText.h"
#include "terminal/support/TerminalTestSupport.h"

using buffertest::Trimmed;

namespace {

void Feed(TAdTerminalEmulator& e, const std::string& s) { e.ProcessBlock(s.data(), static_cast<int>(s.size()), csPort); }

struct Cursor {
  int row, col;
  bool operator==(const Cursor&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Cursor& c) { return os << c.row << "," << c.col; }
Cursor At(const TAdTerminalBuffer& b) { return {b.GetCursorRow(), b.GetCursorCol()}; }

// An emulator bound to a terminal on an open virtual port, and what the port's
// remote end has received.
struct Wired {
  Wired() {
    com.Port->SetOpen(true);
    term.SetComPort(com.Port.get());
    vt.SetTerminal(&term);
  }
  ~Wired() {
    vt.SetTerminal(nullptr);
    com.Port->SetOpen(false);
  }
  // Everything received until it holds at least n bytes, then what follows shortly.
  std::string Received(size_t n) {
    termtest::ServeUntil([&] {
      for (BYTE c : com.Remote->TakeReceived()) got += static_cast<char>(c);
      return got.size() >= n;
    });
    termtest::ServeUntil([] { return false; }, 20);
    for (BYTE c : com.Remote->TakeReceived()) got += static_cast<char>(c);
    std::string all;
    all.swap(got);
    return all;
  }
  termtest::PortOnVirtualCom com;
  TAdTerminal term{nullptr};
  TAdVT100Emulator vt{nullptr};
  std::string got;
};

}  // namespace

TEST(VT100Emulator, CursorMovesErasesInsertsAndDeletes) {
  struct Case {
    const char* name;
    std::string stream;
    int row;
    std::string text;
    Cursor cursor;
  } cases[] = {
      {"CUP then text", "\x1b[3;5Hab", 3, "    ab", {3, 7}},
      {"HVP is CUP", "\x1b[2;3fx", 2, "  x", {2, 4}},
      {"CUU stops at the top", "\x1b[5;1H\x1b[9Ax", 1, "x", {1, 2}},
      {"CUD and CUF", "\x1b[2B\x1b[3Cx", 3, "   x", {3, 5}},
      {"CUB 0 counts as 1", "abc\x1b[0Dx", 1, "abx", {1, 4}},
      {"EL 0", "abcdef\x1b[1;3H\x1b[K", 1, "ab", {1, 3}},
      {"EL 1", "abcdef\x1b[1;3H\x1b[1K", 1, "   def", {1, 3}},
      {"EL 2", "abcdef\x1b[2K", 1, "", {1, 7}},
      {"ICH", "abcdef\x1b[1;2H\x1b[2@", 1, "a  bcdef", {1, 2}},
      {"DCH", "abcdef\x1b[1;2H\x1b[2P", 1, "adef", {1, 2}},
      {"ECH", "abcdef\x1b[1;2H\x1b[3X", 1, "a   ef", {1, 2}},
      {"IL pushes the row down", "abc\x1b[1;1H\x1b[L", 2, "abc", {1, 1}},
      {"DL pulls the row up", "\x1b[2;1Habc\x1b[1;1H\x1b[M", 1, "abc", {1, 1}},
      {"ED 0 from the cursor", "\x1b[2;1Habc\x1b[1;1H\x1b[J", 2, "", {1, 1}},
      {"ED 1 to the cursor", "\x1b[2;1Habc\x1b[3;1H\x1b[1J", 2, "", {3, 1}},
      {"BS, CR and LF", "ab\bx\r\ny", 2, "y", {2, 2}},
      {"NEL", "ab\x1b" "Ec", 2, "c", {2, 2}},
      {"IND keeps the column", "ab\x1b" "Dc", 2, "  c", {2, 4}},
      {"RI at the top adds a row", "ab\x1bM", 2, "ab", {1, 3}},
      {"DECSC and DECRC", "\x1b[4;6H\x1b" "7\x1b[1;1H\x1b" "8x", 4, "     x", {4, 7}},
      {"DECALN fills with E", "\x1b#8", 24, std::string(80, 'E'), {1, 1}},
      {"VT52 cursor address", "\x1b[?2l\x1bY\"%x", 3, "     x", {3, 7}},
  };
  for (const auto& c : cases) {
    TAdVT100Emulator vt(nullptr);
    Feed(vt, c.stream);
    EXPECT_EQ(Trimmed(*vt.Buffer(), c.row), c.text) << c.name;
    EXPECT_EQ(At(*vt.Buffer()), c.cursor) << c.name;
  }
}

TEST(VT100Emulator, ScrollRegionWithOriginMode) {
  TAdVT100Emulator vt(nullptr);
  TAdTerminalBuffer& b = *vt.Buffer();
  // Rows 5 to 10; in origin mode row 1 is the region's top and the cursor stays inside.
  Feed(vt, "\x1b[5;10r\x1b[?6h\x1b[1;1Htop\x1b[6;1Hlow");
  EXPECT_TRUE(vt.OriginMode());
  EXPECT_EQ(Trimmed(b, 5), "top");
  EXPECT_EQ(Trimmed(b, 10), "low");
  // A line feed at the region's bottom scrolls only the region.
  Feed(vt, "\n");
  EXPECT_EQ(Trimmed(b, 4), "");
  EXPECT_EQ(Trimmed(b, 9), "low");
  EXPECT_EQ(Trimmed(b, 0), "");
  // DSR-style cursor rows are relative to the region; resetting origin mode makes them absolute.
  EXPECT_EQ(b.GetCursorRow(), 6);
  Feed(vt, "\x1b[?6l");
  EXPECT_TRUE(b.UseAbsAddress);
  EXPECT_EQ(b.GetCursorRow(), 10);
  // DECSTBM without arguments gives the whole screen back.
  Feed(vt, "\x1b[r");
  EXPECT_FALSE(b.UseScrollRegion());
}

TEST(VT100Emulator, TabStopsSetAndCleared) {
  TAdVT100Emulator vt(nullptr);
  TAdTerminalBuffer& b = *vt.Buffer();
  Feed(vt, "\tx");
  EXPECT_EQ(At(b), (Cursor{1, 10}));
  Feed(vt, "\x1b[1;5H\x1bH\r\t");  // HTS at column 5
  EXPECT_EQ(b.GetCursorCol(), 5);
  Feed(vt, "\x1b[g\r\t");  // TBC 0 at column 5
  EXPECT_EQ(b.GetCursorCol(), 9);
  Feed(vt, "\x1b[3g\r\t");  // all cleared: to the last column
  EXPECT_EQ(b.GetCursorCol(), 80);
}

TEST(VT100Emulator, RenditionsAndColours) {
  TAdVT100Emulator vt(nullptr);
  TAdTerminalBuffer& b = *vt.Buffer();
  Feed(vt, "\x1b[1;31mA\x1b[4;5;7;8;42mB\x1b[22;24;25;27;28mC\x1b[3mD\x1b[mE");
  const uint8_t* attrs = b.GetLineAttrPtr(1);
  const TColor* fore = b.GetLineForeColorPtr(1);
  const TColor* back = b.GetLineBackColorPtr(1);
  EXPECT_EQ(attrs[0], Bold);
  EXPECT_EQ(fore[0], 0x000080u);
  EXPECT_EQ(attrs[1], Bold | Underline | Blink | Reverse | Invisible);
  EXPECT_EQ(back[1], 0x008000u);
  EXPECT_EQ(attrs[2], 0);
  EXPECT_EQ(fore[2], 0x000080u);
  EXPECT_EQ(attrs[3], 0);  // SGR 3 changes nothing
  EXPECT_EQ(fore[3], 0x000080u);
  EXPECT_EQ(attrs[4], 0);  // the empty SGR is SGR 0
  EXPECT_EQ(fore[4], b.DefForeColor());
  EXPECT_EQ(back[4], b.DefBackColor());
}

TEST(VT100Emulator, G0AndG1CharacterSets) {
  TAdVT100Emulator vt(nullptr);
  TAdTerminalBuffer& b = *vt.Buffer();
  // Line drawing as G1 while shifted in waits for SO; UK as G0 takes effect at once.
  Feed(vt, "\x1b)0a\x0e" "b\x0f" "c\x1b(Ad");
  const uint8_t* sets = b.GetLineCharSetPtr(1);
  EXPECT_EQ(sets[0], TAdVT100Emulator::csUSASCII);
  EXPECT_EQ(sets[1], TAdVT100Emulator::csLineDraw);
  EXPECT_EQ(sets[2], TAdVT100Emulator::csUSASCII);
  EXPECT_EQ(sets[3], TAdVT100Emulator::csUK);
  // Designating G1 while shifted out switches at once; an unknown set code changes nothing.
  Feed(vt, "\x0e\x1b)Be\x1b)9f");
  EXPECT_EQ(sets[4], TAdVT100Emulator::csUSASCII);
  EXPECT_EQ(sets[5], TAdVT100Emulator::csUSASCII);
  EXPECT_TRUE(vt.ShiftedOut());
  // In VT52 mode SO is line drawing whatever G1 holds, SI US ASCII whatever G0 holds.
  Feed(vt, "\x1b[?2l\x1b" "Fg\x1bGh");
  EXPECT_FALSE(vt.ANSIMode());
  EXPECT_EQ(sets[6], TAdVT100Emulator::csLineDraw);
  EXPECT_EQ(sets[7], TAdVT100Emulator::csUSASCII);
  EXPECT_EQ(vt.G0(), TAdVT100Emulator::csUK);
}

TEST(VT100Emulator, HighBytesAsLineDrawingOrAsTheyAre) {
  TAdVT100Emulator vt(nullptr);
  TAdTerminalBuffer& b = *vt.Buffer();
  Feed(vt, "\x1b(A\xc4\xaf\xb3\xda\xd9x");
  EXPECT_EQ(Trimmed(b, 1), "qxljx");  // 175 is dropped
  const uint8_t* sets = b.GetLineCharSetPtr(1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(sets[i], TAdVT100Emulator::csLineDraw) << i;
  EXPECT_EQ(sets[4], TAdVT100Emulator::csUK);  // the current set is back
  vt.DisplayUpperASCII = true;
  Feed(vt, "\r\n\xc4\xaf");
  EXPECT_EQ(Trimmed(b, 2), "\xc4\xaf");
}

TEST(VT100Emulator, OnProcessCharCanDropOrDoubleBytes) {
  struct Hook : TObject {
    void Handle(TObject*, char ch, AnsiString& replace, TAdEmuCommandList*, TAdCharSource) {
      if (ch == 'x') replace.clear();
      if (ch == 'y') replace = "\x1b[";
    }
  } hook;
  TAdVT100Emulator vt(nullptr);
  vt.OnProcessChar = TAdOnProcessChar(&hook, &Hook::Handle);
  // "y" becomes CSI, so "y2Cz" moves two columns before z.
  Feed(vt, "axby2Cz");
  EXPECT_EQ(Trimmed(*vt.Buffer(), 1), "ab  z");
}

TEST(VT100Emulator, LineAttributesFollowTheirRowsIntoTheScrollback) {
  TAdVT100Emulator vt(nullptr);
  TAdLineAttrArray& la = *vt.LineAttrs();
  EXPECT_EQ(la.Count(), vt.Buffer()->SVRowCount());
  Feed(vt, "\x1b[3;1H\x1b#6\x1b[4;1H\x1b#3\x1b[5;1H\x1b#4\x1b[5;1H\x1b#5");
  EXPECT_EQ(la.GetAttr(3), laDblWidth);
  EXPECT_EQ(la.GetAttr(4), laDblHeightTop);
  EXPECT_EQ(la.GetAttr(5), laNormal);  // DECSWL undid DECDHL bottom
  // Two rows scroll off the top: row 3 becomes row 1.
  Feed(vt, "\x1b[24;1H\n\n");
  EXPECT_EQ(la.GetAttr(1), laDblWidth);
  EXPECT_EQ(la.GetAttr(2), laDblHeightTop);
  EXPECT_EQ(la.GetAttr(24), laNormal);
  // Erasing the screen moves the display into the scrollback, attributes with it.
  Feed(vt, "\x1b[2J");
  EXPECT_EQ(la.GetAttr(1 - 24), laDblWidth);
  EXPECT_EQ(la.GetAttr(1), laNormal);
  // Outside the array: 0 and nothing stored.
  la.SetAttr(500, laDblWidth);
  EXPECT_EQ(la.GetAttr(500), 0);
  EXPECT_EQ(la.GetAttr(-1000), 0);
  // A new scrollback size keeps the last entries bottom-aligned.
  Feed(vt, "\x1b[24;1H\x1b#6");
  vt.Buffer()->tbSetSVRowCount(50);
  EXPECT_EQ(la.GetAttr(24), laDblWidth);
  EXPECT_EQ(la.Count(), 50);
}

TEST(VT100Emulator, LineAttributesMoveWithTheirTextWhenIlOrDlRunsBelowTheScrollRegion) {
  struct Case {
    const char* op;
    int row;  // where row 12 goes
  } cases[] = {{"\x1b[L", 13}, {"\x1b[M", 11}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op + 1);
    TAdVT100Emulator vt(nullptr);
    Feed(vt, "\x1b[12;1H\x1b#6wide\x1b[5;10r\x1b[20;1H");
    Feed(vt, c.op);
    EXPECT_EQ(Trimmed(*vt.Buffer(), c.row), "wide");
    EXPECT_EQ(vt.LineAttrs()->GetAttr(c.row), laDblWidth);
    EXPECT_EQ(vt.LineAttrs()->GetAttr(12), laNormal);
  }
}

TEST(VT100Emulator, ResetKeepsLineAttributesAndLedsAndRestoresTheModes) {
  TAdVT100Emulator vt(nullptr);
  Feed(vt, "\x1b#6\x1b[1;4q\x1b[?1;5;6;7;8h\x1b[4;20h\x1b)0\x0e\x1b=\x1b" "c");
  EXPECT_EQ(vt.LineAttrs()->GetAttr(1), laDblWidth);
  EXPECT_EQ(vt.LEDs(), 1 | 8);
  EXPECT_TRUE(vt.ANSIMode());
  EXPECT_FALSE(vt.CursorKeyMode() || vt.ScreenMode() || vt.OriginMode() || vt.InsertMode() || vt.NewLineMode() ||
               vt.ShiftedOut() || vt.KeypadMode());
  EXPECT_TRUE(vt.AutoWrap() && vt.AutoRepeat());
  EXPECT_EQ(vt.G1(), TAdVT100Emulator::csUSASCII);
  EXPECT_TRUE(vt.Buffer()->UseAbsAddress);
  Feed(vt, "\x1b[0q");
  EXPECT_EQ(vt.LEDs(), 0);
}

TEST(VT100Emulator, Vt52ModeInAndOut) {
  TAdVT100Emulator vt(nullptr);
  TAdTerminalBuffer& b = *vt.Buffer();
  Feed(vt, "\x1b[?2l");
  EXPECT_FALSE(vt.ANSIMode());
  // VT52: home, erase to end of screen, cursor right twice, down once.
  Feed(vt, "junk\x1bH\x1bJ\x1b" "C\x1b" "C\x1b" "Bx");
  EXPECT_EQ(Trimmed(b, 1), "");
  EXPECT_EQ(Trimmed(b, 2), "  x");
  // "ESC [" is no sequence in VT52 mode.
  Feed(vt, "\x1b<");
  EXPECT_TRUE(vt.ANSIMode());
  Feed(vt, "\x1b[1;1Hy");
  EXPECT_EQ(Trimmed(b, 1), "y");
}

// ---------------------------------------------------------------- replies

TEST(VT100Emulator, RepliesGoOnlyFromThePortsPrimaryTerminal) {
  Wired w;
  Feed(w.vt, "\x1b[5;10H\x1b[6n\x1b[5n\x1b[4n\x1b[c\x1bZ\x05");
  w.vt.Answerback = "id";
  Feed(w.vt, "\x1b[?2l\x1bZ\x1b<\x05");
  EXPECT_EQ(w.Received(38), "\x1b[5;10R\x1b[0n\x1b[?1;0c\x1b[?1;0cVUDUrude\x1b/Zid");
  // Another terminal on the same port is not its primary terminal: nothing goes.
  TAdTerminal other(nullptr);
  other.SetComPort(w.com.Port.get());
  ASSERT_EQ(w.com.Port->PrimaryTerminal, &w.term);
  w.vt.SetTerminal(&other);
  Feed(w.vt, "\x1b[6n\x1b[5n\x1b[c\x05\x1b[x");
  TAdVT100Emulator loose(nullptr);
  Feed(loose, "\x1b[6n\x1b[5n\x05");
  EXPECT_EQ(w.Received(0), "");
}

TEST(VT100Emulator, ParameterReportCarriesThePortsSettings) {
  Wired w;
  w.com.Port->SetBaud(19200);
  w.com.Port->SetParity(pNone);
  w.com.Port->SetDataBits(8);
  Feed(w.vt, "\x1b[1x");
  EXPECT_EQ(w.Received(20), "\x1b[3;1;1;120;120;1;0x");
  w.com.Port->SetBaud(9600);
  w.com.Port->SetParity(pEven);
  w.com.Port->SetDataBits(7);
  Feed(w.vt, "\x1b[0x\x1b[x\x1b[7x");
  EXPECT_EQ(w.Received(3 * 20), "\x1b[2;5;2;112;112;1;0x\x1b[2;5;2;112;112;1;0x\x1b[3;5;2;112;112;1;0x");
}

// With the port's writes stalled the output ring fills, and every further reply fails.
TEST(VT100Emulator, RepliesThatCannotBeSentCostNoReceivedByteAndAreReportedOnceUntilOneGoesOut) {
  Wired w;
  std::vector<std::string> boxes;
  platform::vcl::SetModalResponder([&](const platform::vcl::TModalRequest& r) {
    boxes.push_back(r.Text);
    platform::vcl::TModalAnswer answer;
    answer.Result = mrOk;
    return answer;
  });
  w.term.HandleNeeded();
  auto receive = [&](const std::string& request, int times, int row) {
    std::string block = "start";
    for (int i = 0; i < times; ++i) block += request;
    block += Format("\x1b[%d;1Hend", row);
    w.term.Input().Receive(block.size(), [&](uint8_t* p) { std::memcpy(p, block.data(), block.size()); });
    return termtest::ServeUntil([&] { return Trimmed(*w.vt.Buffer(), row) == "end"; });
  };
  auto release = [&] {
    w.com.Local->ReleaseWrites();
    return termtest::ServeUntil([&] { return w.com.Port->OutputCount() == 0; });
  };
  // The cursor report is the only reply that ends in R: once the far end has it,
  // no write is under way.
  auto cursorReportArrived = [&] {
    std::string got;
    return termtest::ServeUntil([&] {
      for (BYTE c : w.com.Remote->TakeReceived()) got += static_cast<char>(c);
      return !got.empty() && got.back() == 'R';
    });
  };
  // The write under way waits and takes nothing more: the ring's room only shrinks.
  auto stall = [&] {
    w.com.Local->StallWrites();
    w.com.Port->SendText("x");
    return termtest::ServeUntil([&] { return w.com.Port->OutputCount() == 0; });
  };
  ASSERT_TRUE(stall());
  // The shortest reply first: the room it leaves holds none of the others.
  EXPECT_TRUE(receive("\x1b[5n", 1500, 2));
  EXPECT_TRUE(receive("\x1b[c", 1000, 3));
  EXPECT_TRUE(receive("\x05", 1000, 4));
  EXPECT_EQ(Trimmed(*w.vt.Buffer(), 1), "start");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("Output buffer too small for block"), std::string::npos) << boxes[0];
  // A reply that goes out ends the failure: the next one is reported again.
  ASSERT_TRUE(release());
  EXPECT_TRUE(receive("\x1b[6n", 1, 5));
  ASSERT_TRUE(cursorReportArrived());
  EXPECT_EQ(boxes.size(), 1u);
  ASSERT_TRUE(stall());
  EXPECT_TRUE(receive("\x1b[c", 1000, 6));
  EXPECT_EQ(boxes.size(), 2u);
  // Bytes handed over outside a drain: a failure already told stays silent, a new
  // one reaches the caller.
  EXPECT_NO_THROW(Feed(w.vt, "\x1b[c"));
  ASSERT_TRUE(release());
  Feed(w.vt, "\x1b[6n");
  ASSERT_TRUE(cursorReportArrived());
  ASSERT_TRUE(stall());
  std::string requests;
  for (int i = 0; i < 1000; ++i) requests += "\x1b[c";
  EXPECT_THROW(Feed(w.vt, requests), EAPDException);
  EXPECT_EQ(boxes.size(), 2u);
  platform::vcl::SetModalResponder(nullptr);
  w.com.Local->ReleaseWrites();
}

// ---------------------------------------------------------------- keyboard

TEST(VT100Emulator, KeySequencesByMode) {
  Wired w;
  auto keys = [&](std::initializer_list<std::pair<WORD, TShiftState>> list) {
    for (auto [k, shift] : list) {
      WORD key = k;
      w.vt.KeyDown(key, shift);
      EXPECT_EQ(key, 0) << k;
    }
  };
  constexpr WORD kUp = 0x26, kNumpad7 = 0x67, kReturn = 0x0D;
  keys({{kUp, 0}, {kNumpad7, 0}, {kReturn, ssShift}});
  Feed(w.vt, "\x1b[?1h\x1b=");
  keys({{kUp, 0}, {kNumpad7, 0}});
  Feed(w.vt, "\x1b[?2l");
  keys({{kUp, 0}, {kNumpad7, 0}});
  EXPECT_EQ(w.Received(16), std::string("\x1b[A7\n\x1bOA\x1bOw\x1b" "A\x1b?w"));
}

TEST(VT100Emulator, NumLockIsPf1AndKeepsItsToggle) {
  Wired w;
  BYTE before[256];
  ASSERT_TRUE(GetKeyboardState(before));
  WORD key = VK_NUMLOCK;
  w.vt.KeyDown(key, 0);
  EXPECT_EQ(key, 0);
  BYTE after[256];
  ASSERT_TRUE(GetKeyboardState(after));
  // The toggle is inverted once here, as the key press itself inverted it on a real keyboard.
  EXPECT_EQ(after[VK_NUMLOCK] & 1, (before[VK_NUMLOCK] & 1) ^ 1);
  EXPECT_EQ(w.Received(3), "\x1bOP");
}

TEST(VT100Emulator, KeysTheMapDoesNotTakeGoOnToKeyPress) {
  Wired w;
  WORD letter = 'A';
  w.vt.KeyDown(letter, 0);
  EXPECT_EQ(letter, 'A');
  WORD ret = 0x0D;
  w.vt.KeyDown(ret, 0);  // plain Return has no DEC key: it reaches KeyPress as CR
  EXPECT_EQ(ret, 0x0D);
  // A repeated press is sent like the first; with auto-repeat off it is dropped.
  WORD up = 0x26 | 0x8000;
  w.vt.KeyDown(up, 0);
  EXPECT_EQ(up, 0);
  Feed(w.vt, "\x1b[?8l");
  up = 0x26 | 0x8000;
  w.vt.KeyDown(up, 0);
  EXPECT_EQ(up, 0);
  EXPECT_EQ(w.Received(3), "\x1b[A");
}

TEST(VT100Emulator, TypedReturnIsFollowedByLineFeedInNewLineMode) {
  Wired w;
  WideChar cr = '\r';
  w.vt.KeyPress(cr);
  Feed(w.vt, "\x1b[20h");
  w.vt.KeyPress(cr);
  WORD kpEnter = 0x2B;  // keypad Enter (VK_EXECUTE) sends CR through the map
  w.vt.KeyDown(kpEnter, 0);
  EXPECT_EQ(w.Received(5), "\r\r\n\r\n");
}

// ---------------------------------------------------------------- mended faults

TEST(VT100Emulator, CursorPositionZeroReadsAsOne) {
  TAdVT100Emulator vt(nullptr);
  Feed(vt, "\x1b[5;5H\x1b[0;0Hx\x1b[0;3Hz\x1b[2;0Hy");
  EXPECT_EQ(Trimmed(*vt.Buffer(), 1), "x z");
  EXPECT_EQ(Trimmed(*vt.Buffer(), 2), "y");
  EXPECT_EQ(Trimmed(*vt.Buffer(), 0), "");  // nothing in the scrollback
}

TEST(VT100Emulator, CursorRestoreBeforeAnySaveGoesToTheScreensFirstRow) {
  TAdVT100Emulator vt(nullptr);
  Feed(vt, "\x1b[5;5H\x1b" "8hello");
  EXPECT_EQ(Trimmed(*vt.Buffer(), 1), "hello");
  EXPECT_EQ(Trimmed(*vt.Buffer(), 0), "");  // nothing in the scrollback
}

// The parser saturates the numbers; a count that wrapped instead would move the
// cursor one cell or none. How many idle steps run past the edge shows nowhere.
TEST(VT100Emulator, HugeRepeatCountsStopAtTheScreensEdge) {
  TAdVT100Emulator vt(nullptr);
  TAdTerminalBuffer& b = *vt.Buffer();
  Feed(vt, "\x1b[12;40H\x1b[2147483647A");
  EXPECT_EQ(At(b), (Cursor{1, 40}));
  Feed(vt, "\x1b[99999999B\x1b[4294967295C");
  EXPECT_EQ(At(b), (Cursor{24, 80}));
  Feed(vt, "\x1b[2147483647D\x1b[2147483647L\x1b[2147483647@\x1b[2147483647X");
  EXPECT_EQ(At(b), (Cursor{24, 1}));
}

TEST(VT100Emulator, LineAttributesGoToTheCursorsDisplayRowInOriginMode) {
  TAdVT100Emulator vt(nullptr);
  Feed(vt, "\x1b[5;10r\x1b[?6h\x1b[2;1H\x1b#6\x1b[3;1H\x1b#3");
  EXPECT_EQ(vt.LineAttrs()->GetAttr(6), laDblWidth);
  EXPECT_EQ(vt.LineAttrs()->GetAttr(7), laDblHeightTop);
  EXPECT_EQ(vt.LineAttrs()->GetAttr(2), laNormal);
  EXPECT_EQ(vt.LineAttrs()->GetAttr(3), laNormal);
}

TEST(VT100Emulator, EveryModeOfASetOrResetIsActedOn) {
  TAdVT100Emulator vt(nullptr);
  TAdTerminalBuffer& b = *vt.Buffer();
  Feed(vt, "\x1b[?6;5h\x1b[4;20h");
  EXPECT_TRUE(vt.OriginMode() && vt.ScreenMode() && vt.InsertMode() && vt.NewLineMode());
  EXPECT_FALSE(b.UseAbsAddress);
  EXPECT_TRUE(b.UseInsertMode && b.UseNewLineMode);
  Feed(vt, "\x1b[?7;1;6l\x1b[20;4l");
  EXPECT_FALSE(vt.AutoWrap() || b.UseAutoWrap || vt.OriginMode() || vt.InsertMode() || vt.NewLineMode());
  EXPECT_TRUE(b.UseAbsAddress);
}

TEST(VT100Emulator, TypedCharactersGoOutInTheSystemCodePage) {
  TAdTerminal term(nullptr);
  TAdVT100Emulator vt(nullptr);
  vt.SetTerminal(&term);
  term.HalfDuplex = true;
  vt.DisplayUpperASCII = true;
  for (WideChar k : {u'a', u'\u00e9', u'\u20ac', u'\u0151'}) vt.KeyPress(k);
  EXPECT_EQ(Trimmed(*vt.Buffer(), 1), "a\xe9\x80?");
  vt.SetTerminal(nullptr);
}

TEST(VT100Emulator, ResetMarksTheWholeScreenForRepainting) {
  TAdVT100Emulator vt(nullptr);
  TAdTerminalBuffer& b = *vt.Buffer();
  Feed(vt, "text");
  buffertest::Drain(b);
  Feed(vt, "\x1b" "c");
  const TRect r = buffertest::TakeRect(b);
  EXPECT_LE(r.Top, 1);
  EXPECT_EQ(r.Bottom, 24);
  EXPECT_EQ(r.Left, 1);
  EXPECT_EQ(r.Right, 80);
}

TEST(VT100Emulator, ColumnModeSetsTheTerminalsColumns) {
  TAdTerminal term(nullptr);
  TAdVT100Emulator vt(nullptr);
  vt.SetTerminal(&term);
  TAdTerminalBuffer& b = *vt.Buffer();
  Feed(vt, "\x1b[3;1Hrow three");
  // The view scrolled into the scrollback and to the right.
  term.OriginRow = -5;
  term.OriginCol = 30;
  Feed(vt, "\x1b[?3h");
  EXPECT_EQ(term.Columns(), 132);
  EXPECT_EQ(b.ColCount(), 132);
  EXPECT_EQ(Trimmed(b, 3), "row three");
  EXPECT_EQ(term.OriginRow, 1);
  EXPECT_EQ(term.OriginCol, 1);
  Feed(vt, "\x1b[3;130Hxyz");
  EXPECT_EQ(buffertest::RowText(b, 3).substr(129, 3), "xyz");
  term.SetColumns(100);  // a second set changes nothing: the mode is already on
  Feed(vt, "\x1b[?3h");
  EXPECT_EQ(term.Columns(), 100);
  Feed(vt, "\x1b[?3l");
  EXPECT_EQ(term.Columns(), 80);
  EXPECT_EQ(Trimmed(b, 3), "row three");
  Feed(vt, "\x1b[?3h\x1b" "c");
  EXPECT_EQ(term.Columns(), 80);
  EXPECT_FALSE(vt.ColumnMode());
  vt.SetTerminal(nullptr);
  // Without a terminal only the mode is kept.
  Feed(vt, "\x1b[?3h");
  EXPECT_TRUE(vt.ColumnMode());
  EXPECT_EQ(b.ColCount(), 80);
}

namespace {

// A VT100 emulator on a terminal whose window shows 80 x 24 cells.
struct ShownVt100 {
  ShownVt100() {
    t.SetBounds(0, 0, 80 * 8 + 4, 24 * 12 + 4);
    vt.SetTerminal(&t);
    t.HandleNeeded();
    termtest::ServeUntil([] { return false; }, 20);
    b = vt.Buffer();
  }
  ~ShownVt100() { vt.SetTerminal(nullptr); }
  static LPARAM At(int col, int row) {
    return MAKELPARAM(static_cast<WORD>((col - 1) * 8 + 1), static_cast<WORD>((row - 1) * 12 + 1));
  }
  int SelectedCells() const {
    int n = 0;
    for (int r = t.Rows() - t.ScrollbackRows() + 1; r <= t.Rows(); ++r) {
      const uint8_t* a = b->GetLineAttrPtr(r);
      for (int c = 0; c < b->ColCount(); ++c) n += (a[c] & Selected) != 0;
    }
    return n;
  }
  // Paints the whole window and checks that each row drawn from its left edge
  // shows the buffer row the view puts there; returns the rows checked.
  int CheckPaintedRows() {
    termtest::CallRecorder rec;
    SetCanvasRecorder(t.Canvas(), &rec);
    t.Invalidate();
    t.Update();
    SetCanvasRecorder(t.Canvas(), nullptr);
    int checked = 0;
    for (const auto& text : rec.Texts()) {
      if (text.X != 0) continue;
      const int row = text.Y / t.CharHeight() + t.OriginRow;
      EXPECT_EQ(text.Text, buffertest::RowText(*b, row).substr(t.OriginCol - 1, text.Text.size())) << "row " << row;
      ++checked;
    }
    return checked;
  }
  TAdTerminal t{nullptr};
  TAdVT100Emulator vt{nullptr};
  TAdTerminalBuffer* b = nullptr;
};

// Every buffer row numbered, oldest first.
std::string NumberedRows(int count) {
  std::string rows;
  for (int r = 0; r < count; ++r) rows += "L" + std::to_string(r) + (r + 1 < count ? "\r\n" : "");
  return rows;
}

}  // namespace

TEST(VT100Emulator, ColumnModeSwitchClearsAShownSelectionAndPaintsTheViewsRows) {
  for (const char* setup : {"", "\x1b[?3h"}) {
    const std::string toggle = *setup ? "\x1b[?3l" : "\x1b[?3h";
    SCOPED_TRACE(toggle.substr(1));
    ShownVt100 f;
    Feed(f.vt, setup);
    Feed(f.vt, NumberedRows(24));
    f.t.Perform(WM_LBUTTONDOWN, MK_LBUTTON, ShownVt100::At(30, 2));
    f.t.Perform(WM_MOUSEMOVE, MK_LBUTTON, ShownVt100::At(70, 5));
    ASSERT_GT(f.SelectedCells(), 0);
    Feed(f.vt, toggle);
    EXPECT_EQ(f.t.Columns(), *setup ? 80 : 132);
    EXPECT_EQ(f.SelectedCells(), 0);
    EXPECT_FALSE(f.t.HasSelection);
    EXPECT_EQ(f.t.Selection, (TRect{0, 0, 0, 0}));
    // The drag goes on over the new width: only cells of the buffer's rows are marked.
    f.t.Perform(WM_MOUSEMOVE, MK_LBUTTON, ShownVt100::At(10, 1));
    f.t.Perform(WM_LBUTTONUP, 0, ShownVt100::At(10, 1));
    for (int r = 2; r <= f.t.Rows(); ++r) {
      const uint8_t* a = f.b->GetLineAttrPtr(r);
      for (int c = 0; c < f.b->ColCount(); ++c) EXPECT_FALSE(a[c] & Selected) << r << "," << c + 1;
    }
    EXPECT_GE(f.CheckPaintedRows(), f.t.FullRows);
  }
}

TEST(VT100Emulator, ColumnModeSwitchWithTheViewInTheScrollbackKeepsTheOriginInTheBuffer) {
  for (const char* setup : {"", "\x1b[?3h"}) {
    const std::string toggle = *setup ? "\x1b[?3l" : "\x1b[?3h";
    SCOPED_TRACE(toggle.substr(1));
    ShownVt100 f;
    f.t.SetFollowCursor(false);
    Feed(f.vt, setup);
    Feed(f.vt, NumberedRows(200));
    f.t.SetScrollback(true);
    f.t.Perform(WM_VSCROLL, MAKELPARAM(SB_THUMBTRACK, static_cast<WORD>(static_cast<int16_t>(-150))), 0);
    ASSERT_EQ(f.t.OriginRow, -149);
    Feed(f.vt, toggle);
    EXPECT_EQ(f.t.Columns(), *setup ? 80 : 132);
    EXPECT_GE(f.t.OriginRow, f.t.Rows() - f.t.ScrollbackRows() + 1);
    EXPECT_LE(f.t.OriginRow, 1);
    EXPECT_GE(f.t.OriginCol, 1);
    EXPECT_LE(f.t.OriginCol, f.t.Columns());
    EXPECT_EQ(f.t.VertScrollInfo.nPos, f.t.OriginRow - 1);
    EXPECT_GE(f.CheckPaintedRows(), f.t.FullRows);
  }
}

TEST(VT100Emulator, ABottomHalfIsRepaintedWhenTheRowAboveItChangesItsLineAttribute) {
  struct Case {
    const char* what;
    const char* bytes;
  } cases[] = {
      {"DECSWL on the top half", "\x1b[5;1H\x1b#5"},
      {"DL in a region that ends above it", "\x1b[3;5r\x1b[3;1H\x1b[M"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ShownVt100 f;
    Feed(f.vt, "\x1b[5;1H\x1b#3Hi\x1b[6;1H\x1b#4Lo");
    f.t.Update();
    TRect r;
    ASSERT_FALSE(GetUpdateRect(f.t.Handle(), &r, FALSE));
    Feed(f.vt, c.bytes);
    // Row 6 shows its own text now, no longer the halves of row 5's.
    ASSERT_TRUE(GetUpdateRect(f.t.Handle(), &r, FALSE));
    EXPECT_LE(r.Top, 5 * 12);
    EXPECT_GE(r.Bottom, 6 * 12);
  }
}
