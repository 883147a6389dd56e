/*
 * Interprets VT100 traffic and keys on top of the emulator base. Received bytes go through
 * ForEachReplacedChar into the parser. Its results either write characters to the buffer or run
 * ExecuteParserCommand, which moves the cursor, erases, sets modes and answers the host through
 * Reply. TAdLineAttrArray keeps one line attribute per buffer row, with the screen rows at the end
 * of the array. The buffer's OnScrollRows keeps it in step, and RowsPaintedWith uses it to pair
 * the halves of double-height rows. Keys pass through three key-map lookups (key code to name,
 * modified name to code, code to bytes) and are sent with local echo.
 */
#include "terminal/VT100Emulator.h"

#include <algorithm>

#include "platform/vcl/Beep.h"
#include "platform/vcl/WindowCalls.h"
#include "terminal/AdTerminal.h"

// ---------------------------------------------------------------- line attributes

TAdLineAttrArray::TAdLineAttrArray(TAdVT100Emulator* owner)
    : owner_(owner), attrs_(static_cast<size_t>(owner->Buffer()->SVRowCount()), 0) {}

// Every access calls this first, so a change in the buffer's SVRowCount is followed lazily and the
// array's count matches it before any index is used.
void TAdLineAttrArray::Sync() {
  if (Count() != owner_->Buffer()->SVRowCount()) Resize();
}

// The screen rows sit at the end of the array and scrollback rows before them. Example: with Count
// 200 and RowCount 24, row 1 maps to 1+200-24-1 = 176, row 24 to 199 (the last entry) and row 0 to
// 175, the newest scrollback row.
long TAdLineAttrArray::Index(int row) const {
  return static_cast<long>(row) + Count() - owner_->Buffer()->RowCount() - 1;
}

// Rows that fall outside the array read as 0 rather than failing.
uint8_t TAdLineAttrArray::GetAttr(int row) {
  Sync();
  const long i = Index(row);
  return i >= 0 && i < Count() ? attrs_[static_cast<size_t>(i)] : 0;
}

// A row outside the array is ignored, so a write to a row the array does not hold is lost.
void TAdLineAttrArray::SetAttr(int row, uint8_t value) {
  Sync();
  const long i = Index(row);
  if (i >= 0 && i < Count()) attrs_[static_cast<size_t>(i)] = value;
}

// The newest entries stay aligned to the end, where the screen rows are. Example: 5 entries
// resized to 3 keep the last 3; resized to 7 they move to indices 2..6, with zeros in front.
void TAdLineAttrArray::Resize() {
  const size_t n = static_cast<size_t>(owner_->Buffer()->SVRowCount());
  std::vector<uint8_t> resized(n, 0);
  const size_t keep = std::min(n, attrs_.size());
  std::copy(attrs_.end() - static_cast<long>(keep), attrs_.end(), resized.end() - static_cast<long>(keep));
  attrs_.swap(resized);
}

void TAdLineAttrArray::Scroll(int count, int startRow, int endRow) {
  Sync();
  if (startRow > endRow || count == 0) return;
  // Only the entries of the range that lie in the array take part.
  const long first = std::max(Index(startRow), 0L);
  const long last = std::min(Index(endRow), static_cast<long>(Count()) - 1);
  if (first > last) return;
  auto from = attrs_.begin() + first, to = attrs_.begin() + last + 1;
  const long span = last - first + 1;
  const long shift = count;  // a count of INT_MIN still negates
  // A shift as large as the range leaves nothing to move, so the whole range is zeroed.
  if (shift >= span || -shift >= span) {
    std::fill(from, to, 0);
  } else if (shift > 0) {
    std::move(from + shift, to, from);
    std::fill(to - shift, to, 0);
  } else {
    std::move_backward(from, to + shift, to);
    std::fill(from, from - shift, 0);
  }
}

// ---------------------------------------------------------------- construction

