/*
 * Holds the screen and its scrollback as five parallel arrays: characters, character sets,
 * attributes, fore colours and back colours. ForEachArray sizes and scrolls them together, and
 * each write stores a cell in all five. Each array's fill follows the current rendition, so
 * erased, inserted and scrolled-in cells take the current attributes and colours. The cursor is
 * kept as a 0-based buffer row and column, while the getters, setters and invalid rectangles use
 * 1-based numbers offset through D(). Changes widen one pending rectangle and post at most one
 * TM_REPAINT until GetInvalidRect takes the rectangle.
 */
#include "terminal/TerminalBuffer.h"

#include <algorithm>
#include <utility>

#include "platform/vcl/SysUtils.h"
#include "platform/win32/Messages.h"
#include "terminal/TabStops.h"

namespace {

int Clamp(int64_t value, int low, int high) {
  // Clamps in 64 bits, so callers can add an offset to any int without overflow; a row of
  // INT32_MAX plus an offset still clamps to the high bound.
  return static_cast<int>(std::clamp<int64_t>(value, low, high));
}

// The fill of an array from a value of its own width.
void SetFill(TadTerminalArray& array, uint32_t value) {
  // The value is cut to the array's item width before SetDefaultItem reads ItemSize bytes from it.
  switch (array.ItemSize()) {
    case 1: {
      const auto v = static_cast<uint8_t>(value);
      array.SetDefaultItem(&v);
      break;
    }
    case 2: {
      const auto v = static_cast<uint16_t>(value);
      array.SetDefaultItem(&v);
      break;
    }
    default:
      array.SetDefaultItem(&value);
      break;
  }
}

// The first position after `from` in the direction `step` (1 or -1), up to `last`,
// whose tab stop is set; `last` when none is. Position p has bit p - first of `bits`,
// which holds `count` bits; positions outside them have no stop.
int TabStopFrom(const uint8_t* bits, int count, int first, int from, int step, int last) {
  // E.g. with stops at bits 0, 8 and 16 and first 0: starting from 3 and stepping 1 finds 8, and
  // starting from 8 and stepping -1 finds 0. When no stop lies before last, the result is last
  // itself.
  for (int p = from + step; step > 0 ? p <= last : p >= last; p += step) {
    const int i = p - first;
    if (i >= 0 && i < count && TestBit(bits, i)) return p;
  }
  return last;
}

// Sets one coordinate of the cursor; true when it changed.
bool MoveTo(int& position, int target) {
  if (target == position) return false;
  position = target;
  return true;
}

}  // namespace

template <class F>
void TAdTerminalBuffer::ForEachArray(F f) {
  // Every resize, clear and scroll goes through this, so all five arrays keep the same dimensions
  // and the same row order.
  f(*chars_);
  f(*charSets_);
  f(*attrs_);
  f(*foreColors_);
  f(*backColors_);
}

TAdTerminalBuffer::TAdTerminalBuffer(bool useWideChars)
    : chars_(std::make_unique<TadTerminalArray>(useWideChars ? 2 : 1)),
      charSets_(std::make_unique<TadTerminalArray>(1)),
      attrs_(std::make_unique<TadTerminalArray>(1)),
      foreColors_(std::make_unique<TadTerminalArray>(4)),
      backColors_(std::make_unique<TadTerminalArray>(4)),
      useWideChars_(useWideChars) {
  // The fills are set before sizing, so the first allocation fills every cell with the starting
  // rendition.
  SetFill(*chars_, defChar_);
  SetFill(*charSets_, charSet_);
  SetFill(*attrs_, charAttrs_);
  SetFill(*foreColors_, static_cast<uint32_t>(foreColor_));
  SetFill(*backColors_, static_cast<uint32_t>(backColor_));

  // The arrays hold 200 rows while the screen has 24; the remaining rows are scrollback.
  constexpr int kCols = 80, kRows = 24, kAllRows = 200;
  ForEachArray([](TadTerminalArray& a) {
    a.SetColCount(kCols);
    a.SetRowCount(kAllRows);
  });
  colCount_ = kCols;
  rowCount_ = kRows;
  svRowCount_ = kAllRows;
  // Both sets are sized to the screen: the horizontal set has one bit per column, the vertical set
  // one bit per screen row.
  horzTabStops_ = ResizeBits(nullptr, 0, colCount_);
  vertTabStops_ = ResizeBits(nullptr, 0, rowCount_);
  ClearAllBits(horzTabStops_, colCount_);
  ClearAllBits(vertTabStops_, rowCount_);
  SetDefaultHorzTabStops();

  areaTop_ = D();
  areaHeight_ = rowCount_;
  regionTop_ = D();
  regionBottom_ = svRowCount_ - 1;
  cursorRow_ = D();
  cursorCol_ = 0;
  cursorMovedFlag_ = true;
  // The whole buffer starts invalid. The cursor flag is set, so the first GetCursorMoved call
  // reports a move.
  tbAddInvalidRect(D(), 0, svRowCount_ - 1, colCount_ - 1);
  tbFireOnCursorMovedEvent();
}

