// The terminal's input: keys to the emulator with the keypad remapped, the
// left-button selection marked with the cells' Selected bit, copy and paste.
#include <algorithm>

#include "platform/vcl/Clipbrd.h"
#include "terminal/AdTerminal.h"

// ---------------------------------------------------------------- keys

namespace {
// Bit 24 of a key message's LParam marks an extended key, which on the keypad is Enter and,
// elsewhere, the separate arrow and editing block. Bit 30 is set when the key was already down,
// which is an autorepeat.
constexpr LPARAM kExtendedKey = 1 << 24;
constexpr LPARAM kPreviousKeyState = 1 << 30;

// The keypad's keys as they arrive with Num Lock off, and the codes the emulator gets.
WORD KeypadKey(WORD key) {
  // With Num Lock off, the keypad's non-extended keys arrive as these navigation codes, so each is
  // mapped back to its keypad code. Any other key passes through unchanged.
  switch (key) {
    case VK_CLEAR: return VK_NUMPAD5;
    case VK_PRIOR: return VK_NUMPAD9;
    case VK_NEXT: return VK_NUMPAD3;
    case VK_END: return VK_NUMPAD1;
    case VK_HOME: return VK_NUMPAD7;
    case VK_LEFT: return VK_NUMPAD4;
    case VK_UP: return VK_NUMPAD8;
    case VK_RIGHT: return VK_NUMPAD6;
    case VK_DOWN: return VK_NUMPAD2;
    case VK_INSERT: return VK_NUMPAD0;
    case VK_DELETE: return VK_DECIMAL;
    default: return key;
  }
}
}  // namespace

// The checks run in a set order. Escape during a drag only cancels the drag. Ctrl+C or Ctrl+Insert
// with a selection only copies. Shift, Ctrl or Alt alone never reach the emulator. A Result of 1
// marks the message as consumed.
void TAdCustomTerminal::KeyDownMsg(TMessage& m) {
  const WORD code = static_cast<WORD>(m.WParam);
  const TShiftState shift = KeyDataToShiftState(m.LParam);
  m.Result = 0;
  if (Selecting && code == VK_ESCAPE) {
    Perform(WM_CANCELMODE, 0, 0);
    m.Result = 1;
    return;
  }
  if (HandleCopyKey(code, shift)) {
    m.Result = 1;
    return;
  }
  if (code == VK_SHIFT || code == VK_CONTROL || code == VK_MENU) return;
  WORD key = code;
  // Keys from the separate cluster keep their codes, except the keypad's Enter, which becomes 0x2B
  // so that it differs from the main VK_RETURN.
  if (m.LParam & kExtendedKey) {
    if (key == VK_RETURN) key = 0x2B;
  } else if (!(GetKeyState(VK_NUMLOCK) & 1)) {
    key = KeypadKey(key);
  }
  // The high bit flags a repeat. For example, holding the keypad's 4 with Num Lock off sends
  // VK_LEFT, which is mapped to VK_NUMPAD4 (0x64) and then sent as 0x8064 on each repeat.
  if (m.LParam & kPreviousKeyState) key |= 0x8000;
  if (!emulator_) return;
  emulator_->KeyDown(key, shift);
  // A key that is zero after the emulator's call counts as handled.
  if (key == 0) m.Result = 1;
}

// Ctrl must be the only one of Ctrl, Shift and Alt held down. Ctrl+Shift+C, or Ctrl+C without a
// selection, goes on to the emulator as an ordinary key.
bool TAdCustomTerminal::HandleCopyKey(WORD key, TShiftState shift) {
  if (!HasSelection || (key != 'C' && key != VK_INSERT)) return false;
  if ((shift & (ssCtrl | ssShift | ssAlt)) != ssCtrl) return false;
  CopyToClipboard();
  return true;
}

void TAdCustomTerminal::KeyDown(WORD& key, TShiftState shift) {
  TApdBaseWinControl::KeyDown(key, shift);
  // The base handler may zero the key, and a zero key is not passed on. While WantAllKeys is set,
  // nothing goes to the emulator from here.
  if (!WantAllKeys && key != 0 && emulator_) emulator_->KeyDown(key, shift);
}