TAdVT100Emulator::TAdVT100Emulator(TComponent* owner)
    : TAdTerminalEmulator(owner, std::make_unique<TAdTerminalBuffer>(false)), lineAttrs_(this) {
  // The modes are set before the buffer events are hooked, so no notice arrives before the state
  // exists.
  InitialState();
  // Line attributes move with their rows when the buffer scrolls; without this, a double-height
  // row would keep its attribute on the wrong line.
  Buffer()->OnScrollRows = TAdScrollRowsNotifyEvent(this, &TAdVT100Emulator::LineAttrsScrolled);
  keyMap_.LoadFromRes("ADVT100KeyMap");
  Buffer()->OnCursorMoved =
      TAdTerminalCursorMovedEvent(static_cast<TAdTerminalEmulator*>(this), &TAdTerminalEmulator::BufferCursorMoved);
  // A terminal beside it adopts it: a plain new is seen whole too.
  AfterConstruction();
}

TAdVT100Emulator::~TAdVT100Emulator() {
  // The buffer belongs to the base and outlives this body, so its scroll notice is cleared before
  // lineAttrs_ is destroyed.
  ReleaseTerminal();
  Buffer()->OnScrollRows = {};
}

// Column, origin and screen modes are not set here; Reset changes them through their setters,
// which also update the terminal and buffer.
void TAdVT100Emulator::InitialState() {
  ansiMode_ = true;
  cursorKeys_ = false;
  keypad_ = false;
  autoRepeat_ = true;
  insert_ = false;
  interlace_ = false;
  newLine_ = false;
  smoothScroll_ = false;
  autoWrap_ = true;
  shiftedOut_ = false;
  g0_ = g1_ = csUSASCII;
}

void TAdVT100Emulator::LineAttrsScrolled(TObject*, int count, int startRow, int endRow) {
  lineAttrs_.Scroll(count, startRow, endRow);
  // The buffer repaints the rows that moved; the one below them may have lost or
  // found its partner.
  InvalidateBottomHalfBelow(endRow);
}

void TAdVT100Emulator::Clear() { Buffer()->EraseScreen(); }
void TAdVT100Emulator::ClearAll() { Buffer()->EraseAll(); }

// ---------------------------------------------------------------- received bytes

void TAdVT100Emulator::ProcessBlock(const void* data, int len, TAdCharSource source) {
  // Each byte, or its replacement from OnProcessChar, goes through the parser; the blink runs are
  // rebuilt once per block, not once per character.
  ForEachReplacedChar(data, len, source, [this](char c) { Interpret(c); });
  RebuildBlinkRuns();
}

// Bytes that the parser keeps as part of a sequence give other results and show nothing.
void TAdVT100Emulator::Interpret(char ch) {
  switch (parser_.ProcessChar(static_cast<unsigned char>(ch))) {
    case prChar: Buffer()->WriteChar(ch); break;
    // With DisplayUpperASCII the high byte is written as it is; otherwise only bytes 176..218
    // show, as line-drawing characters.
    case prHighChar:
      if (DisplayUpperASCII)
        Buffer()->WriteChar(ch);
      else
        WriteHighChar(static_cast<uint8_t>(ch));
      break;
    case prCommand: ExecuteParserCommand(); break;
    default: break;
  }
}

void TAdVT100Emulator::WriteHighChar(uint8_t ch) {
  // The box-drawing bytes of the PC character set, from 176 up, as line-drawing letters.
  static constexpr char kLetters[] = "aaaxuuukkuxkjjjk" "mvwtqnttmlvwtqnvvwwmmllnnjl";
  // The table must hold exactly one letter for each byte from 176 to 218, which is 43 entries.
  static_assert(sizeof kLetters - 1 == 218 - 176 + 1);
  if (ch < 176 || ch > 218) return;
  TAdTerminalBuffer* b = Buffer();
  // The previous set is restored, so the line-drawing set applies to this one cell only.
  const uint8_t old = b->GetCharSet();
  b->SetCharSet(csLineDraw);
  b->WriteChar(kLetters[ch - 176]);
  b->SetCharSet(old);
}

