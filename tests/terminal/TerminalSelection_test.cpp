// The terminal's input: keys to the emulator with the keypad remapped, the
// mouse selection with the cells' Selected bit, copy and paste.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "platform/vcl/Clipbrd.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"
#include "terminal/ADTrmEmu.h"
#include "terminal/support/BufferText.h"
#include "terminal/support/TerminalTestSupport.h"

using termtest::ServeUntil;

namespace {

// The predicate never reports done, so this serves messages for the whole wait of 20, letting
// posted work such as a resize or emulator output take effect before the next check.
void Settle() { ServeUntil([] { return false; }, 20); }

// Stands in for an emulator and records, in order, each key code the terminal passes to KeyDown;
// it leaves the key unchanged, so the terminal treats the key as not consumed.
class KeyRecordingTTY : public TAdTTYEmulator {
 public:
  KeyRecordingTTY() : TAdTTYEmulator(nullptr) {}
  void KeyDown(WORD& key, TShiftState) override { keys.push_back(key); }
  std::vector<WORD> keys;
};

// Replaces the whole keyboard state, so keys from an earlier call do not carry over: only the
// listed keys are down (high bit 0x80), and Num Lock is toggled on (low bit 1) only when asked.
void SetKeys(std::initializer_list<WORD> down, bool numLock) {
  BYTE state[256] = {};
  for (WORD k : down) state[k] = 0x80;
  if (numLock) state[VK_NUMLOCK] = 1;
  SetKeyboardState(state);
}

// These are the key message flags: bit 24 marks an extended key such as the separate arrow block,
// and bit 30 means the key was already down (a repeat).
constexpr LPARAM kExtended = 1 << 24, kRepeat = 1 << 30;

// A terminal of 80 x 24 cells, all shown, with every row "ABCD..." shifted by its number.
struct Screen {
  // Num Lock goes on first, so key remapping cannot leak in from an earlier test. The bounds allow
  // 80 by 24 cells of 8 by 12 pixels, the same cell size At() uses, plus 4 pixels.
  explicit Screen(bool vt100 = false) {
    SetKeys({}, true);
    if (vt100) {
      vt = std::make_unique<TAdVT100Emulator>(nullptr);
      t.SetEmulator(vt.get());
    }
    t.SetBounds(0, 0, 80 * 8 + 4, 24 * 12 + 4);
    // The window must exist and its sizing be served before the buffer is taken and written.
    t.HandleNeeded();
    Settle();
    // With vt100 set this is the VT100 emulator's buffer, not the default emulator's.
    b = t.CurrentEmulator()->Buffer();
    for (int r = 1; r <= 24; ++r) {
      b->SetCursorPosition(r, 1);
      std::string line;
      // Row r, column c + 1 gets '!' + (r + c) % 90, which always lies between '!' and 'z'. Row 1
      // therefore starts with '"' and row 3 with '$'. No cell is blank, so trimming cannot hide a
      // copied cell, and neighbouring cells always differ.
      for (int c = 0; c < 80; ++c) line += static_cast<char>('!' + (r + c) % 90);
      b->WriteString(line);
    }
    b->SetCursorPosition(1, 1);
    // The marker shows whether a copy happened: a test that expects nothing copied checks that it
    // is still there.
    Clipboard()->SetAnsiText("untouched");
  }
  // Mouse messages at the cell's top left corner.
  void Press(int col, int row) { t.Perform(WM_LBUTTONDOWN, MK_LBUTTON, At(col, row)); }
  void Move(int col, int row) { t.Perform(WM_MOUSEMOVE, MK_LBUTTON, At(col, row)); }
  void Release(int col, int row) { t.Perform(WM_LBUTTONUP, 0, At(col, row)); }
  // Packs x into the low word and y into the high word, one pixel inside the cell. For example,
  // column 5, row 3 gives (33, 25).
  static LPARAM At(int col, int row) { return MAKELPARAM(static_cast<WORD>((col - 1) * 8 + 1), static_cast<WORD>((row - 1) * 12 + 1)); }
  // Returns one character per column: '#' where the cell's attribute has the Selected bit, '.'
  // elsewhere.
  std::string Marked(int row) const {
    std::string s;
    const uint8_t* a = b->GetLineAttrPtr(row);
    for (int c = 0; c < b->ColCount(); ++c) s += (a[c] & Selected) ? '#' : '.';
    return s;
  }
  // Sums the marks over the rows from Rows() - ScrollbackRows() + 1 up to Rows(), so rows above
  // the shown ones also count when the scrollback holds more rows than are shown.
  int MarkedCount() const {
    int n = 0;
    for (int r = t.Rows() - t.ScrollbackRows() + 1; r <= t.Rows(); ++r)
      for (char ch : Marked(r)) n += ch == '#';
    return n;
  }
  // Columns are 1-based and inclusive: Cells(3, 2, 5) is substr(1, 4), the four cells in columns 2
  // to 5 of row 3.
  std::string Cells(int row, int from, int to) const { return buffertest::RowText(*b, row).substr(from - 1, to - from + 1); }
  static std::string ClipboardText() { return Clipboard()->AnsiText(); }
  // The low bits of the data carry a repeat count of 1. A nonzero result means the terminal
  // consumed the key and no character follows.
  LRESULT Key(WORD vk, LPARAM data = 0) { return t.Perform(CN_KEYDOWN, vk, data | 1); }
  TAdTerminal t{nullptr};
  std::unique_ptr<TAdVT100Emulator> vt;  // when given: the terminal's emulator
  TAdTerminalBuffer* b = nullptr;
};

}  // namespace