TAdTerminalBuffer::~TAdTerminalBuffer() {
  TRect r;
  // Every pending node goes back to the shared pool.
  while (PopRect(invalidRects_, r)) {
  }
  // Resizing to a count of 0 frees each set and returns null.
  horzTabStops_ = ResizeBits(horzTabStops_, colCount_, 0);
  vertTabStops_ = ResizeBits(vertTabStops_, rowCount_, 0);
}

void TAdTerminalBuffer::Reset() {
  // Listeners hear of the clearing before any cell changes.
  tbClearingAllRows();
  charAttrs_ = DefCharAttrs;
  foreColor_ = defForeColor_;
  backColor_ = defBackColor_;
  charSet_ = DefCharSet;
  // The fills are reset before Clear, so every cell takes the default rendition rather than the
  // current one.
  SetFill(*chars_, defChar_);
  SetFill(*charSets_, DefCharSet);
  SetFill(*attrs_, DefCharAttrs);
  SetFill(*foreColors_, static_cast<uint32_t>(defForeColor_));
  SetFill(*backColors_, static_cast<uint32_t>(defBackColor_));
  ForEachArray([](TadTerminalArray& a) { a.Clear(); });
  ClearAllBits(horzTabStops_, colCount_);
  ClearAllBits(vertTabStops_, rowCount_);
  SetDefaultHorzTabStops();
  UseAbsAddress = true;
  UseAutoWrap = true;
  UseAutoWrapDelay = true;
  UseInsertMode = false;
  UseNewLineMode = false;
  SetUseScrollRegion(false);
  wrapPending_ = false;
  // The region is already off and addressing is absolute, so row 1 here is row D().
  SetCursorRow(1);
  SetCursorCol(1);
  // Every row was cleared, the scrollback too: none may keep its old picture.
  InvalidateAll();
}

void TAdTerminalBuffer::SetDefaultHorzTabStops() {
  // Stops go at 1-based columns 1, 9, 17 and so on, that is bits 0, 8, 16; with 80 columns the
  // last stop is bit 72.
  for (int c = 1; c < colCount_; c += 8) SetBit(horzTabStops_, c - 1);
}

// ---- sizes

void TAdTerminalBuffer::tbSetColCount(int n) {
  // Checked before any change; the width must allow at least two columns.
  if (n < 2) throw Exception("TAdTerminalBuffer.tbSetColCount: new count too small");
  if (n == colCount_) return;
  // Columns added here start without tab stops; the default stops are not applied to them.
  horzTabStops_ = ResizeBits(horzTabStops_, colCount_, n);
  ForEachArray([n](TadTerminalArray& a) { a.SetColCount(n); });
  colCount_ = n;
  tbAddInvalidRect(D(), 0, svRowCount_ - 1, n - 1);
  // Either way the cursor ends at buffer row D(), column 0, because turning the region off homes
  // it there.
  if (useScrollRegion_) {
    SetUseScrollRegion(false);
  } else {
    cursorRow_ = D();
    cursorCol_ = 0;
  }
}

void TAdTerminalBuffer::tbSetRowCount(int n) {
  // A count equal to the current one, or beyond the buffer's rows, is ignored before the size
  // check, so those counts never throw.
  if (n == rowCount_ || n > svRowCount_) return;
  if (n < 2) throw Exception("TAdTerminalBuffer.tbSetRowCount: new count too small");
  if (useScrollRegion_) SetUseScrollRegion(false);
  vertTabStops_ = ResizeBits(vertTabStops_, rowCount_, n);
  // The screen is the bottom n rows of the buffer: 200 buffer rows and 24 screen rows put the area
  // top at 176. A cursor above that row is pulled down to it.
  areaTop_ = svRowCount_ - n;
  if (cursorRow_ < areaTop_) cursorRow_ = areaTop_;
  rowCount_ = n;
  areaHeight_ = n;
}