// ---------------------------------------------------------------- commands

namespace {

// Rows and columns below 1 read as 1, as on a VT100.
int AtLeastOne(int v) { return v < 1 ? 1 : v; }

// The attribute an SGR number adds (below 20) or removes.
uint8_t SgrAttr(int n) {
  // Codes below 20 add the attribute and those from 22 up remove the same one. Example: 4 adds
  // Underline and 24 removes it; a code that gives 0 is skipped by the caller.
  switch (n) {
    case 1: case 22: return Bold;
    case 4: case 24: return Underline;
    case 5: case 25: return Blink;
    case 7: case 27: return Reverse;
    case 8: case 28: return Invisible;
    default: return 0;
  }
}

// Indexed by the last digit of SGR 30..37 for the foreground and 40..47 for the background.
constexpr TColor kColors[8] = {0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080, 0x808000, 0xC0C0C0};

}  // namespace

// Each case checks how many arguments arrived, and a count it does not expect makes it do nothing.
// a is the first argument. Example: CUU with argument 0 moves once, because AtLeastOne turns 0
// into 1, and CUF 1000 on an 80-column screen runs only 80 moves.
void TAdVT100Emulator::ExecuteParserCommand() {
  TAdTerminalBuffer* b = Buffer();
  const int n = parser_.ArgumentCount();
  const int a = parser_.GetArgument(0);
  // Repeated operations run at most as often as the screen has rows or columns:
  // any more changes nothing, and a host's huge count must not hold the window thread.
  const int rows = std::min(AtLeastOne(a), b->SVRowCount());
  const int cols = std::min(AtLeastOne(a), b->ColCount());
  switch (parser_.Command()) {
    case pcCUP:
      // Exactly two arguments are needed; a zero row or column means 1.
      if (n == 2) b->SetCursorPosition(AtLeastOne(a), AtLeastOne(parser_.GetArgument(1)));
      break;
    case pcCUU:
      if (n == 1) for (int i = 0; i < rows; ++i) b->MoveCursorUp(false);
      break;
    case pcCUD:
      if (n == 1) for (int i = 0; i < rows; ++i) b->MoveCursorDown(false);
      break;
    case pcCUF:
      if (n == 1) for (int i = 0; i < cols; ++i) b->MoveCursorRight(false, false);
      break;
    case pcCUB:
      if (n == 1) for (int i = 0; i < cols; ++i) b->MoveCursorLeft(false, false);
      break;
    case pcSM: SetMode(true); break;
    case pcRM: SetMode(false); break;
    case pcSGR:
      // Arguments apply left to right, so a 0 before 1 resets and then adds bold. 0 clears the
      // attributes and restores the buffer's default colors.
      for (int i = 0; i < n; ++i) {
        const int v = parser_.GetArgument(i);
        if (v == 0) {
          b->SetCharAttrs(0);
          b->SetForeColor(b->DefForeColor());
          b->SetBackColor(b->DefBackColor());
        } else if (v >= 30 && v <= 37) {
          b->SetForeColor(kColors[v - 30]);
        } else if (v >= 40 && v <= 47) {
          b->SetBackColor(kColors[v - 40]);
        } else if (const uint8_t attr = SgrAttr(v)) {
          b->SetCharAttrs(static_cast<uint8_t>(v < 20 ? b->GetCharAttrs() | attr : b->GetCharAttrs() & ~attr));
        }
      }
      break;
    // Save and restore go through the base commands, so colors and the character set are kept
    // along with the position.
    case pcDECSC: ExecuteTerminalCommand(ecSaveCursorPos, nullptr); break;
    case pcDECRC: ExecuteTerminalCommand(ecRestoreCursorPos, nullptr); break;
    // Argument 6 reports the buffer's cursor row and column; for example, row 3 and column 10 give
    // 3;10 in the reply.
    case pcDSR:
      if (n == 1 && a == 5) Reply("\x1b[0n");
      if (n == 1 && a == 6) Reply(Format("\x1b[%d;%dR", b->GetCursorRow(), b->GetCursorCol()));
      break;
    case pcHT:
      if (n == 1) for (int i = 0; i < cols; ++i) b->DoHorzTab();
      break;
    case pcVT:
      if (n == 1) for (int i = 0; i < rows; ++i) b->DoVertTab();
      break;
    case pcDA:
      if (n == 1 && a == 0) Reply("\x1b[?1;0c");
      if (n == 1 && a == 52) Reply("\x1b/Z");
      break;
    case pcDCH:
      if (n >= 1) b->DeleteChars(a);
      break;
    case pcDL:
      if (n >= 1) b->DeleteLines(a);
      break;
    case pcECH:
      if (n >= 1) b->EraseChars(a);
      break;
    case pcED:
      // Only a single argument of 0, 1 or 2 erases anything.
      if (n != 1) break;
      if (a == 0) b->EraseToEOW();
      if (a == 1) b->EraseFromBOW();
      if (a == 2) b->EraseScreen();
      break;
    case pcEL:
      if (n != 1) break;
      if (a == 0) b->EraseToEOL();
      if (a == 1) b->EraseFromBOL();
      if (a == 2) b->EraseLine();
      break;
    case pcHTS: b->SetHorzTabStop(); break;
    case pcICH:
      if (n >= 1) b->InsertChars(a);
      break;
    case pcIL:
      if (n >= 1) b->InsertLines(a);
      break;
    case pcNEL: ExecuteTerminalCommand(ecNEL, nullptr); break;
    case pcRI: b->MoveCursorUp(true); break;
    case pcRIS: Reset(); break;
    case pcTBC:
      if (n >= 1 && a == 0) b->ClearHorzTabStop();
      if (n >= 1 && a == 3) b->ClearAllHorzTabStops();
      break;
    case pcDECSTBM:
      if (n >= 2) {
        const int bottom = parser_.GetArgument(1);
        // A top of 0 or less becomes 1, and a bottom of 0 or less becomes the last row, RowCount.
        b->SetScrollRegion(a <= 0 ? 1 : a, bottom <= 0 ? b->RowCount() : bottom);
      }
      break;
    case pcENQ: ExecuteTerminalCommand(ecAnswerback, nullptr); break;
    case pcBEL: ExecuteTerminalCommand(ecBell, nullptr); break;
    case pcBS: b->DoBackspace(); break;
    case pcLF: b->DoLineFeed(); break;
    case pcCR: b->DoCarriageReturn(); break;
    // SO and SI only flip the shift; SelectGraphics then picks the set the shift and mode call
    // for.
    case pcSO:
      shiftedOut_ = true;
      SelectGraphics();
      break;
    case pcSI:
      shiftedOut_ = false;
      SelectGraphics();
      break;
    case pcIND: b->MoveCursorDown(true); break;
    case pcDECALN: ExecuteTerminalCommand(ecDECALN, nullptr); break;
    case pcDECDHL:
      // Argument 0 marks the top half; any other single argument marks the bottom half.
      if (n == 1) SetLineAttr(a == 0 ? laDblHeightTop : laDblHeightBottom);
      break;
    case pcDECDWL: SetLineAttr(laDblWidth); break;
    case pcDECSWL: SetLineAttr(laNormal); break;
    case pcDECLL:
      // 0 clears all four LEDs, and 1..4 set bit n-1. Example: arguments 0;2 leave only bit 1 set,
      // a value of 2.
      for (int i = 0; i < n; ++i) {
        const int v = parser_.GetArgument(i);
        if (v == 0) leds_ = 0;
        if (v >= 1 && v <= 4) leds_ = static_cast<uint8_t>(leds_ | (1 << (v - 1)));
      }
      break;
    case pcDECREQTPARM: ParameterReport(); break;
    case pcSCS:
      // Argument 0 names the register and argument 1 the set; Designate reads both.
      if (n == 2) Designate();
      break;
    default: break;  // DECTST among them
  }
}