// With Num Lock off, a non-extended navigation key becomes its keypad code, while the extended key
// and any key under Num Lock on pass as they are. A repeat sets bit 0x8000 on the code the
// emulator gets, after any remapping. The extended Enter is given a code of its own.
TEST(TerminalSelection, KeysReachTheEmulatorRemappedForTheKeypadWithTheRepeatFlag) {
  struct Case {
    WORD vk;
    LPARAM data;
    bool numLock;
    WORD expected;
  } cases[] = {
      {VK_UP, 0, false, VK_NUMPAD8},           // keypad 8, Num Lock off
      {VK_UP, kExtended, false, VK_UP},        // the separate Up key
      {VK_UP, 0, true, VK_UP},                 // Num Lock on: no remapping
      {VK_DELETE, 0, false, VK_DECIMAL},
      {VK_CLEAR, 0, false, VK_NUMPAD5},
      {VK_RETURN, kExtended, true, 0x2B},      // keypad Enter
      {VK_RETURN, 0, true, VK_RETURN},
      {'A', kRepeat, true, static_cast<WORD>('A' | 0x8000)},
      {VK_UP, kRepeat, false, static_cast<WORD>(VK_NUMPAD8 | 0x8000)},
  };
  // Each case builds a fresh terminal and recorder, so every key list holds exactly one key.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.vk << " data " << c.data << " numlock " << c.numLock);
    KeyRecordingTTY tty;
    TAdTerminal t(nullptr);
    t.SetEmulator(&tty);
    SetKeys({}, c.numLock);
    EXPECT_EQ(t.Perform(CN_KEYDOWN, c.vk, c.data | 1), 0);  // the emulator left the key: not consumed
    EXPECT_EQ(tty.keys, std::vector<WORD>{c.expected});
    // The emulator is detached while both the recorder and the terminal still exist.
    t.SetEmulator(nullptr);
  }
  KeyRecordingTTY tty;
  TAdTerminal t(nullptr);
  t.SetEmulator(&tty);
  // A modifier pressed alone returns 0 and never reaches KeyDown.
  EXPECT_EQ(t.Perform(CN_KEYDOWN, VK_SHIFT, 1), 0);  // alone: not the emulator's
  EXPECT_TRUE(tty.keys.empty());
  t.WantAllKeys = false;  // then the platform's key-down gives it once more, unmapped
  SetKeys({}, false);
  t.Perform(CN_KEYDOWN, VK_UP, 1);
  t.Perform(WM_KEYDOWN, VK_UP, 1);
  // The first code comes from CN_KEYDOWN, remapped because Num Lock is off; the second comes from
  // WM_KEYDOWN.
  EXPECT_EQ(tty.keys, (std::vector<WORD>{VK_NUMPAD8, VK_UP}));
  t.SetEmulator(nullptr);
}