void TAdTerminalBuffer::tbSetSVRowCount(int n) {
  if (n < 2) throw Exception("TAdTerminalBuffer.tbSetSVRowCount: new count too small");
  if (n == svRowCount_) return;
  if (useScrollRegion_) SetUseScrollRegion(false);
  ForEachArray([n](TadTerminalArray& a) { a.SetRowCount(n); });
  // A buffer shorter than the screen shrinks the screen along with it.
  if (n < rowCount_) {
    vertTabStops_ = ResizeBits(vertTabStops_, rowCount_, n);
    rowCount_ = n;
    areaHeight_ = n;
  }
  areaTop_ = n - rowCount_;
  // The arrays keep their bottom rows, so the cursor shifts by the change to stay on the same
  // text; e.g. cutting 200 rows to 100 moves row 190 to 90. A cursor on a row that was cut away
  // goes to row 0.
  cursorRow_ = std::max(0, cursorRow_ + n - svRowCount_);
  svRowCount_ = n;
  tbAddInvalidRect(D(), 0, svRowCount_ - 1, colCount_ - 1);
}

// ---- cursor, origin and scroll region

int TAdTerminalBuffer::GetCursorRow() const {
  // 1-based. In absolute mode the row counts from row D(); otherwise it counts from the area top,
  // so with a scroll region, row 1 is the region's first row.
  return UseAbsAddress ? cursorRow_ - D() + 1 : cursorRow_ - areaTop_ + 1;
}

int TAdTerminalBuffer::GetCursorCol() const { return cursorCol_ + 1; }

void TAdTerminalBuffer::SetCursorRow(int row) {
  wrapPending_ = false;
  // Compared in the caller's numbering, so setting the same row fires nothing but still cancels a
  // pending wrap.
  if (row == GetCursorRow()) return;
  const int64_t base = UseAbsAddress ? D() : areaTop_;
  // Clamped to the whole buffer, not to the area; e.g. in relative mode with an area top of 176,
  // row 1 gives buffer row 176.
  cursorRow_ = Clamp(static_cast<int64_t>(row) + base - 1, 0, svRowCount_ - 1);
  cursorMovedFlag_ = true;
  tbFireOnCursorMovedEvent();
}

void TAdTerminalBuffer::SetCursorCol(int col) {
  wrapPending_ = false;
  if (col == GetCursorCol()) return;
  // E.g. a column of 0 or below clamps to 0, and 500 on 80 columns clamps to 79.
  cursorCol_ = Clamp(static_cast<int64_t>(col) - 1, 0, colCount_ - 1);
  cursorMovedFlag_ = true;
  tbFireOnCursorMovedEvent();
}

void TAdTerminalBuffer::SetCursorPosition(int row, int col) {
  wrapPending_ = false;
  SetCursorRow(row);
  SetCursorCol(col);
}

int TAdTerminalBuffer::GetOriginRow() const { return areaTop_ - D() + 1; }

int TAdTerminalBuffer::GetOriginCol() const { return 1; }

void TAdTerminalBuffer::SetScrollRegion(int top, int bottom) {
  wrapPending_ = false;
  if (bottom < top) std::swap(top, bottom);
  // A region needs at least two rows. The difference is taken in 64 bits, so extreme arguments
  // cannot overflow.
  if (static_cast<int64_t>(bottom) - top < 1) return;
  top = std::clamp(top, 1, rowCount_);
  bottom = std::clamp(bottom, 1, rowCount_);
  regionTop_ = top + D() - 1;
  regionBottom_ = bottom + D() - 1;
  // The region is turned off first, so setting a new one re-homes the cursor even when a region
  // was already in use. A region covering the whole screen stays off.
  if (useScrollRegion_) SetUseScrollRegion(false);
  if (!(top == 1 && bottom == rowCount_)) SetUseScrollRegion(true);
}

void TAdTerminalBuffer::SetUseScrollRegion(bool value) {
  if (value == useScrollRegion_) return;
  if (value) {
    // A region set before the buffer shrank may lie past its rows.
    regionTop_ = std::clamp(regionTop_, 0, svRowCount_ - 1);
    // The bottom is kept at or below the last buffer row and at or above the top, so the area
    // always has at least one row.
    regionBottom_ = std::clamp(regionBottom_, regionTop_, svRowCount_ - 1);
    areaTop_ = regionTop_;
    areaHeight_ = regionBottom_ - regionTop_ + 1;
  } else {
    areaTop_ = D();
    areaHeight_ = rowCount_;
  }
  // Both directions home the cursor to the area's top row, column 0. useScrollRegion_ changes only
  // after the event has fired.
  cursorRow_ = areaTop_;
  cursorCol_ = 0;
  cursorMovedFlag_ = true;
  tbFireOnCursorMovedEvent();
  useScrollRegion_ = value;
}