// Every number of a set or reset is acted on, as a VT100 does: "ESC[?6;7h" sets
// both modes. The parser reports a private list as the marker and its numbers.
void TAdVT100Emulator::SetMode(bool value) {
  const int n = parser_.ArgumentCount();
  // A private list needs the marker plus at least one number; the numbers after the marker are
  // each applied.
  if (n >= 2 && parser_.GetArgument(0) == TAdTerminalParser::kPrivateMode) {
    for (int i = 1; i < n; ++i) SetPrivateMode(parser_.GetArgument(i), value);
    return;
  }
  for (int i = 0; i < n; ++i) SetAnsiMode(parser_.GetArgument(i), value);
}

// Only modes 4 and 20 are acted on; each is also mirrored into the buffer, which does the
// inserting and the new-line handling.
void TAdVT100Emulator::SetAnsiMode(int mode, bool value) {
  if (mode == 4) {
    insert_ = value;
    Buffer()->UseInsertMode = value;
  } else if (mode == 20) {
    newLine_ = value;
    Buffer()->UseNewLineMode = value;
  }
}

// Modes 3, 5 and 6 use setters that act only on a real change. autoRepeat_ steers KeyDown, and
// cursorKeys_, ansiMode_ and keypad_ choose the key codes.
void TAdVT100Emulator::SetPrivateMode(int mode, bool value) {
  switch (mode) {
    case 1: cursorKeys_ = value; break;
    case 2: ansiMode_ = value; break;
    case 3: SetColumnMode(value); break;
    case 4: smoothScroll_ = value; break;
    case 5: SetScreenMode(value); break;
    case 6: SetOriginMode(value); break;
    case 7:
      autoWrap_ = value;
      Buffer()->UseAutoWrap = value;
      break;
    case 8: autoRepeat_ = value; break;
    case 9: interlace_ = value; break;
    case 999: keypad_ = value; break;
    default: break;
  }
}