void TAdCustomTerminal::KeyPress(WideChar& key) {
  TApdBaseWinControl::KeyPress(key);
  if (key == 0 || !emulator_) return;
  emulator_->KeyPress(key);
  // With lazy display off, a key that changed the screen is painted at once rather than at the
  // next lazy step.
  if (!UseLazyDisplay && emulator_->NeedsUpdate()) RepaintStep();
}

// ---------------------------------------------------------------- mouse

void TAdCustomTerminal::SetMouseSelect(bool value) {
  if (value == mouseSelect_) return;
  mouseSelect_ = value;
  // Any change ends a drag under way. Turning selection off also unmarks the current selection,
  // while turning it on keeps it.
  Selecting = false;
  if (!value && emulator_ && emulator_->Buffer()) ClearSelection();
}

void TAdCustomTerminal::ClampToView(int& x, int& y) const {
  // The pixel is held inside the visible cells. For example, with CharWidth 8 and VisibleCols 80,
  // x lies in 0..639, so a drag past the right edge selects column OriginCol+79. With no visible
  // cells, the result is 0.
  x = std::clamp(x, 0, std::max(CharWidth() * VisibleCols - 1, 0));
  y = std::clamp(y, 0, std::max(CharHeight() * VisibleRows - 1, 0));
}

void TAdCustomTerminal::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  TApdBaseWinControl::MouseDown(button, shift, x, y);
  if (button != mbLeft) return;
  if (!Focused()) {
    if (CanFocus())
      SetFocus();
    else if (HandleAllocated())
      ::SetFocus(Handle());
  }
  // Selecting is set even with mouse selection off, so Escape and MouseUp still see a left-button
  // drag.
  Selecting = true;
  ClampToView(x, y);
  if (mouseSelect_) StartSelection(x, y);
}

void TAdCustomTerminal::MouseMove(TShiftState shift, int x, int y) {
  TApdBaseWinControl::MouseMove(shift, x, y);
  if (!Selecting) return;
  ClampToView(x, y);
  if (mouseSelect_) ExtendSelection(x, y);
}

void TAdCustomTerminal::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  TApdBaseWinControl::MouseUp(button, shift, x, y);
  if (!Selecting || button != mbLeft) return;
  // A click without a drag leaves the anchor cell as the selection, so AutoCopy copies that cell's
  // character and a line break.
  if (mouseSelect_ && AutoCopy) CopyToClipboard();
  Selecting = false;
}

// ---------------------------------------------------------------- selection

namespace {
// A cleared selection is all zeros, and any drawn selection has columns of at least 1.
bool IsEmpty(const TRect& s) { return s.Left <= 0 || s.Right <= 0; }
}  // namespace

// Columns are clamped to 1..ColCount, and rows outside the oldest scrollback row..RowCount are
// skipped. Every screen row that RowsPaintedWith reports for the row is invalidated.
void TAdCustomTerminal::SetCells(int row, int fromCol, int toCol, bool mark) {
  TAdTerminalBuffer* b = emulator_ ? emulator_->Buffer() : nullptr;
  fromCol = std::max(fromCol, 1);
  toCol = b ? std::min(toCol, b->ColCount()) : 0;
  if (!b || toCol < fromCol || row < OldestRow() || row > b->RowCount()) return;
  uint8_t* attrs = b->GetLineAttrPtr(row);
  if (mark) {
    // Marking only widens the recorded row range and unmarking never narrows it, so ClearSelection
    // may visit rows that are already clear.
    markedTop_ = std::min(markedTop_, row);
    markedBottom_ = std::max(markedBottom_, row);
  }
  for (int c = fromCol; c <= toCol; ++c) {
    if (mark)
      attrs[c - 1] |= Selected;
    else
      attrs[c - 1] &= static_cast<uint8_t>(~Selected);
  }
  int first, last;
  emulator_->RowsPaintedWith(row, first, last);
  for (int r = first; r <= last; ++r) InvalidateRow(r);
}

void TAdCustomTerminal::MarkCells(int row, int fromCol, int toCol) { SetCells(row, fromCol, toCol, true); }
void TAdCustomTerminal::UnmarkCells(int row, int fromCol, int toCol) { SetCells(row, fromCol, toCol, false); }