bool TAdTerminalBuffer::GetCursorMoved() {
  // Reading clears the flag, so each move is reported to only one reader.
  const bool moved = cursorMovedFlag_;
  cursorMovedFlag_ = false;
  return moved;
}

void TAdTerminalBuffer::tbFireOnCursorMovedEvent() {
  // The flag stays set until GetCursorMoved reads it. Every call before then fires the event
  // again, even for a move that was already reported.
  if (OnCursorMoved && cursorMovedFlag_) OnCursorMoved(this, GetCursorRow(), GetCursorCol());
}

void TAdTerminalBuffer::MoveCursorTo(int row, int col) {
  // No clamping is done here; every caller in this file passes a position inside the area.
  cursorRow_ = row;
  cursorCol_ = col;
  cursorMovedFlag_ = true;
  tbFireOnCursorMovedEvent();
}

// ---- rendition

void TAdTerminalBuffer::SetCharAttrs(uint8_t attrs) {
  // Unlike the other rendition setters, this one always rewrites the fill, even when the value has
  // not changed.
  charAttrs_ = attrs;
  SetFill(*attrs_, attrs);
}

void TAdTerminalBuffer::SetCharSet(uint8_t charSet) {
  if (charSet == charSet_) return;
  charSet_ = charSet;
  SetFill(*charSets_, charSet);
}

void TAdTerminalBuffer::SetForeColor(TColor color) {
  if (color == foreColor_) return;
  foreColor_ = color;
  SetFill(*foreColors_, static_cast<uint32_t>(color));
}

void TAdTerminalBuffer::SetBackColor(TColor color) {
  if (color == backColor_) return;
  backColor_ = color;
  SetFill(*backColors_, static_cast<uint32_t>(color));
}

void TAdTerminalBuffer::SetDefChar(char ch) {
  const auto c = static_cast<uint8_t>(ch);
  if (c == defChar_) return;
  defChar_ = c;
  SetFill(*chars_, c);
}

void TAdTerminalBuffer::SetDefForeColor(TColor color) {
  if (color == defForeColor_) return;
  // Only cells still in the old default colour take the new one. Cells in any other colour keep
  // theirs, and so does the current fore colour.
  foreColors_->ReplaceItems(&defForeColor_, &color);
  defForeColor_ = color;
}

void TAdTerminalBuffer::SetDefBackColor(TColor color) {
  if (color == defBackColor_) return;
  // As with the fore colour, only cells in the old default change.
  backColors_->ReplaceItems(&defBackColor_, &color);
  defBackColor_ = color;
}

// ---- cell access

int TAdTerminalBuffer::BufferRowOfDisplayRow(int row) const {
  // Display row 1 is buffer row D(). Rows outside the buffer clamp to its first or last row, so
  // the line pointers are non-null once the arrays hold a block.
  return Clamp(static_cast<int64_t>(row) + D() - 1, 0, svRowCount_ - 1);
}

void* TAdTerminalBuffer::GetLineCharPtr(int row) const {
  // Each pointer is to column 0 of the row, and the row's ColCount cells follow it contiguously.
  return chars_->GetItemPtr(BufferRowOfDisplayRow(row), 0);
}

uint8_t* TAdTerminalBuffer::GetLineCharSetPtr(int row) const {
  return static_cast<uint8_t*>(charSets_->GetItemPtr(BufferRowOfDisplayRow(row), 0));
}

uint8_t* TAdTerminalBuffer::GetLineAttrPtr(int row) const {
  return static_cast<uint8_t*>(attrs_->GetItemPtr(BufferRowOfDisplayRow(row), 0));
}

TColor* TAdTerminalBuffer::GetLineForeColorPtr(int row) const {
  return static_cast<TColor*>(foreColors_->GetItemPtr(BufferRowOfDisplayRow(row), 0));
}

TColor* TAdTerminalBuffer::GetLineBackColorPtr(int row) const {
  return static_cast<TColor*>(backColors_->GetItemPtr(BufferRowOfDisplayRow(row), 0));
}