void TAdVT100Emulator::SetColumnMode(bool value) {
  // Repeating the current mode changes nothing. Without a terminal the flag is still recorded, but
  // no resize happens.
  if (value == columns132_) return;
  columns132_ = value;
  if (Terminal()) Terminal()->SetColumns(value ? 132 : 80);
}

void TAdVT100Emulator::SetOriginMode(bool value) {
  if (value == origin_) return;
  origin_ = value;
  // With origin mode on, cursor addresses are relative, so absolute addressing is switched off.
  Buffer()->UseAbsAddress = !value;
}

void TAdVT100Emulator::SetScreenMode(bool value) {
  if (value == reverseScreen_) return;
  reverseScreen_ = value;
  // The whole screen repaints on the next paint; the early return keeps repeated sets from forcing
  // repaints.
  RefreshAll = true;
}

// SO and SI choose G1 or G0; in VT52 mode line drawing or US ASCII whatever they hold.
void TAdVT100Emulator::SelectGraphics() {
  if (ansiMode_)
    Buffer()->SetCharSet(shiftedOut_ ? g1_ : g0_);
  else
    Buffer()->SetCharSet(shiftedOut_ ? csLineDraw : csUSASCII);
}

// An unknown set leaves both registers alone. The buffer's current set changes only when the
// register given is the one in use; for example, designating G1 while shifted in only stores it.
void TAdVT100Emulator::Designate() {
  int set;
  switch (parser_.GetArgument(1)) {
    case 0: set = csLineDraw; break;
    case 1: set = csROM1; break;
    case 2: set = csROM2; break;
    case 65: set = csUK; break;
    case 66: set = csUSASCII; break;
    default: return;
  }
  const int which = parser_.GetArgument(0);
  if (which == 0) {
    g0_ = static_cast<uint8_t>(set);
    if (!shiftedOut_) Buffer()->SetCharSet(g0_);
  } else if (which == 1) {
    g1_ = static_cast<uint8_t>(set);
    if (shiftedOut_) Buffer()->SetCharSet(g1_);
  }
}