// The cells in reading order from (left, top) to (right, bottom), both ends included.
void TAdCustomTerminal::SetSpan(int top, int left, int bottom, int right, bool mark) {
  // For example, top 3, left 10, bottom 5 and right 4 with 80 columns: row 3 gets columns 10–80,
  // row 4 gets all 80, and row 5 gets columns 1–4.
  const int c = Columns();
  if (top == bottom) {
    SetCells(top, left, right, mark);
    return;
  }
  SetCells(top, left, c, mark);
  for (int r = top + 1; r < bottom; ++r) SetCells(r, 1, c, mark);
  SetCells(bottom, 1, right, mark);
}

void TAdCustomTerminal::StartSelection(int x, int y) {
  // Pixels become buffer cells. For example, x=100 with CharWidth 8 and OriginCol 1 gives column
  // 13.
  if (!IsEmpty(Selection) && Selection.Top >= OldestRow() && Selection.Bottom >= OldestRow()) ClearSelection();
  AnchorCol = x / CharWidth() + OriginCol;
  AnchorRow = y / CharHeight() + OriginRow;
  Selection = TRect{AnchorCol, AnchorRow, AnchorCol, AnchorRow};
}

void TAdCustomTerminal::ExtendSelection(int x, int y) {
  // An anchor of 0 means ClearSelection ran after a scroll or resize, so the drag stays inert
  // until the next StartSelection.
  if (AnchorCol <= 0) return;  // the selection went with a scroll
  HasSelection = true;
  const int col = std::clamp(x / CharWidth() + OriginCol, 1, Columns());
  const int row = std::clamp(y / CharHeight() + OriginRow, OldestRow(), Rows());
  // The rectangle holds reading order, not geometry: (Left, Top) is the first cell and (Right,
  // Bottom) the last. For example, anchor (10,5) with the pointer at (3,2) gives {3,2,10,5}.
  TRect n;
  if (row < AnchorRow)
    n = TRect{col, row, AnchorCol, AnchorRow};
  else if (row > AnchorRow)
    n = TRect{AnchorCol, AnchorRow, col, row};
  else
    n = TRect{std::min(col, AnchorCol), row, std::max(col, AnchorCol), row};
  const TRect o = Selection;
  // On a single row, the whole old span is unmarked and the new one marked, rather than diffing
  // the two.
  if (n.Top == n.Bottom) {
    SetSpan(o.Top, o.Left, o.Bottom, o.Right, false);
    MarkCells(n.Top, n.Left, n.Right);
  } else {
    // Only the edges that moved are touched.
    if (n.Top < o.Top)
      SetSpan(n.Top, n.Left, o.Top, o.Left, true);
    else if (n.Top == o.Top && n.Left < o.Left)
      MarkCells(n.Top, n.Left, o.Left);
    else if (n.Top == o.Top && n.Left > o.Left)
      UnmarkCells(n.Top, o.Left, n.Left - 1);
    else if (n.Top > o.Top)
      SetSpan(o.Top, o.Left, n.Top, n.Left - 1, false);
    // Example: the old end (20,5) moving to (30,5) marks 20–30 on row 5, while moving to (15,5)
    // unmarks 16–20.
    if (o.Bottom < n.Bottom)
      SetSpan(o.Bottom, o.Right, n.Bottom, n.Right, true);
    else if (o.Bottom == n.Bottom && n.Right > o.Right)
      MarkCells(n.Bottom, o.Right, n.Right);
    else if (o.Bottom == n.Bottom && n.Right < o.Right)
      UnmarkCells(n.Bottom, n.Right + 1, o.Right);
    else if (o.Bottom > n.Bottom)
      SetSpan(n.Bottom, n.Right + 1, o.Bottom, o.Right, false);
  }
  // The next move diffs against this span, so it must match the marks just drawn.
  Selection = n;
}

// An empty range (INT_MAX above INT_MIN) unmarks nothing. Unmarking never touches the range, so
// resetting it first is harmless.
void TAdCustomTerminal::ClearSelection() {
  // Every row that holds a mark, whole: wherever the marks went on it.
  const int top = markedTop_, bottom = markedBottom_;
  markedTop_ = INT_MAX;
  markedBottom_ = INT_MIN;
  for (int r = top; r <= bottom; ++r) SetCells(r, 1, Columns(), false);
  Selection = TRect{0, 0, 0, 0};
  AnchorCol = 0;
  AnchorRow = 0;
  HasSelection = false;
}