// ---- invalidation and scrolling

void TAdTerminalBuffer::tbAddInvalidRect(int row1, int col1, int row2, int col2) {
  const int d = D();
  // Converts buffer rows and 0-based columns into the 1-based display rectangle the painter uses;
  // buffer rows above D() give numbers below 1.
  const TRect rect{col1 + 1, row1 - d + 1, col2 + 1, row2 - d + 1};
  // Only the union is ever taken: widen the pending rectangle, so that a stream
  // that is not painted for a while does not hold a node per character.
  if (InvalidRectNode* head = invalidRects_) {
    // Folded to a single node first, so the head holds the whole union before it widens.
    if (head->Next != nullptr) MergeRects(head);
    head->Left = std::min(head->Left, rect.Left);
    head->Top = std::min(head->Top, rect.Top);
    head->Right = std::max(head->Right, rect.Right);
    head->Bottom = std::max(head->Bottom, rect.Bottom);
  } else {
    AddRect(invalidRects_, rect);
  }
  // The terminal repaints from the buffer's state whatever the message says, so
  // one queued message serves every invalidation until it takes the rectangle.
  if (terminalHandle_ != 0 && !repaintPosted_) {
    // repaintPosted_ records whether the post succeeded, so a failed post is tried again on the
    // next invalidation.
    repaintPosted_ = PostMessage(terminalHandle_, TM_REPAINT, 0, 0) != FALSE;
  }
}

// Covers every buffer row from 0 to the last, scrollback included.
void TAdTerminalBuffer::InvalidateAll() { tbAddInvalidRect(0, 0, svRowCount_ - 1, colCount_ - 1); }

bool TAdTerminalBuffer::HasInvalidRect() const {
  TRect r;
  return PeekRect(invalidRects_, r);
}

bool TAdTerminalBuffer::GetInvalidRect(TRect& rect) {
  // Cleared even when nothing is pending, so the next invalidation posts a fresh message.
  repaintPosted_ = false;
  if (invalidRects_ == nullptr) return false;
  // The nodes are folded first, so a single pop returns the union of everything pending.
  if (invalidRects_->Next != nullptr) MergeRects(invalidRects_);
  return PopRect(invalidRects_, rect);
}

void TAdTerminalBuffer::RegisterTerminal(HWND handle) {
  terminalHandle_ = handle;
  // No message has been posted to the new window yet.
  repaintPosted_ = false;
}

void TAdTerminalBuffer::DeregisterTerminal() {
  terminalHandle_ = 0;
  repaintPosted_ = false;
}

void TAdTerminalBuffer::tbScrollRows(int count, int startRow, int endRow) {
  // The arrays move the rows between reversed bounds too (IL or DL with the cursor
  // below the area): the notices name those rows, top first.
  if (endRow < startRow) std::swap(startRow, endRow);
  // Both notices carry display row numbers: one is sent before the arrays move, one after.
  if (OnScrollingRows) OnScrollingRows(this, count, startRow - D() + 1, endRow - D() + 1);
  ForEachArray([=](TadTerminalArray& a) { a.ScrollRows(count, startRow, endRow); });
  if (OnScrollRows) OnScrollRows(this, count, startRow - D() + 1, endRow - D() + 1);
}

void TAdTerminalBuffer::ScrollUpOneRow() {
  tbScrollRows(1, ScrollStart(), AreaBottom());
  // Without a region the scrollback moves as well: its rows are repainted too, so a
  // view scrolled back shows what they hold now. Only rows in view are painted.
  tbAddInvalidRect(ScrollStart(), 0, AreaBottom(), AreaRight());
}

void TAdTerminalBuffer::tbClearingAllRows() {
  // Covers every buffer row, from display number 1 - D() for buffer row 0 through display row
  // rowCount_, with the buffer's row count as the count.
  if (OnScrollingRows) OnScrollingRows(this, svRowCount_, 1 - D(), rowCount_);
}

void TAdTerminalBuffer::ClearCells(int row, int fromCol, int toCol) {
  // The cleared cells take each array's fill, which is the current rendition.
  ForEachArray([=](TadTerminalArray& a) { a.ClearItems(row, fromCol, toCol); });
}

// ---- cursor motion

void TAdTerminalBuffer::MoveCursorUp(bool scroll) {
  wrapPending_ = false;
  if (cursorRow_ > AreaTop()) {
    MoveCursorTo(cursorRow_ - 1, cursorCol_);
  } else if (scroll) {
    // At the area top, the area's rows move down one; the top row is cleared and the cursor stays
    // on it.
    tbScrollRows(-1, AreaTop(), AreaBottom());
    tbAddInvalidRect(AreaTop(), 0, AreaBottom(), AreaRight());
  }
}