// A drag that runs leftward still marks the cells between the two ends, here columns 2 to 5. The
// release copies them with a line end, ends the drag and keeps the selection.
TEST(TerminalSelection, ADragOnOneRowMarksItsCellsAndTheReleaseCopiesThem) {
  Screen s;
  s.Press(5, 3);
  s.Move(2, 3);
  EXPECT_EQ(s.Marked(3).substr(0, 6), ".####.");
  EXPECT_EQ(s.MarkedCount(), 4);
  s.Release(2, 3);
  EXPECT_EQ(Screen::ClipboardText(), s.Cells(3, 2, 5) + "\r\n");
  EXPECT_FALSE(s.t.Selecting);
  EXPECT_TRUE(s.t.HasSelection);
}

// The erase leaves columns 70 to 80 of row 5 blank, which is 11 cells. They are copied as 11
// spaces, followed by all of row 6 and columns 1 to 10 of row 7, each line ending in CRLF; 11 + 80
// + 10 = 101 cells stay marked.
TEST(TerminalSelection, ADragOverThreeRowsCopiesTheirCellsInReadingOrderBlanksKept) {
  Screen s;
  s.b->SetCursorPosition(5, 70);
  s.b->EraseToEOL();  // trailing blanks on the first row
  s.Press(70, 5);
  s.Move(10, 7);
  s.Release(10, 7);
  EXPECT_EQ(Screen::ClipboardText(), std::string(11, ' ') + "\r\n" + s.Cells(6, 1, 80) + "\r\n" + s.Cells(7, 1, 10) + "\r\n");
  EXPECT_EQ(s.MarkedCount(), 11 + 80 + 10);
}

// The anchor is (10, 10). Moving to (20, 12) marks 71 cells on row 10, 80 on row 11 and 20 on row
// 12. Moving back to (15, 11) unmarks row 12 and columns 16 to 80 of row 11. Moving to (30, 8)
// puts the moving end first in Selection and marks 51 + 80 + 10. Finally, (3, 10) leaves only
// columns 3 to 10.
TEST(TerminalSelection, DraggingBackUnmarksTheCellsThatLeaveAndAcrossTheAnchorKeepsIt) {
  Screen s;
  s.Press(10, 10);
  s.Move(20, 12);
  EXPECT_EQ(s.MarkedCount(), 71 + 80 + 20);
  s.Move(15, 11);  // back toward the anchor
  EXPECT_EQ(s.MarkedCount(), 71 + 15);
  EXPECT_EQ(s.Marked(11).substr(14, 2), "#.");
  EXPECT_EQ(s.Marked(12), std::string(80, '.'));
  s.Move(30, 8);  // across the anchor's row, above it
  EXPECT_EQ(s.t.Selection, (TRect{30, 8, 10, 10}));
  EXPECT_EQ(s.Marked(10).substr(8, 3), "##.");  // the anchor cell stays marked
  EXPECT_EQ(s.MarkedCount(), 51 + 80 + 10);
  s.Move(3, 10);  // onto the anchor's row, left of it
  EXPECT_EQ(s.MarkedCount(), 8);
}

// A click copies its cell but leaves no mark and no selection. After WM_CANCELMODE zeroes the
// rectangle, WM_COPY still returns 1 and copies only CRLF.
TEST(TerminalSelection, AClickCopiesOneCellAndAnEmptySelectionCopiesALineEnd) {
  Screen s;
  s.Press(4, 2);
  s.Release(4, 2);
  EXPECT_EQ(Screen::ClipboardText(), s.Cells(2, 4, 4) + "\r\n");
  EXPECT_EQ(s.MarkedCount(), 0);
  EXPECT_FALSE(s.t.HasSelection);
  s.t.Perform(WM_CANCELMODE, 0, 0);
  ASSERT_EQ(s.t.Selection, (TRect{0, 0, 0, 0}));
  EXPECT_EQ(s.t.Perform(WM_COPY, 0, 0), 1);
  EXPECT_EQ(Screen::ClipboardText(), "\r\n");
}