void TAdCustomTerminal::DropMovedSelection() {
  // The buffer's new size moved the marked cells, so the marked rows no longer name
  // them: every cell is unmarked, and a drag under way ends with the selection.
  if (markedTop_ <= markedBottom_) {
    // The marked cells could now be on any row, so every row the buffer holds is unmarked.
    markedTop_ = OldestRow();
    markedBottom_ = Rows();
  }
  ClearSelection();
  Selecting = false;
}

void TAdCustomTerminal::WatchBuffer(TAdTerminalBuffer* b, bool watch) {
  if (!b) return;
  // Any handler already set on the buffer is replaced. Unwatching leaves the buffer with none.
  b->OnScrollingRows =
      watch ? TAdScrollRowsNotifyEvent(this, &TAdCustomTerminal::BufferScrollingRows) : TAdScrollRowsNotifyEvent();
}

void TAdCustomTerminal::BufferScrollingRows(TObject*, int, int fromRow, int toRow) {
  // The marked cells would move with the text while the selection stays put:
  // it goes before the rows under it or its marks scroll, and a drag under way ends.
  const bool underSelection = !IsEmpty(Selection) && toRow >= Selection.Top && fromRow <= Selection.Bottom;
  // For example, with the selection on rows 4–6, a scroll of rows 1–24 clears it, while a scroll
  // of rows 10–24 keeps it unless marks lie there.
  const bool underMarks = toRow >= markedTop_ && fromRow <= markedBottom_;
  if (!underSelection && !underMarks) return;
  ClearSelection();
  Selecting = false;
}

// ---------------------------------------------------------------- clipboard

namespace {
// Closed again on every way out.
struct ClipboardOpen {
  explicit ClipboardOpen(TClipboard* c) : cb(c) { cb->Open(); }
  ~ClipboardOpen() { cb->Close(); }
  ClipboardOpen(const ClipboardOpen&) = delete;
  ClipboardOpen& operator=(const ClipboardOpen&) = delete;
  TClipboard* cb;
};
}  // namespace

// Example: selection (70,3)–(5,4) with 80 columns. Row 3 gives 11 characters and row 4 gives 5,
// and each row adds CR LF, so 20 bytes are reserved once. Rows that have left scrollback are
// skipped.
void TAdCustomTerminal::CopyToClipboard() {
  AnsiString text;
  TAdTerminalBuffer* b = emulator_ ? emulator_->Buffer() : nullptr;
  if (IsEmpty(Selection) || !b) {
    // With no selection or no buffer, a bare line break is copied.
    text = "\r\n";
  } else {
    const TRect s = Selection;
    const int c = b->ColCount();
    const int first = std::max(s.Top, OldestRow()), last = std::min(s.Bottom, b->RowCount());
    size_t size = 0;
    for (int r = first; r <= last; ++r) {
      const int from = r == s.Top ? s.Left : 1, to = r == s.Bottom ? s.Right : c;
      size += static_cast<size_t>(std::max(std::min(to, c) - from + 1, 0)) + 2;
    }
    text.reserve(size);
    for (int r = first; r <= last; ++r) {
      const auto* chars = static_cast<const char*>(b->GetLineCharPtr(r));
      const int from = std::max(r == s.Top ? s.Left : 1, 1), to = std::min(r == s.Bottom ? s.Right : c, c);
      if (to >= from) text.append(chars + from - 1, static_cast<size_t>(to - from + 1));
      text += "\r\n";
    }
  }
  TClipboard* cb = Clipboard();
  // The clipboard is closed even if SetAnsiText throws.
  const ClipboardOpen open(cb);
  cb->SetAnsiText(text);
}

void TAdCustomTerminal::PasteFromClipboard() {
  TClipboard* cb = Clipboard();
  const ClipboardOpen open(cb);
  if (!cb->HasFormat(CF_TEXT)) return;
  const AnsiString text = cb->AnsiText();
  // When the text goes to both the screen and the port, each character is written and then sent,
  // so the two stay in step. Without a port, PasteToPort does nothing.
  if (PasteToScreen && PasteToPort && comPort_) {
    for (char ch : text) {
      WriteChar(ch);
      comPort_->SendChar(ch);
    }
    return;
  }
  if (PasteToScreen) WriteString(text);
  if (PasteToPort && comPort_) comPort_->SendText(text);
}