void TAdTerminalBuffer::MoveCursorDown(bool scroll) {
  wrapPending_ = false;
  if (cursorRow_ < AreaBottom()) {
    MoveCursorTo(cursorRow_ + 1, cursorCol_);
  } else if (scroll) {
    ScrollUpOneRow();
  }
}

void TAdTerminalBuffer::MoveCursorLeft(bool wrap, bool scroll) {
  wrapPending_ = false;
  if (cursorCol_ > 0) {
    MoveCursorTo(cursorRow_, cursorCol_ - 1);
  } else if (!wrap) {
    return;
  } else if (cursorRow_ > AreaTop()) {
    // With wrap on, the left edge leads to the previous row's right edge. At the area top, the
    // area scrolls down instead and the cursor goes to the right edge of the cleared top row.
    MoveCursorTo(cursorRow_ - 1, AreaRight());
  } else if (scroll) {
    tbScrollRows(-1, AreaTop(), AreaBottom());
    tbAddInvalidRect(AreaTop(), 0, AreaBottom(), AreaRight());
    MoveCursorTo(cursorRow_, AreaRight());
  }
}

void TAdTerminalBuffer::MoveCursorRight(bool wrap, bool scroll) {
  wrapPending_ = false;
  if (cursorCol_ < AreaRight()) {
    MoveCursorTo(cursorRow_, cursorCol_ + 1);
  } else if (!wrap) {
    return;
  } else if (cursorRow_ < AreaBottom()) {
    // With wrap on, the right edge leads to column 0 of the next row. At the area bottom, the area
    // scrolls up instead and the cursor goes to column 0 of the cleared bottom row.
    MoveCursorTo(cursorRow_ + 1, 0);
  } else if (scroll) {
    ScrollUpOneRow();
    MoveCursorTo(cursorRow_, 0);
  }
}

void TAdTerminalBuffer::DoBackspace() {
  wrapPending_ = false;
  if (cursorCol_ > 0) MoveCursorTo(cursorRow_, cursorCol_ - 1);
}

void TAdTerminalBuffer::DoCarriageReturn() {
  wrapPending_ = false;
  // Only a real move sets the flag; a return made while already at column 0 adds nothing new to
  // report.
  if (cursorCol_ != 0) cursorMovedFlag_ = true;
  cursorCol_ = 0;
  tbFireOnCursorMovedEvent();
}

void TAdTerminalBuffer::DoLineFeed() {
  wrapPending_ = false;
  // In new-line mode a line feed also returns the cursor to column 0.
  if (UseNewLineMode) DoCarriageReturn();
  MoveCursorDown(true);
}

// ---- tabs

void TAdTerminalBuffer::DoHorzTab() {
  wrapPending_ = false;
  if (colCount_ > 0) {
    // Finds the next stop right of the cursor, or the area's right edge when there is none; e.g.
    // with stops at 0, 8 and 16 and the cursor at 3, the cursor goes to 8. Past the last stop it
    // goes to AreaRight().
    const int col = TabStopFrom(horzTabStops_, colCount_, 0, cursorCol_, 1, AreaRight());
    if (MoveTo(cursorCol_, col)) cursorMovedFlag_ = true;
  }
  tbFireOnCursorMovedEvent();
}

void TAdTerminalBuffer::DoBackHorzTab() {
  wrapPending_ = false;
  if (colCount_ > 0) {
    // Moving left, the fallback is column 0.
    const int col = TabStopFrom(horzTabStops_, colCount_, 0, cursorCol_, -1, 0);
    if (MoveTo(cursorCol_, col)) cursorMovedFlag_ = true;
  }
  tbFireOnCursorMovedEvent();
}

void TAdTerminalBuffer::DoVertTab() {
  wrapPending_ = false;
  if (rowCount_ > 0) {
    // Vertical stop bit i belongs to buffer row D() + i. With no stop below the cursor, it goes to
    // AreaBottom().
    const int row = TabStopFrom(vertTabStops_, rowCount_, D(), cursorRow_, 1, AreaBottom());
    if (MoveTo(cursorRow_, row)) cursorMovedFlag_ = true;
  }
  tbFireOnCursorMovedEvent();
}

