#pragma once
// The model of the terminal screen: SVRowCount rows by ColCount columns of cells,
// the last RowCount rows being the display and the rows above them the
// scrollback, oldest first. Each cell has a character, a character-set number,
// an attribute byte, a foreground and a background colour.
//
// Buffer rows run from 0 (the oldest scrollback row) to SVRowCount - 1; D is
// SVRowCount - RowCount, the buffer row of the top display row. The interface
// speaks in display rows (1 = top display row, 0 and below the scrollback) and
// 1-based columns; cursor rows are relative to the scroll area while
// UseAbsAddress is off. Invalid rectangles have inclusive ends.
//
// Main thread only.
#include <cstdint>
#include <memory>

#include "platform/win32/WinTypes.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/Graphics.h"
#include "terminal/InvalidRectPool.h"
#include "terminal/TerminalArray.h"

// Posted to the registered terminal window when the screen needs repainting.
constexpr UINT TM_REPAINT = 0x7E8A;

// The attribute byte of a cell.
enum TAdTerminalCharAttr : uint8_t {
  Bold = 1,
  Underline = 2,
  Strikethrough = 4,
  Blink = 8,
  Reverse = 16,
  Invisible = 32,
  Selected = 64,
};

// (Sender, Row, Col): the cursor as GetCursorRow and GetCursorCol report it.
using TAdTerminalCursorMovedEvent = TMethodPtr<TObject*, int, int>;
// (Sender, Count, FromRow, ToRow): after every row scroll, rows as display rows,
// FromRow <= ToRow.
using TAdScrollRowsNotifyEvent = TMethodPtr<TObject*, int, int, int>;

class TAdTerminalBuffer : public TObject {
 public:
  explicit TAdTerminalBuffer(bool useWideChars);
  ~TAdTerminalBuffer() override;
  TAdTerminalBuffer(const TAdTerminalBuffer&) = delete;
  TAdTerminalBuffer& operator=(const TAdTerminalBuffer&) = delete;

  void Reset();

  // Sizes. The writers raise Exception for a count below 2 with the buffer unchanged.
  int ColCount() const { return colCount_; }
  int RowCount() const { return rowCount_; }
  int SVRowCount() const { return svRowCount_; }
  void tbSetColCount(int n);
  void tbSetRowCount(int n);  // ignores a count equal to RowCount or above SVRowCount
  void tbSetSVRowCount(int n);

  // Modes the command executor sets directly.
  bool UseAbsAddress = true;
  bool UseAutoWrap = true;
  bool UseAutoWrapDelay = true;
  bool UseInsertMode = false;
  bool UseNewLineMode = false;
  bool UseScrollRegion() const { return useScrollRegion_; }
  void SetUseScrollRegion(bool value);
  bool UseWideChars() const { return useWideChars_; }

  // Cursor and origin.
  int GetCursorRow() const;
  int GetCursorCol() const;
  void SetCursorRow(int row);
  void SetCursorCol(int col);
  void SetCursorPosition(int row, int col);
  int GetOriginRow() const;
  int GetOriginCol() const;
  void SetScrollRegion(int top, int bottom);  // display rows
  bool GetCursorMoved();                      // returns the moved flag and clears it

  // Rendition of written and cleared cells, and the defaults.
  uint8_t GetCharAttrs() const { return charAttrs_; }
  void SetCharAttrs(uint8_t attrs);
  uint8_t GetCharSet() const { return charSet_; }
  void SetCharSet(uint8_t charSet);
  TColor ForeColor() const { return foreColor_; }
  TColor BackColor() const { return backColor_; }
  void SetForeColor(TColor color);
  void SetBackColor(TColor color);
  char DefChar() const { return static_cast<char>(defChar_); }
  void SetDefChar(char ch);
  uint8_t DefCharAttrs = 0;
  uint8_t DefCharSet = 0;
  TColor DefForeColor() const { return defForeColor_; }
  TColor DefBackColor() const { return defBackColor_; }
  // Cells still in the old default colour take the new one.
  void SetDefForeColor(TColor color);
  void SetDefBackColor(TColor color);

  // The first cell of a display row (1 = top display row, 0 and below the
  // scrollback); ColCount cells of the array's width follow. A row outside the
  // buffer reads as the nearest buffer row.
  void* GetLineCharPtr(int row) const;  // 1 byte per cell, 2 with UseWideChars
  uint8_t* GetLineCharSetPtr(int row) const;
  uint8_t* GetLineAttrPtr(int row) const;
  TColor* GetLineForeColorPtr(int row) const;
  TColor* GetLineBackColorPtr(int row) const;