// Each case marks rows 20 to 22, then either writes line feeds through the terminal or clears it.
// Either way the marks, the rectangle and HasSelection all go, and a later copy gives only CRLF.
TEST(TerminalSelection, RowsScrollingUnderTheSelectionClearIt) {
  struct Case {
    const char* what;
    std::function<void(Screen&)> scroll;
  } cases[] = {
      {"line feeds", [](Screen& s) {
         s.t.WriteString("\x1b\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n");
         Settle();
       }},
      {"clear", [](Screen& s) { s.t.Clear(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Screen s;
    s.Press(5, 20);
    s.Move(30, 22);
    s.Release(30, 22);
    ASSERT_GT(s.MarkedCount(), 0);
    c.scroll(s);
    EXPECT_EQ(s.MarkedCount(), 0);
    EXPECT_EQ(s.t.Selection, (TRect{0, 0, 0, 0}));
    EXPECT_FALSE(s.t.HasSelection);
    s.t.CopyToClipboard();
    EXPECT_EQ(Screen::ClipboardText(), "\r\n");
  }
}

// The VT100 emulator is used so that the host sequences take effect. The drag marks 76 cells on
// row 3 and 20 on row 4. After the host edit, a click elsewhere must leave no marked cell in any
// counted row, including cells the edit shifted.
TEST(TerminalSelection, AClickLeavesNoCellMarkedWhereverTheHostMovedTheMarks) {
  struct Case {
    const char* what;
    const char* bytes;
  } cases[] = {
      {"ICH on the last row", "\x1b[4;1H\x1b[2@"},
      {"DCH on the first row", "\x1b[3;1H\x1b[2P"},
      // The rows between the region's bottom and the cursor move down.
      {"IL below the scroll region", "\x1b[1;2r\x1b[20;1H\x1b[L"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Screen s(true);
    s.Press(5, 3);
    s.Move(20, 4);
    s.Release(20, 4);
    ASSERT_EQ(s.MarkedCount(), 76 + 20);
    s.t.WriteString(c.bytes);
    Settle();
    s.Press(50, 10);
    s.Release(50, 10);
    EXPECT_EQ(s.MarkedCount(), 0);
    EXPECT_FALSE(s.t.HasSelection);
  }
}

// Each size writer clears both the marks and the rectangle. A move without a new press afterwards
// must leave rows 2 onward unmarked.
TEST(TerminalSelection, SizeWritersClearTheSelection) {
  struct Case {
    const char* what;
    std::function<void(TAdTerminal&)> resize;
  } cases[] = {
      {"columns", [](TAdTerminal& t) { t.SetColumns(40); }},
      {"rows", [](TAdTerminal& t) { t.SetRows(12); }},
      {"scrollback", [](TAdTerminal& t) { t.SetScrollbackRows(100); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Screen s;
    s.Press(30, 2);
    s.Move(80, 3);
    ASSERT_GT(s.MarkedCount(), 0);
    c.resize(s.t);
    EXPECT_EQ(s.MarkedCount(), 0);
    EXPECT_EQ(s.t.Selection, (TRect{0, 0, 0, 0}));
    // Marking again after the change stays within the rows.
    s.Move(20, 1);
    for (int r = 2; r <= s.t.Rows(); ++r) EXPECT_EQ(s.Marked(r).find('#'), std::string::npos) << r;
  }
}

// A new size moves every cell under the drag: it ends there, as it does when the
// rows scroll, and the release leaves what the clipboard held.
TEST(TerminalSelection, ANewSizeDuringADragEndsItAndTheReleaseCopiesNothing) {
  // The VT100 emulator is needed so that the column-mode sequences are acted on. After the size
  // change, Selecting is false, a move marks nothing, and the release leaves "untouched" on the
  // clipboard.
  struct Case {
    const char* what;
    std::function<void(Screen&)> resize;
  } cases[] = {
      {"132 columns", [](Screen& s) { s.t.WriteString("\x1b[?3h"); }},
      {"132 columns and back to 80", [](Screen& s) { s.t.WriteString("\x1b[?3h\x1b[?3l"); }},
      {"rows", [](Screen& s) { s.t.SetRows(12); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Screen s(true);
    s.Press(5, 3);
    s.Move(20, 4);
    ASSERT_GT(s.MarkedCount(), 0);
    c.resize(s);
    Settle();
    EXPECT_FALSE(s.t.Selecting);
    s.Move(30, 5);
    EXPECT_EQ(s.MarkedCount(), 0);
    s.Release(30, 5);
    EXPECT_EQ(Screen::ClipboardText(), "untouched");
  }
}

// Sizes of one column, row or scrollback row throw. A row count beyond the scrollback and an
// unchanged scrollback do not throw but change nothing. In every case the marks, the rectangle and
// HasSelection stay as they were.
TEST(TerminalSelection, ASizeTheBufferRefusesKeepsTheSelection) {
  struct Case {
    const char* what;
    std::function<void(TAdTerminal&)> resize;
  } cases[] = {
      {"one column", [](TAdTerminal& t) { EXPECT_THROW(t.SetColumns(1), Exception); }},
      {"one row", [](TAdTerminal& t) { EXPECT_THROW(t.SetRows(1), Exception); }},
      {"more rows than the buffer holds", [](TAdTerminal& t) { t.SetRows(t.ScrollbackRows() + 1); }},
      {"one scrollback row", [](TAdTerminal& t) { EXPECT_THROW(t.SetScrollbackRows(1), Exception); }},
      {"the same scrollback", [](TAdTerminal& t) { t.SetScrollbackRows(t.ScrollbackRows()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Screen s;
    s.Press(30, 2);
    s.Move(80, 3);
    const int marked = s.MarkedCount();
    ASSERT_GT(marked, 0);
    const TRect selection = s.t.Selection;
    c.resize(s.t);
    EXPECT_EQ(s.t.Columns(), 80);
    EXPECT_EQ(s.t.Rows(), 24);
    EXPECT_EQ(s.MarkedCount(), marked);
    EXPECT_EQ(s.t.Selection, selection);
    EXPECT_TRUE(s.t.HasSelection);
    // The drag goes on from the same anchor.
    s.Move(31, 2);
    // The anchor is still (30, 2), so moving one column right gives {30, 2, 31, 2}.
    EXPECT_EQ(s.t.Selection, (TRect{30, 2, 31, 2}));
  }
}

// The form's Tab key passes it by; a left click gives it the focus all the same.
TEST(TerminalSelection, TheTerminalIsNoTabStopAndALeftClickFocusesIt) {
  // The button is the only other control on the form. FindNextControl returning nullptr shows that
  // Tab has nowhere to go, because the terminal is skipped.
  TForm form(nullptr);
  form.SetBounds(0, 0, 400, 300);
  auto* button = new TButton(&form);
  button->SetParent(&form);
  button->SetBounds(300, 0, 80, 24);
  TAdTerminal t(&form);
  t.SetParent(&form);
  t.SetBounds(0, 0, 280, 200);
  form.Show();
  Settle();
  button->SetFocus();
  EXPECT_FALSE(t.TabStop());
  EXPECT_EQ(form.FindNextControl(button, true), nullptr);
  // A right click leaves the focus on the button; only the left press and release move it to the
  // terminal.
  t.Perform(WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(10, 10));
  EXPECT_TRUE(button->Focused());
  t.Perform(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10));
  t.Perform(WM_LBUTTONUP, 0, MAKELPARAM(10, 10));
  EXPECT_TRUE(t.Focused());
}

namespace {
// Auto-open is turned off so that the port opens only once the terminal is attached. The
// destructor reverses this: it detaches the port first, then closes it.
struct ScreenOnPort : Screen {
  explicit ScreenOnPort(bool vt100 = false) : Screen(vt100) {
    com.Port->SetAutoOpen(false);
    t.SetComPort(com.Port.get());
    com.Port->SetOpen(true);
    Settle();
  }
  ~ScreenOnPort() {
    t.SetComPort(nullptr);
    com.Port->SetOpen(false);
  }
  // What the far end received within the wait.
  std::string Sent(size_t atLeast) {
    std::string got;
    ServeUntil(
        [&] {
          for (BYTE ch : com.Remote->TakeReceived()) got += static_cast<char>(ch);
          return got.size() >= atLeast;
        },
        atLeast ? 2000 : 50);
    return got;
  }
  termtest::PortOnVirtualCom com;
};
}  // namespace

// Without a selection, Ctrl+C returns 0 and the WM_CHAR that follows sends 0x03 to the port. With
// a selection, Ctrl+C and the extended Ctrl+Insert are consumed and copy it, while Ctrl+Shift+C
// does neither. The final Sent(0) shows that no consumed key reached the port.
TEST(TerminalSelection, CtrlCCopiesASelectionAndOtherwiseReachesThePort) {
  ScreenOnPort s;
  SetKeys({VK_CONTROL}, true);
  EXPECT_EQ(s.Key('C'), 0);  // no selection: the emulator's key
  s.t.Perform(WM_CHAR, 3, 1);
  EXPECT_EQ(s.Sent(1), "\x03");
  s.Press(2, 4);
  s.Move(6, 4);
  s.Release(6, 4);
  Clipboard()->SetAnsiText("other");
  EXPECT_NE(s.Key('C'), 0);  // consumed: no character follows
  EXPECT_EQ(Screen::ClipboardText(), s.Cells(4, 2, 6) + "\r\n");
  Clipboard()->SetAnsiText("other");
  EXPECT_NE(s.Key(VK_INSERT, kExtended), 0);
  EXPECT_EQ(Screen::ClipboardText(), s.Cells(4, 2, 6) + "\r\n");
  SetKeys({VK_CONTROL, VK_SHIFT}, true);
  Clipboard()->SetAnsiText("other");
  EXPECT_EQ(s.Key('C'), 0);  // Ctrl+Shift+C is no copy key
  EXPECT_EQ(Screen::ClipboardText(), "other");
  EXPECT_TRUE(s.t.HasSelection);
  EXPECT_EQ(s.Sent(0), "");
}

TEST(TerminalSelection, AResetOrErasingEverythingClearsTheSelectionSoCtrlCReachesThePort) {
  struct Case {
    const char* what;
    std::function<void(Screen&)> wipe;
  } cases[] = {
      {"RIS", [](Screen& s) {
         // The string is split in two so that 'c' is not read as another hex digit of the \x
         // escape.
         s.t.WriteString("\x1b" "c");
         Settle();
       }},
      {"erase all", [](Screen& s) { s.t.CurrentEmulator()->ClearAll(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScreenOnPort s(true);
    s.Press(2, 4);
    s.Move(6, 5);
    s.Release(6, 5);
    ASSERT_TRUE(s.t.HasSelection);
    c.wipe(s);
    EXPECT_FALSE(s.t.HasSelection);
    EXPECT_EQ(s.t.Selection, (TRect{0, 0, 0, 0}));
    EXPECT_EQ(s.MarkedCount(), 0);
    Clipboard()->SetAnsiText("other");
    SetKeys({VK_CONTROL}, true);
    EXPECT_EQ(s.Key('C'), 0);  // the emulator's key, then its character
    s.t.Perform(WM_CHAR, 3, 1);
    EXPECT_EQ(s.Sent(1), "\x03");
    EXPECT_EQ(Screen::ClipboardText(), "other");
  }
}

// Esc during a drag is consumed, ends the drag and unmarks every cell. Once no drag is under way,
// Esc returns 0 and its character goes to the port.
TEST(TerminalSelection, EscDuringADragClearsTheSelectionAndSendsNothing) {
  ScreenOnPort s;
  s.Press(2, 4);
  s.Move(6, 5);
  EXPECT_NE(s.Key(VK_ESCAPE), 0);
  EXPECT_FALSE(s.t.Selecting);
  EXPECT_EQ(s.MarkedCount(), 0);
  EXPECT_EQ(s.Key(VK_ESCAPE), 0);  // not dragging: the emulator's
  s.t.Perform(WM_CHAR, 27, 1);
  EXPECT_EQ(s.Sent(1), "\x1b");
}

TEST(TerminalSelection, PasteGoesToTheScreenThePortOrBoth) {
  struct Case {
    bool screen, port;
  } cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "screen " << c.screen << " port " << c.port);
    // The screen is erased and the cursor homed so that row 1 holds only what the paste writes.
    // Sent waits for the six bytes only when the port takes the paste.
    ScreenOnPort s;
    s.t.PasteToScreen = c.screen;
    s.t.PasteToPort = c.port;
    s.b->EraseScreen();
    s.b->SetCursorPosition(1, 1);
    Clipboard()->SetAnsiText("AT+CSQ");
    s.t.Perform(WM_PASTE, 0, 0);
    Settle();
    EXPECT_EQ(s.Sent(c.port ? 6 : 0), c.port ? "AT+CSQ" : "");
    EXPECT_EQ(buffertest::Trimmed(*s.b, 1), c.screen ? "AT+CSQ" : "");
  }
}