void TAdTerminalBuffer::DoBackVertTab() {
  wrapPending_ = false;
  if (rowCount_ > 0) {
    const int row = TabStopFrom(vertTabStops_, rowCount_, D(), cursorRow_, -1, AreaTop());
    if (MoveTo(cursorRow_, row)) cursorMovedFlag_ = true;
  }
  tbFireOnCursorMovedEvent();
}

void TAdTerminalBuffer::SetHorzTabStop() {
  if (colCount_ > 0) SetBit(horzTabStops_, cursorCol_);
}

void TAdTerminalBuffer::ClearHorzTabStop() {
  if (colCount_ > 0) ClearBit(horzTabStops_, cursorCol_);
}

void TAdTerminalBuffer::ClearAllHorzTabStops() { ClearAllBits(horzTabStops_, colCount_); }

void TAdTerminalBuffer::SetVertTabStop() {
  const int i = cursorRow_ - D();
  // Only screen rows have a bit; a cursor outside them changes nothing.
  if (rowCount_ > 0 && i >= 0 && i < rowCount_) SetBit(vertTabStops_, i);
}

void TAdTerminalBuffer::ClearVertTabStop() {
  const int i = cursorRow_ - D();
  if (rowCount_ > 0 && i >= 0 && i < rowCount_) ClearBit(vertTabStops_, i);
}

void TAdTerminalBuffer::ClearAllVertTabStops() { ClearAllBits(vertTabStops_, rowCount_); }

// ---- writing

void TAdTerminalBuffer::WriteChar(char ch) {
  // A wrap deferred by the previous character is carried out now, before writing. The cursor moves
  // to column 0 of the next row, scrolling at the bottom. With auto-wrap off it stays put, and
  // this character overwrites the last column.
  if (wrapPending_) {
    MoveCursorRight(UseAutoWrap, true);
    wrapPending_ = false;
  }
  const int row = cursorRow_;
  const int col = cursorCol_;
  // In insert mode, the row's cells from the cursor on shift right one place in every array, and
  // the last cell falls off.
  if (UseInsertMode) ForEachArray([=](TadTerminalArray& a) { a.InsertItems(1, row, col); });

  // A 16-bit character cell holds the byte's value, as an 8-bit one does.
  chars_->WriteItem(static_cast<uint8_t>(ch), row, col);
  charSets_->WriteItem(charSet_, row, col);
  attrs_->WriteItem(charAttrs_, row, col);
  foreColors_->WriteItem(static_cast<uint32_t>(foreColor_), row, col);
  backColors_->WriteItem(static_cast<uint32_t>(backColor_), row, col);

  // Insert mode changed every cell up to the right edge, so the rectangle reaches there.
  tbAddInvalidRect(row, col, row, UseInsertMode ? AreaRight() : col);

  // With the delay, writing the last column leaves the cursor on it and sets the pending wrap;
  // e.g. on 80 columns, the cursor stays at column 79 after the 80th character until the next one
  // arrives.
  if (UseAutoWrapDelay && cursorCol_ == AreaRight()) {
    wrapPending_ = true;
  } else {
    MoveCursorRight(UseAutoWrap, true);
  }
}

void TAdTerminalBuffer::WriteString(const AnsiString& s) {
  for (char ch : s) WriteChar(ch);
}

// ---- erasing

void TAdTerminalBuffer::EraseToEOL() {
  wrapPending_ = false;
  ClearCells(cursorRow_, cursorCol_, AreaRight());
  tbAddInvalidRect(cursorRow_, cursorCol_, cursorRow_, AreaRight());
}

void TAdTerminalBuffer::EraseFromBOL() {
  wrapPending_ = false;
  ClearCells(cursorRow_, 0, cursorCol_);
  tbAddInvalidRect(cursorRow_, 0, cursorRow_, cursorCol_);
}

void TAdTerminalBuffer::EraseLine() {
  wrapPending_ = false;
  ClearCells(cursorRow_, 0, AreaRight());
  tbAddInvalidRect(cursorRow_, 0, cursorRow_, AreaRight());
}

void TAdTerminalBuffer::EraseChars(int count) {
  wrapPending_ = false;
  int remaining = count;
  int row = cursorRow_;
  int col = cursorCol_;
  while (remaining > 0) {
    // E.g. AreaRight 79, column 75 and count 10 clear columns 75..79 of this row and 0..4 of the
    // next. Clearing stops once it passes AreaBottom().
    const int n = std::min(remaining, AreaRight() - col + 1);
    ClearCells(row, col, col + n - 1);
    tbAddInvalidRect(row, col, row, col + n - 1);
    remaining -= n;
    ++row;
    col = 0;
    if (row > AreaBottom()) break;
  }
}

