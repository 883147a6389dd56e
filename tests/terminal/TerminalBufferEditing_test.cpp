// Cursor motion, tabs, writing, erasing, inserting and deleting, and the
// rectangles each of them leaves to repaint.
#include "terminal/TerminalBuffer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "terminal/support/BufferText.h"

using namespace buffertest;

namespace {

// Counts OnCursorMoved notices; the motion test only checks whether at least one fired, so the
// sender and position arguments are ignored.
struct MoveCounter : TObject {
  int moves = 0;
  void Moved(TObject*, int, int) { ++moves; }
};

// The text is 77 dashes then "xyz0123", so the first count characters end at 'z' in column 80 when
// count is 80. Without auto wrap, count 83 writes "xyz012", and 'z', '0', '1' and '2' all land in
// column 80, leaving "xy2". With auto wrap, the 81st character '0' starts row 2 and leaves the
// cursor at column 2.
TEST(BufferWriting, RightMarginWrapsPerTheWrapModes) {
  struct Case {
    bool autoWrap, wrapDelay;
    int count;
    // RowText(b, 1).substr(77) is columns 78 to 80, so these strings are three characters long.
    std::string row1End, row2Start;  // last three cells of row 1, first three of row 2
    int cursorRow, cursorCol;
  } cases[] = {
      {true, true, 80, "xyz", "   ", 1, 80},   // the wrap waits for the next character
      {true, true, 81, "xyz", "0  ", 2, 2},
      {true, false, 80, "xyz", "   ", 2, 1},  // wraps right after the last column
      {true, false, 81, "xyz", "0  ", 2, 2},
      {false, true, 83, "xy2", "   ", 1, 80},  // every further character overwrites column 80
      {false, false, 83, "xy2", "   ", 1, 80},
  };
  // Each case builds a fresh buffer, so wrap state and modes from one case never reach the next.
  for (const Case& c : cases) {
    TAdTerminalBuffer b(false);
    b.UseAutoWrap = c.autoWrap;
    b.UseAutoWrapDelay = c.wrapDelay;
    std::string text(77, '-');
    text += "xyz0123";
    b.WriteString(text.substr(0, static_cast<size_t>(c.count)));
    // Labels a failing case by its modes and count, for example "11/80" for auto wrap with delay
    // and 80 characters.
    const std::string what = std::to_string(c.autoWrap) + std::to_string(c.wrapDelay) + "/" + std::to_string(c.count);
    EXPECT_EQ(RowText(b, 1).substr(77), c.row1End) << what;
    EXPECT_EQ(RowText(b, 2).substr(0, 3), c.row2Start) << what;
    EXPECT_EQ(b.GetCursorRow(), c.cursorRow) << what;
    EXPECT_EQ(b.GetCursorCol(), c.cursorCol) << what;
  }
}

// The buffer holds 200 rows and the display 24, so the scrollback runs from -175 to 0 and row -175
// is the oldest row that can be written.
TEST(BufferWriting, WrapAtTheBottomRightScrollsTheDisplayIntoTheScrollback) {
  TAdTerminalBuffer b(false);
  b.SetCursorPosition(-175, 1);
  b.WriteString("oldest");
  FillDisplay(b);
  b.SetCursorPosition(24, 80);
  // With the wrap delay the character fills column 80 and nothing scrolls yet, so scrollback row 0
  // is still blank.
  b.WriteChar('!');  // sets the pending wrap
  EXPECT_EQ(Trimmed(b, 0), "");
  // The pending wrap is carried out only now: every row moves up one, 'A' reaches row 0, "oldest"
  // falls off row -175, and '?' starts the new bottom row.
  b.WriteChar('?');
  EXPECT_EQ(RowText(b, 0), Line(b, 'A'));
  EXPECT_EQ(RowText(b, 1), Line(b, 'B'));
  EXPECT_EQ(RowText(b, 23), Line(b, 'X').substr(0, 79) + "!");
  EXPECT_EQ(Trimmed(b, 24), "?");
  EXPECT_EQ(Trimmed(b, -175), "");  // the oldest row is gone
  EXPECT_EQ(b.GetCursorRow(), 24);
  EXPECT_EQ(b.GetCursorCol(), 2);
  // The whole buffer scrolled, the scrollback too, and the last character went in.
  EXPECT_EQ(TakeRect(b), (TRect{1, -175, 80, 24}));
}

// Only rows 5 to 10 move: old row 5 is lost, rows 6 to 10 move up, and both the scrollback text in
// row 0 and the rows outside the region stay in place.
TEST(BufferWriting, WrapAtTheRegionBottomScrollsTheRegionOnly) {
  TAdTerminalBuffer b(false);
  FillDisplay(b);
  b.SetCursorPosition(0, 1);
  b.WriteString("scrollback");
  b.SetScrollRegion(5, 10);
  b.SetCursorPosition(10, 80);
  // Empties the invalid area left by the setup, so that TakeRect sees only what the two characters
  // change.
  Drain(b);
  b.WriteString("!?");
  EXPECT_EQ(RowText(b, 4), Line(b, 'D'));
  EXPECT_EQ(RowText(b, 5), Line(b, 'F'));  // old row 5 is lost
  EXPECT_EQ(RowText(b, 8), Line(b, 'I'));
  EXPECT_EQ(RowText(b, 9), Line(b, 'J').substr(0, 79) + "!");
  EXPECT_EQ(Trimmed(b, 10), "?");
  EXPECT_EQ(RowText(b, 11), Line(b, 'K'));
  EXPECT_EQ(Trimmed(b, 0), "scrollback");
  EXPECT_EQ(TakeRect(b), (TRect{1, 5, 80, 10}));
}

// In insert mode a written character pushes the rest of its row one cell right, so the whole row
// from the cursor to column 80 must be repainted.
TEST(BufferWriting, InsertModeShiftsTheRestOfTheRow) {
  TAdTerminalBuffer b(false);
  b.WriteString("abc");
  b.SetCursorCol(1);
  Drain(b);
  b.UseInsertMode = true;
  b.WriteChar('X');
  EXPECT_EQ(Trimmed(b, 1), "Xabc");
  EXPECT_EQ(b.GetCursorCol(), 2);
  EXPECT_EQ(TakeRect(b), (TRect{1, 1, 80, 1}));
  // At the row end the last cell is lost.
  b.SetCursorCol(1);
  // Each of the 80 inserted '=' pushes the row right and drops its last cell, so "Xabc" is pushed
  // out and only '=' is left.
  b.WriteString(std::string(80, '='));
  EXPECT_EQ(RowText(b, 1), Line(b, '='));
}

// The line feed at row 24 scrolls the whole buffer. New line mode also returns the cursor to
// column 1; otherwise it keeps column 30.
TEST(BufferMotion, LineFeedAtTheBottomScrollsAndKeepsOrReturnsTheColumn) {
  for (bool newLine : {false, true}) {
    TAdTerminalBuffer b(false);
    FillDisplay(b);
    b.UseNewLineMode = newLine;
    b.SetCursorPosition(24, 30);
    b.DoLineFeed();
    EXPECT_EQ(RowText(b, 0), Line(b, 'A'));
    EXPECT_EQ(RowText(b, 23), Line(b, 'X'));
    EXPECT_EQ(Trimmed(b, 24), "");
    EXPECT_EQ(b.GetCursorRow(), 24);
    EXPECT_EQ(b.GetCursorCol(), newLine ? 1 : 30);
    // Every row moved, the scrollback's too: a view scrolled back repaints them.
    EXPECT_EQ(TakeRect(b), (TRect{1, -175, 80, 24}));
  }
}

// Each case starts with the display filled and a region of rows 5 to 10. It checks the letter in
// column 41 of the region's two edge rows. A scroll down at the top clears row 5 and shows old row
// 9 ('I') in row 10. A scroll up at the bottom shows old row 6 ('F') in row 5 and clears row 10. A
// step that cannot move the cursor fires no notice, even when it scrolled.
TEST(BufferMotion, StepsAtTheAreaEdgesScrollOnlyWhenAsked) {
  struct Case {
    const char* name;
    int row, col;
    std::function<void(TAdTerminalBuffer&)> op;
    int wantRow, wantCol;
    char row5, row10;  // the letters rows 5 and 10 show afterwards (' ' cleared)
    // Only whether any notice fired is compared; the number of notices is not.
    bool moves;        // OnCursorMoved fired
  } cases[] = {
      {"up with scroll", 5, 7, [](auto& b) { b.MoveCursorUp(true); }, 5, 7, ' ', 'I', false},
      {"up without scroll", 5, 7, [](auto& b) { b.MoveCursorUp(false); }, 5, 7, 'E', 'J', false},
      {"up inside", 7, 7, [](auto& b) { b.MoveCursorUp(false); }, 6, 7, 'E', 'J', true},
      {"down with scroll", 10, 7, [](auto& b) { b.MoveCursorDown(true); }, 10, 7, 'F', ' ', false},
      {"down without scroll", 10, 7, [](auto& b) { b.MoveCursorDown(false); }, 10, 7, 'E', 'J', false},
      {"right without wrap", 7, 80, [](auto& b) { b.MoveCursorRight(false, false); }, 7, 80, 'E', 'J', false},
      {"right wraps", 7, 80, [](auto& b) { b.MoveCursorRight(true, false); }, 8, 1, 'E', 'J', true},
      {"right wraps and scrolls", 10, 80, [](auto& b) { b.MoveCursorRight(true, true); }, 10, 1, 'F', ' ', true},
      {"right at the bottom without scroll", 10, 80, [](auto& b) { b.MoveCursorRight(true, false); }, 10, 80, 'E',
       'J', false},
      {"left without wrap", 7, 1, [](auto& b) { b.MoveCursorLeft(false, true); }, 7, 1, 'E', 'J', false},
      {"left wraps", 7, 1, [](auto& b) { b.MoveCursorLeft(true, false); }, 6, 80, 'E', 'J', true},
      {"left wraps and scrolls", 5, 1, [](auto& b) { b.MoveCursorLeft(true, true); }, 5, 80, ' ', 'I', true},
      {"backspace at column 1", 7, 1, [](auto& b) { b.DoBackspace(); }, 7, 1, 'E', 'J', false},
      {"backspace", 5, 3, [](auto& b) { b.DoBackspace(); }, 5, 2, 'E', 'J', true},
  };
  // Rows 4 and 11 lie just outside the region, and each case checks that they never change.
  for (const Case& c : cases) {
    TAdTerminalBuffer b(false);
    FillDisplay(b);
    b.SetScrollRegion(5, 10);
    b.SetCursorPosition(c.row, c.col);
    // Reading the flag clears the moved flag left by creation and positioning; while it is still
    // set, a notice would fire even for an operation that does not move the cursor.
    b.GetCursorMoved();
    Drain(b);
    MoveCounter counter;
    b.OnCursorMoved = TAdTerminalCursorMovedEvent(&counter, &MoveCounter::Moved);
    c.op(b);
    EXPECT_EQ(b.GetCursorRow(), c.wantRow) << c.name;
    EXPECT_EQ(b.GetCursorCol(), c.wantCol) << c.name;
    EXPECT_EQ(RowText(b, 5)[40], c.row5) << c.name;
    EXPECT_EQ(RowText(b, 10)[40], c.row10) << c.name;
    EXPECT_EQ(counter.moves > 0, c.moves) << c.name;
    EXPECT_EQ(RowText(b, 4), Line(b, 'D')) << c.name;
    EXPECT_EQ(RowText(b, 11), Line(b, 'K')) << c.name;
    // A blank in column 41 of row 5 or row 10 can only come from a region scroll, so that is when
    // the region must be invalid; otherwise nothing may be.
    const bool scrolled = c.row5 == ' ' || c.row10 == ' ';
    EXPECT_EQ(TakeRect(b), scrolled ? (TRect{1, 5, 80, 10}) : (TRect{0, 0, 0, 0})) << c.name;
  }
}

// The default stops are columns 1, 9, 17 and so on up to 73. A forward tab with no stop further
// right goes to column 80. A back tab from 80 goes to 73, and a back tab from 1 stays at 1.
TEST(BufferTabs, HorizontalTabsStopAtStopsOrTheMargins) {
  struct Case {
    int from;
    bool back;
    int want;
  } cases[] = {{1, false, 9}, {9, false, 17}, {73, false, 80}, {74, false, 80}, {80, false, 80},
               {5, true, 1},  {17, true, 9},  {80, true, 73},  {1, true, 1}};
  for (const Case& c : cases) {
    TAdTerminalBuffer b(false);
    b.SetCursorCol(c.from);
    c.back ? b.DoBackHorzTab() : b.DoHorzTab();
    EXPECT_EQ(b.GetCursorCol(), c.want) << c.from << (c.back ? " back" : "");
  }
}

// Setting a stop at 5 and clearing the default stop at 9 gives the path 1, 5, 17. After all stops
// are cleared a tab goes straight to the margin. Reset brings back the default stops and homes the
// cursor, so the next tab reaches 9.
TEST(BufferTabs, HorizontalStopsAreSetClearedAndResetAtTheCursorColumn) {
  TAdTerminalBuffer b(false);
  b.SetCursorCol(5);
  b.SetHorzTabStop();
  b.SetCursorCol(9);
  b.ClearHorzTabStop();
  b.SetCursorCol(1);
  b.DoHorzTab();
  EXPECT_EQ(b.GetCursorCol(), 5);
  b.DoHorzTab();
  EXPECT_EQ(b.GetCursorCol(), 17);
  b.ClearAllHorzTabStops();
  b.SetCursorCol(1);
  b.DoHorzTab();
  EXPECT_EQ(b.GetCursorCol(), 80);
  b.Reset();
  b.DoHorzTab();
  EXPECT_EQ(b.GetCursorCol(), 9);
}

// After 80 characters the cursor waits at column 80 with a pending wrap. The back tab to 73 must
// drop that wrap, or 'T' would start row 2 instead of landing at index 72.
TEST(BufferTabs, BackTabWithAPendingWrapPutsTheNextCharacterOnTheStop) {
  TAdTerminalBuffer b(false);
  b.WriteString(std::string(80, '.'));
  ASSERT_EQ(b.GetCursorCol(), 80);
  b.DoBackHorzTab();
  b.WriteChar('T');
  EXPECT_EQ(RowText(b, 1)[72], 'T');
  EXPECT_EQ(Trimmed(b, 2), "");
}

// With no vertical stops, a tab goes to the bottom of the area and a back tab goes to row 1. Stops
// at 12 and 18 give the path 3, 12, 18, then back to 12 and to 1. After 18 is cleared, a tab from
// 13 goes to 24.
TEST(BufferTabs, VerticalTabsFollowDisplayRowStopsWithinTheArea) {
  TAdTerminalBuffer b(false);
  b.SetCursorRow(3);
  b.DoVertTab();
  EXPECT_EQ(b.GetCursorRow(), 24);  // no stops: the area bottom
  b.SetCursorRow(12);
  b.SetVertTabStop();
  b.SetCursorRow(18);
  b.SetVertTabStop();
  b.SetCursorRow(3);
  b.DoVertTab();
  EXPECT_EQ(b.GetCursorRow(), 12);
  b.DoVertTab();
  EXPECT_EQ(b.GetCursorRow(), 18);
  b.DoBackVertTab();
  EXPECT_EQ(b.GetCursorRow(), 12);
  b.DoBackVertTab();
  EXPECT_EQ(b.GetCursorRow(), 1);
  b.SetCursorRow(18);
  b.ClearVertTabStop();
  b.SetCursorRow(13);
  b.DoVertTab();
  EXPECT_EQ(b.GetCursorRow(), 24);
  // A region bounds the search; a stop in the scrollback cannot be set.
  b.SetScrollRegion(5, 10);
  // Setting the region homed the cursor to its top, row 5. The stop at 12 lies outside rows 5 to
  // 10, so the tab stops at the region bottom, 10.
  b.DoVertTab();
  EXPECT_EQ(b.GetCursorRow(), 10);
  b.SetScrollRegion(1, 24);
  b.SetCursorRow(0);
  b.SetVertTabStop();
  b.SetCursorRow(1);
  b.ClearAllVertTabStops();
  b.DoVertTab();
  EXPECT_EQ(b.GetCursorRow(), 24);
  b.DoBackVertTab();
  EXPECT_EQ(b.GetCursorRow(), 1);
}

// Row 10 before each erase: ABCDEFGHIJ... (column 1 'A'); the cursor on column 5.
TEST(BufferErasing, ErasesWithinARowClearExactlyTheNamedCells) {
  // A case whose first cleared column is greater than its last, such as 0 and -1, clears nothing
  // and expects an empty rectangle. EraseFromBOL clears through the cursor cell, so columns 1 to
  // 5; EraseChars(3) at column 5 clears columns 5 to 7.
  struct Case {
    const char* name;
    std::function<void(TAdTerminalBuffer&)> op;
    int firstCleared, lastCleared;  // columns of row 10
  } cases[] = {
      {"to end of line", [](auto& b) { b.EraseToEOL(); }, 5, 80},
      {"from start of line", [](auto& b) { b.EraseFromBOL(); }, 1, 5},
      {"line", [](auto& b) { b.EraseLine(); }, 1, 80},
      {"three characters", [](auto& b) { b.EraseChars(3); }, 5, 7},
      {"no characters", [](auto& b) { b.EraseChars(0); }, 0, -1},
      {"negative count", [](auto& b) { b.EraseChars(-4); }, 0, -1},
  };
  for (const Case& c : cases) {
    TAdTerminalBuffer b(false);
    std::string row;
    // The letters cycle A to Z, so column c holds 'A' + (c - 1) % 26; column 27 is 'A' again.
    for (int i = 0; i < 80; ++i) row += static_cast<char>('A' + i % 26);
    b.SetCursorPosition(10, 1);
    b.UseAutoWrap = false;
    b.WriteString(row);
    b.SetCursorPosition(10, 5);
    Drain(b);
    c.op(b);
    std::string want = row;
    for (int col = c.firstCleared; col <= c.lastCleared; ++col) want[col - 1] = ' ';
    EXPECT_EQ(RowText(b, 10), want) << c.name;
    EXPECT_EQ(b.GetCursorCol(), 5) << c.name;
    // TRect is left, top, right, bottom: a clear of columns 5 to 7 on row 10 is {5, 10, 7, 10}.
    const TRect rect = c.lastCleared < 0 ? TRect{0, 0, 0, 0} : TRect{c.firstCleared, 10, c.lastCleared, 10};
    EXPECT_EQ(TakeRect(b), rect) << c.name;
  }
}

// From (23, 70) the erase clears 11 cells on row 23 and all 80 cells of row 24. It stops at the
// area bottom, so the other 109 of the 200 are dropped and nothing wraps or scrolls.
TEST(BufferErasing, EraseCharsContinuesOnTheNextRowsUpToTheAreaBottom) {
  TAdTerminalBuffer b(false);
  FillDisplay(b);
  b.SetCursorPosition(23, 70);
  b.EraseChars(200);
  EXPECT_EQ(RowText(b, 23), Line(b, 'W').substr(0, 69) + std::string(11, ' '));
  EXPECT_EQ(Trimmed(b, 24), "");
  EXPECT_EQ(RowText(b, 22), Line(b, 'V'));
  EXPECT_EQ(RowText(b, 0), Line(b, ' '));
  EXPECT_EQ(TakeRect(b), (TRect{1, 23, 80, 24}));
  // A region stops it at the region bottom.
  FillDisplay(b);
  b.SetScrollRegion(5, 10);
  // From (9, 75) the erase clears 6 cells of row 9 and all of row 10, then stops at the region
  // bottom; row 11 keeps its 'K's.
  b.SetCursorPosition(9, 75);
  b.EraseChars(500);
  EXPECT_EQ(RowText(b, 9), Line(b, 'I').substr(0, 74) + std::string(6, ' '));
  EXPECT_EQ(Trimmed(b, 10), "");
  EXPECT_EQ(RowText(b, 11), Line(b, 'K'));
}

// EraseToEOW clears from the cursor cell to the end of the display: columns 5 to 80 of row 10 and
// rows 11 to 24. EraseFromBOW clears rows 1 to 9 and columns 1 to 5 of row 10. Neither erase moves
// the cursor.
TEST(BufferErasing, ErasesToAndFromTheEndOfTheWindow) {
  TAdTerminalBuffer b(false);
  FillDisplay(b);
  b.SetCursorPosition(0, 1);
  b.WriteString("kept");
  b.SetCursorPosition(10, 5);
  Drain(b);
  b.EraseToEOW();
  EXPECT_EQ(Trimmed(b, 10), "JJJJ");
  EXPECT_EQ(RowText(b, 9), Line(b, 'I'));
  for (int r = 11; r <= 24; ++r) EXPECT_EQ(Trimmed(b, r), "") << r;
  EXPECT_EQ(TakeRect(b), (TRect{1, 10, 80, 24}));

  FillDisplay(b);
  b.SetCursorPosition(10, 5);
  b.EraseFromBOW();
  EXPECT_EQ(RowText(b, 10), std::string(5, ' ') + Line(b, 'J').substr(5));
  for (int r = 1; r <= 9; ++r) EXPECT_EQ(Trimmed(b, r), "") << r;
  EXPECT_EQ(RowText(b, 11), Line(b, 'K'));
  EXPECT_EQ(Trimmed(b, 0), "kept");  // the scrollback is untouched
  EXPECT_EQ(TakeRect(b), (TRect{1, 1, 80, 10}));
  EXPECT_EQ(b.GetCursorRow(), 10);
  EXPECT_EQ(b.GetCursorCol(), 5);
}

// The 24 display rows become scrollback rows -23 to 0, so 'A' is at -23 and 'X' at 0. Everything
// older moves up by 24 rows, so "oldest" at -175 leaves the buffer.
TEST(BufferErasing, EraseScreenPushesTheDisplayIntoTheScrollbackAndKeepsTheCursor) {
  TAdTerminalBuffer b(false);
  FillDisplay(b);
  b.SetCursorPosition(-175, 1);
  b.WriteString("oldest");
  b.SetCursorPosition(17, 33);
  Drain(b);
  b.EraseScreen();
  EXPECT_EQ(b.GetCursorRow(), 17);
  EXPECT_EQ(b.GetCursorCol(), 33);
  EXPECT_EQ(RowText(b, 0), Line(b, 'X'));
  EXPECT_EQ(RowText(b, -23), Line(b, 'A'));
  for (int r = 1; r <= 24; ++r) EXPECT_EQ(Trimmed(b, r), "") << r;
  EXPECT_EQ(Trimmed(b, -175), "");  // pushed out of the oldest rows
  // Every row moved, so all of them are repainted, the scrollback too.
  EXPECT_EQ(TakeRect(b), (TRect{1, -175, 80, 24}));
}

// A buffer of 24 rows leaves no scrollback, so EraseScreen can only blank the display, and only
// the display is invalid.
TEST(BufferErasing, EraseScreenWithoutScrollbackClearsTheDisplay) {
  TAdTerminalBuffer b(false);
  b.tbSetSVRowCount(24);
  FillDisplay(b);
  b.SetCursorPosition(4, 4);
  b.EraseScreen();
  for (int r = 1; r <= 24; ++r) EXPECT_EQ(Trimmed(b, r), "") << r;
  EXPECT_EQ(b.GetCursorRow(), 4);
  EXPECT_EQ(TakeRect(b), (TRect{1, 1, 80, 24}));
}

// The first fill followed by EraseScreen puts letters into the scrollback, and the second fill
// puts letters on the display, so every part of the buffer has text that EraseAll must clear.
TEST(BufferErasing, EraseAllClearsTheScrollbackHomesAndRepaintsEveryRow) {
  for (bool relative : {false, true}) {
    TAdTerminalBuffer b(false);
    FillDisplay(b);
    b.EraseScreen();
    FillDisplay(b);
    b.SetScrollRegion(5, 10);
    // Under relative addressing GetCursorRow counts from the region top, so row 1 there is display
    // row 5.
    b.UseAbsAddress = !relative;
    b.SetCursorPosition(3, 9);
    Drain(b);
    b.EraseAll();
    for (int r : {-175, -5, 0, 1, 4, 5, 24}) EXPECT_EQ(Trimmed(b, r), "") << r;
    EXPECT_EQ(b.GetCursorRow(), 1);
    EXPECT_EQ(b.GetCursorCol(), 1);
    // With relative addressing the cursor goes to the region top, below display
    // rows that were cleared as well: they must be repainted too.
    EXPECT_EQ(TakeRect(b), (TRect{1, -175, 80, 24})) << relative;
  }
}

// The row is 74 dots, "vwxyz" in columns 75 to 79 and '#' in 80, and the expected text covers
// columns 75 to 79. Inserting 2 at column 76 pushes 'w' and 'x' to 78 and 79 and drops "z#".
// Deleting 2 there pulls "yz#" left and blanks the last two cells. A count of zero or below
// changes nothing and invalidates nothing.
TEST(BufferEditing, InsertAndDeleteCharactersAreCutAtTheRightMargin) {
  struct Case {
    bool insert;
    int count, col;
    std::string want;  // row 1 from column 75
  } cases[] = {
      {true, 5, 78, "vwx  "},   // only three cells fit
      {false, 5, 78, "vwx  "},
      {true, 2, 76, "v  wx"},
      {false, 2, 76, "vyz# "},
      {true, 0, 76, "vwxyz"},
      {false, -3, 76, "vwxyz"},
  };
  for (const Case& c : cases) {
    TAdTerminalBuffer b(false);
    std::string row(74, '.');
    row += "vwxyz";
    row += "#";
    // Without auto wrap, the 80th character leaves the cursor on row 1.
    b.UseAutoWrap = false;
    b.WriteString(row);
    b.SetCursorCol(c.col);
    Drain(b);
    c.insert ? b.InsertChars(c.count) : b.DeleteChars(c.count);
    EXPECT_EQ(RowText(b, 1).substr(74, 5), c.want) << c.insert << " " << c.count << "@" << c.col;
    EXPECT_EQ(b.GetCursorCol(), c.col);
    const bool changed = c.count > 0;
    EXPECT_EQ(TakeRect(b), changed ? (TRect{c.col, 1, 80, 1}) : (TRect{0, 0, 0, 0}));
  }
}

// The expected letters are read from column 41 of rows 18 to 24, whose filled letters are R to X.
// A count larger than the rows left below the cursor clears them all. With the region bottom at
// 22, rows 23 and 24 keep 'W' and 'X': inserting at 19 loses 'V', and deleting at 19 blanks row
// 22.
TEST(BufferEditing, InsertAndDeleteLinesMoveTheRowsDownToTheAreaBottom) {
  struct Case {
    int top, bottom;  // region, 1 and 24 for none
    bool insert;
    int count, row;
    std::string want;  // letters of rows 18..24 afterwards
  } cases[] = {
      {1, 24, false, 30, 20, "RS     "},
      {1, 24, true, 2, 20, "RS  TUV"},
      {1, 24, false, 2, 20, "RSVWX  "},
      {1, 24, true, 30, 20, "RS     "},
      {1, 22, true, 1, 19, "R STUWX"},
      {1, 22, false, 1, 19, "RTUV WX"},
  };
  for (const Case& c : cases) {
    TAdTerminalBuffer b(false);
    FillDisplay(b);
    // A region of 1 to 24 leaves the region off, so those cases work against the whole display.
    b.SetScrollRegion(c.top, c.bottom);
    b.SetCursorPosition(c.row, 11);
    Drain(b);
    c.insert ? b.InsertLines(c.count) : b.DeleteLines(c.count);
    std::string got;
    for (int r = 18; r <= 24; ++r) got += RowText(b, r)[40];
    const std::string what = std::string(c.insert ? "insert " : "delete ") + std::to_string(c.count) + " at " +
                             std::to_string(c.row) + " region " + std::to_string(c.bottom);
    EXPECT_EQ(got, c.want) << what;
    EXPECT_EQ(RowText(b, 1), Line(b, 'A')) << what;
    EXPECT_EQ(b.GetCursorRow(), c.row) << what;
    EXPECT_EQ(b.GetCursorCol(), 11) << what;
    // Only the rows from the cursor to the area bottom move, and exactly those are invalid, in
    // full width.
    EXPECT_EQ(TakeRect(b), (TRect{1, c.row, 80, c.bottom})) << what;
  }
}

}  // namespace