  // Invalid rectangles: columns 1-based, display rows, ends inclusive.
  bool HasInvalidRect() const;
  // The union of everything invalidated since the last call; empties the list.
  bool GetInvalidRect(TRect& rect);
  void RegisterTerminal(HWND handle);
  void DeregisterTerminal();

  TAdTerminalCursorMovedEvent OnCursorMoved;
  TAdScrollRowsNotifyEvent OnScrollRows;
  // Before every row scroll, with the arguments OnScrollRows gets after it: the
  // terminal's view (its selection), apart from the emulator's own notice. Reset
  // and EraseAll, which clear every row, give it a scroll of SVRowCount over them all.
  TAdScrollRowsNotifyEvent OnScrollingRows;

  // Cursor motion.
  void MoveCursorUp(bool scroll);
  void MoveCursorDown(bool scroll);
  void MoveCursorLeft(bool wrap, bool scroll);
  void MoveCursorRight(bool wrap, bool scroll);
  void DoBackspace();
  void DoCarriageReturn();
  void DoLineFeed();

  // Tabs.
  void DoHorzTab();
  void DoBackHorzTab();
  void DoVertTab();
  void DoBackVertTab();
  void SetHorzTabStop();
  void ClearHorzTabStop();
  void ClearAllHorzTabStops();
  void SetVertTabStop();
  void ClearVertTabStop();
  void ClearAllVertTabStops();

  // Writing.
  void WriteChar(char ch);
  void WriteString(const AnsiString& s);

  // Erasing, inserting and deleting; none moves the cursor except EraseAll.
  void EraseToEOL();
  void EraseFromBOL();
  void EraseLine();
  void EraseChars(int count);
  void EraseToEOW();
  void EraseFromBOW();
  // The display goes into the scrollback; the cursor stays.
  void EraseScreen();
  void EraseAll();
  void InsertChars(int count);
  void DeleteChars(int count);
  void InsertLines(int count);
  void DeleteLines(int count);

 private:
  int D() const { return svRowCount_ - rowCount_; }
  int AreaTop() const { return areaTop_; }
  int AreaBottom() const { return areaTop_ + areaHeight_ - 1; }
  int AreaRight() const { return colCount_ - 1; }
  int ScrollStart() const { return useScrollRegion_ ? areaTop_ : 0; }
  int BufferRowOfDisplayRow(int row) const;
  void tbAddInvalidRect(int row1, int col1, int row2, int col2);
  void InvalidateAll();
  void tbScrollRows(int count, int startRow, int endRow);
  // The line feed's scroll at the area bottom: the area, or every row above it too.
  void ScrollUpOneRow();
  void tbClearingAllRows();
  void tbFireOnCursorMovedEvent();
  void MoveCursorTo(int row, int col);
  void SetDefaultHorzTabStops();
  void ClearCells(int row, int fromCol, int toCol);
  template <class F>
  void ForEachArray(F f);

  std::unique_ptr<TadTerminalArray> chars_;
  std::unique_ptr<TadTerminalArray> charSets_;
  std::unique_ptr<TadTerminalArray> attrs_;
  std::unique_ptr<TadTerminalArray> foreColors_;
  std::unique_ptr<TadTerminalArray> backColors_;

  bool useWideChars_;
  bool useScrollRegion_ = false;
  int colCount_ = 0;
  int rowCount_ = 0;
  int svRowCount_ = 0;
  int cursorRow_ = 0;  // buffer row
  int cursorCol_ = 0;  // buffer column
  bool wrapPending_ = false;
  bool cursorMovedFlag_ = false;
  int areaTop_ = 0;  // buffer row; the area spans all columns
  int areaHeight_ = 0;
  int regionTop_ = 0;  // buffer rows
  int regionBottom_ = 0;

  uint8_t charAttrs_ = 0;
  uint8_t charSet_ = 0;
  TColor foreColor_ = 0xC0C0C0;
  TColor backColor_ = 0;
  uint8_t defChar_ = ' ';
  TColor defForeColor_ = 0xC0C0C0;
  TColor defBackColor_ = 0;

  uint8_t* horzTabStops_ = nullptr;  // ColCount bits
  uint8_t* vertTabStops_ = nullptr;  // RowCount bits, bit i for display row i + 1

  InvalidRectNode* invalidRects_ = nullptr;
  HWND terminalHandle_ = 0;
  // A repaint message is queued and the terminal has not taken the rectangle since.
  bool repaintPosted_ = false;
};