void TAdTerminalBuffer::EraseToEOW() {
  wrapPending_ = false;
  const int row = cursorRow_;
  // This row is cleared to the buffer's last column, not to AreaRight().
  ClearCells(row, cursorCol_, colCount_ - 1);
  tbAddInvalidRect(row, cursorCol_, row, colCount_ - 1);
  if (row < svRowCount_ - 1) {
    // Scrolling the rows below by their own number clears them all, because the count exceeds the
    // span; e.g. at row 100 of 200, rows 101..199 scroll by 99.
    tbScrollRows(svRowCount_ - 1 - row, row + 1, svRowCount_ - 1);
    tbAddInvalidRect(row + 1, 0, svRowCount_ - 1, colCount_ - 1);
  }
}

void TAdTerminalBuffer::EraseFromBOW() {
  wrapPending_ = false;
  const int row = cursorRow_;
  ClearCells(row, 0, cursorCol_);
  tbAddInvalidRect(row, 0, row, cursorCol_);
  if (row > D()) {
    // Likewise, the rows from D() up to the one above the cursor are cleared by a scroll of their
    // own count.
    tbScrollRows(row - D(), D(), row - 1);
    tbAddInvalidRect(D(), 0, row - 1, colCount_ - 1);
  }
}

void TAdTerminalBuffer::EraseScreen() {
  wrapPending_ = false;
  // The buffer's rows move up by the screen's height and its bottom rowCount_ rows are cleared;
  // the cursor does not move.
  tbScrollRows(rowCount_, 0, svRowCount_ - 1);
  // Every row moved, the scrollback rows too: repaint them all, so a view
  // scrolled back into the scrollback keeps no stale rows either.
  InvalidateAll();
}

void TAdTerminalBuffer::EraseAll() {
  wrapPending_ = false;
  // Listeners hear of the clearing before the cells change.
  tbClearingAllRows();
  ForEachArray([](TadTerminalArray& a) { a.Clear(); });
  SetCursorRow(1);
  SetCursorCol(1);
  // The new cursor row may lie below display rows that were cleared too.
  InvalidateAll();
}

// ---- inserting and deleting

void TAdTerminalBuffer::InsertChars(int count) {
  wrapPending_ = false;
  // Cut at the area's right edge. A zero or negative count, or a cursor past AreaRight(), does
  // nothing.
  const int n = std::min(count, AreaRight() - cursorCol_ + 1);
  if (n <= 0) return;
  const int row = cursorRow_, col = cursorCol_;
  ForEachArray([=](TadTerminalArray& a) { a.InsertItems(n, row, col); });
  tbAddInvalidRect(row, col, row, AreaRight());
}

void TAdTerminalBuffer::DeleteChars(int count) {
  wrapPending_ = false;
  const int n = std::min(count, AreaRight() - cursorCol_ + 1);
  if (n <= 0) return;
  const int row = cursorRow_, col = cursorCol_;
  ForEachArray([=](TadTerminalArray& a) { a.DeleteItems(n, row, col); });
  tbAddInvalidRect(row, col, row, AreaRight());
}

void TAdTerminalBuffer::InsertLines(int count) {
  wrapPending_ = false;
  // Any count beyond the buffer's rows clears the whole range alike; cutting it
  // there keeps its negation in range.
  const int n = Clamp(count, -svRowCount_, svRowCount_);
  // Negated because inserting lines moves the rows from the cursor downward, which is a negative
  // scroll.
  tbScrollRows(-n, cursorRow_, AreaBottom());
  // The min and max cover the range whichever side of AreaBottom() the cursor is on.
  tbAddInvalidRect(std::min(cursorRow_, AreaBottom()), 0, std::max(cursorRow_, AreaBottom()), AreaRight());
}

void TAdTerminalBuffer::DeleteLines(int count) {
  wrapPending_ = false;
  const int n = Clamp(count, -svRowCount_, svRowCount_);
  // Deleting lines moves the rows below the cursor up, and cleared rows come in at AreaBottom().
  tbScrollRows(n, cursorRow_, AreaBottom());
  tbAddInvalidRect(std::min(cursorRow_, AreaBottom()), 0, std::max(cursorRow_, AreaBottom()), AreaRight());
}