// Line attributes belong to display rows, whatever origin mode makes of the cursor row.
void TAdVT100Emulator::SetLineAttr(uint8_t value) {
  TAdTerminalBuffer* b = Buffer();
  // In origin mode cursor rows count from the origin row. Example: cursor row 2 with origin row 5
  // is display row 6.
  const int row = b->UseAbsAddress ? b->GetCursorRow() : b->GetCursorRow() + b->GetOriginRow() - 1;
  lineAttrs_.SetAttr(row, value);
  // The row below is repainted too, since its pairing with this row may have changed.
  InvalidateScreenRow(row);
  InvalidateBottomHalfBelow(row);
}

void TAdVT100Emulator::InvalidateBottomHalfBelow(int row) {
  // A bottom half paints together with the row above it, so a change to that row must repaint it
  // as well.
  if (lineAttrs_.GetAttr(row + 1) == laDblHeightBottom) InvalidateScreenRow(row + 1);
}

// A top half followed by a bottom half paints with it, and the reverse also holds; a half without
// its partner paints alone.
void TAdVT100Emulator::RowsPaintedWith(int row, int& first, int& last) {
  first = last = row;
  const uint8_t la = lineAttrs_.GetAttr(row);
  if (la == laDblHeightTop && lineAttrs_.GetAttr(row + 1) == laDblHeightBottom) last = row + 1;
  if (la == laDblHeightBottom && lineAttrs_.GetAttr(row - 1) == laDblHeightTop) first = row - 1;
}

void TAdVT100Emulator::InvalidateScreenRow(int row) {
  if (TAdCustomTerminal* t = Terminal()) t->InvalidateRow(row);
}

// The buffer's reset, then every mode as after creation; line attributes and LEDs stay.
void TAdVT100Emulator::Reset() {
  // The setters run after InitialState and compare against the stored flags, so
  // SetColumnMode(false) resizes the terminal to 80 columns only if 132 was set.
  Buffer()->Reset();
  InitialState();
  SetColumnMode(false);
  SetOriginMode(false);
  SetScreenMode(false);
}

// The first number is the request argument clamped to 0..1, plus 2; a request of 1 reports 3.
// Without a port, parity is 1, bits 2 and speed 120, and a baud rate missing from the table keeps
// 120.
void TAdVT100Emulator::ParameterReport() {
  int n = 1;
  if (parser_.ArgumentCount() == 1) n = std::clamp(parser_.GetArgument(0), 0, 1);
  int parity = 1, bits = 2, speed = 120;
  TApdCustomComPort* port = Terminal() ? Terminal()->ComPort() : nullptr;
  if (port) {
    parity = port->Parity() == pOdd ? 4 : port->Parity() == pEven ? 5 : 1;
    bits = port->DataBits() == 8 ? 1 : 2;
    static constexpr int kSpeeds[][2] = {{150, 32},   {300, 48},   {600, 56},   {1200, 64},
                                         {2400, 88},  {4800, 104}, {9600, 112}};
    for (const auto& s : kSpeeds)
      if (port->Baud() == s[0]) speed = s[1];
  }
  Reply(Format("\x1b[%d;%d;%d;%d;%d;%d;%dx", n + 2, parity, bits, speed, speed, 1, 0));
}

// ---------------------------------------------------------------- keyboard

void TAdVT100Emulator::KeyPress(WideChar& key) {
  // The character is echoed locally; in new-line mode a Return also sends a line feed.
  const char ch = KeyToAnsi(key);
  SendChar(ch, true, csKeyboard);
  if (ch == '\r' && newLine_) SendChar('\n', true, csKeyboard);
}

void TAdVT100Emulator::KeyDown(WORD& key, TShiftState shift) {
  // A key with bit 15 set is treated as a repeat: it is dropped by zeroing it when auto-repeat is
  // off, and is otherwise cleared of the bit.
  if (key & 0x8000) {
    if (!autoRepeat_) {
      key = 0;
      return;
    }
    key &= 0x7FFF;
  }
  // The key code becomes a literal backslash, x and two upper-case hex digits; for example, 0x26
  // looks up the text \x26 to find the key's name.
  String name = keyMap_.Get(Format("\\x%.2X", key));
  if (name.empty()) return;
  // The prefixes stack so that all three modifiers give shift+ctrl+alt+name.
  if (shift & ssAlt) name = "alt+" + name;
  if (shift & ssCtrl) name = "ctrl+" + name;
  if (shift & ssShift) name = "shift+" + name;
  String code = keyMap_.Get(name);
  if (code.empty()) return;
  // The last letter says which mode digit the sequence takes: c a cursor key, k a keypad key.
  if (code.back() == 'c')
    code.back() = !ansiMode_ ? '0' : cursorKeys_ ? '2' : '1';
  else if (code.back() == 'k')
    code.back() = static_cast<char>((ansiMode_ ? '5' : '3') + (keypad_ ? 1 : 0));
  // Example: a code ending in c becomes 0 in VT52 mode, and 2 or 1 in ANSI mode depending on
  // cursor-key mode; a keypad code ending in k becomes 5 or 6 in ANSI mode and 3 or 4 in VT52
  // mode.
  const String seq = keyMap_.Get(code);
  if (seq.empty()) return;
  SendKeySequence(seq);
  // This is read before key is zeroed. Zeroing key marks it handled, so it goes no further.
  const bool numLock = key == VK_NUMLOCK;
  key = 0;
  // Num Lock serves as PF1: its toggle is put back.
  if (numLock) RestoreNumLock();
}

namespace {
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

// The map's notation: \e is ESC, \xHH a byte. Nothing after an ESC is echoed.
void TAdVT100Emulator::SendKeySequence(const String& seq) {
  // escaped stays set once an ESC passes, so nothing after the first ESC in the sequence is
  // echoed.
  bool escaped = false;
  auto send = [&](char c) {
    if (c == 27) escaped = true;
    SendChar(c, !escaped, csKeyboard);
  };
  for (size_t i = 0; i < seq.size(); ++i) {
    const char c = seq[i];
    // A backslash that ends the sequence is sent as itself.
    if (c != '\\' || i + 1 >= seq.size()) {
      send(c);
      continue;
    }
    const char kind = seq[++i];
    if (kind == 'e') {
      send(27);
    } else if (kind == 'x') {
      // A missing or non-hex digit makes the byte '?'. Example: a sequence ending in \x4 sends
      // '?'.
      const int hi = i + 1 < seq.size() ? HexDigit(seq[i + 1]) : -1;
      const int lo = i + 2 < seq.size() ? HexDigit(seq[i + 2]) : -1;
      // This skips the two digits, or stops at the last character when fewer remain, so that the
      // loop's ++i ends the loop.
      i = std::min(i + 2, seq.size() - 1);
      const char byte = hi < 0 || lo < 0 ? '?' : static_cast<char>(hi * 16 + lo);
      // A carriage return is echoed even after an ESC, unlike the other bytes.
      if (byte == '\r') {
        // A carriage return is always echoed, and followed by a line feed in new-line mode.
        SendChar(byte, true, csKeyboard);
        if (newLine_) SendChar('\n', true, csKeyboard);
      } else {
        send(byte);
      }
    } else {
      // An unknown letter after a backslash sends both characters unchanged.
      send('\\');
      send(kind);
    }
  }
}

void TAdVT100Emulator::RestoreNumLock() {
  BYTE keys[256];
  // If the keyboard state cannot be read, nothing changes. The low bit of a key's entry is its
  // toggle, and flipping it undoes the toggle that the press made.
  if (!GetKeyboardState(keys)) return;
  keys[VK_NUMLOCK] ^= 1;
  SetKeyboardState(keys);
}

// ---------------------------------------------------------------- stored forms

namespace {
// At start-up, so that a form can name the class before any emulator exists.
[[maybe_unused]] const bool registeredAtStart = (RegisterVT100EmulatorClass(), true);
}  // namespace
