// The screen model: sizes, coordinates, scroll region, rendition, notices,
// invalid rectangles and reset.
#include "terminal/TerminalBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "terminal/support/BufferText.h"

using namespace buffertest;

namespace {

// Records each OnCursorMoved and OnScrollRows notice in the order it arrives, together with the
// last sender, so that tests can compare whole sequences.
struct Recorder : TObject {
  struct Move {
    int row, col;
    // The defaulted comparison lets EXPECT_EQ compare recorded moves and scrolls field by field.
    bool operator==(const Move&) const = default;
  };
  struct Scroll {
    int count, from, to;
    bool operator==(const Scroll&) const = default;
  };
  std::vector<Move> moves;
  std::vector<Scroll> scrolls;
  TObject* sender = nullptr;
  void Moved(TObject* s, int row, int col) {
    sender = s;
    moves.push_back({row, col});
  }
  void Scrolled(TObject* s, int count, int from, int to) {
    sender = s;
    scrolls.push_back({count, from, to});
  }
};

// The buffer holds 200 rows, 24 of them on the display, so the scrollback is rows -175 to 0. The
// moved flag starts set and reading it clears it. The whole display starts invalid, and a single
// take empties the list.
TEST(TerminalBuffer, NewBufferIsAnEmptyEightyByTwentyFourScreenWithScrollback) {
  TAdTerminalBuffer b(false);
  EXPECT_EQ(b.ColCount(), 80);
  EXPECT_EQ(b.RowCount(), 24);
  EXPECT_EQ(b.SVRowCount(), 200);
  EXPECT_EQ(b.GetCursorRow(), 1);
  EXPECT_EQ(b.GetCursorCol(), 1);
  EXPECT_EQ(b.GetOriginRow(), 1);
  EXPECT_EQ(b.GetOriginCol(), 1);
  EXPECT_TRUE(b.GetCursorMoved());
  EXPECT_FALSE(b.GetCursorMoved());
  EXPECT_TRUE(b.HasInvalidRect());
  EXPECT_EQ(TakeRect(b), (TRect{1, 1, 80, 24}));
  EXPECT_FALSE(b.HasInvalidRect());
  for (int row : {-175, 0, 1, 24}) {
    EXPECT_EQ(RowText(b, row), Line(b, ' ')) << row;
    EXPECT_EQ(b.GetLineForeColorPtr(row)[79], 0xC0C0C0);
    EXPECT_EQ(b.GetLineBackColorPtr(row)[0], 0);
    EXPECT_EQ(b.GetLineAttrPtr(row)[0], 0);
    EXPECT_EQ(b.GetLineCharSetPtr(row)[0], 0);
  }
  // Horizontal stops every eighth column from 1 to 73, no vertical stops.
  std::vector<int> stops;
  // Twelve tabs pass the nine stops from 9 to 73, then stay at the right margin.
  for (int i = 0; i < 12; ++i) {
    b.DoHorzTab();
    stops.push_back(b.GetCursorCol());
  }
  EXPECT_EQ(stops, (std::vector<int>{9, 17, 25, 33, 41, 49, 57, 65, 73, 80, 80, 80}));
  b.DoVertTab();
  EXPECT_EQ(b.GetCursorRow(), 24);
}

// Counts below 2 throw an Exception carrying the setter's message and change neither the sizes nor
// the invalid area.
TEST(TerminalBuffer, SizeWritersRejectCountsBelowTwoAndLeaveTheBufferAlone) {
  struct Case {
    void (TAdTerminalBuffer::*setter)(int);
    int count;
    const char* message;
  } cases[] = {
      {&TAdTerminalBuffer::tbSetColCount, 1, "TAdTerminalBuffer.tbSetColCount: new count too small"},
      {&TAdTerminalBuffer::tbSetColCount, -3, "TAdTerminalBuffer.tbSetColCount: new count too small"},
      {&TAdTerminalBuffer::tbSetRowCount, 1, "TAdTerminalBuffer.tbSetRowCount: new count too small"},
      {&TAdTerminalBuffer::tbSetRowCount, 0, "TAdTerminalBuffer.tbSetRowCount: new count too small"},
      {&TAdTerminalBuffer::tbSetSVRowCount, 1, "TAdTerminalBuffer.tbSetSVRowCount: new count too small"},
  };
  for (const Case& c : cases) {
    TAdTerminalBuffer b(false);
    Drain(b);
    // A setter that returns normally fails the case, since each count here must be rejected.
    try {
      (b.*c.setter)(c.count);
      ADD_FAILURE() << "no exception for " << c.message << " " << c.count;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message, c.message);
      // The thrown object must be the plain Exception class, not a class derived from it.
      EXPECT_EQ(e.ClassName(), "Exception");
    }
    EXPECT_EQ(b.ColCount(), 80);
    EXPECT_EQ(b.RowCount(), 24);
    EXPECT_EQ(b.SVRowCount(), 200);
    EXPECT_FALSE(b.HasInvalidRect());
  }
}

// Setting the current counts is not a change: the cursor stays and nothing is invalid. 300 display
// rows would exceed the 200-row buffer, so that call changes nothing either.
TEST(TerminalBuffer, SizeWritersIgnoreTheCurrentCountAndRowsBeyondTheBuffer) {
  TAdTerminalBuffer b(false);
  Drain(b);
  b.SetCursorPosition(5, 5);
  b.tbSetColCount(80);
  b.tbSetRowCount(24);
  b.tbSetRowCount(300);
  b.tbSetSVRowCount(200);
  EXPECT_EQ(b.RowCount(), 24);
  EXPECT_EQ(b.GetCursorRow(), 5);
  EXPECT_EQ(b.GetCursorCol(), 5);
  EXPECT_FALSE(b.HasInvalidRect());
}

// With 10 rows in total the display shrinks to 10 and keeps the bottom rows. Row r shows letter
// 'A' + 13 + r: row 1 shows 'O', old row 15, and row 10 shows 'X', old row 24.
TEST(TerminalBuffer, ShrinkingTheBufferBelowTheDisplayKeepsTheBottomRows) {
  TAdTerminalBuffer b(false);
  FillDisplay(b);
  b.tbSetSVRowCount(10);
  EXPECT_EQ(b.SVRowCount(), 10);
  EXPECT_EQ(b.RowCount(), 10);
  for (int r = 1; r <= 10; ++r) EXPECT_EQ(RowText(b, r), Line(b, static_cast<char>('A' + 13 + r))) << r;
  EXPECT_EQ(TakeRect(b), (TRect{1, 1, 80, 10}));
  // No scrollback is left: the cursor cannot leave the display.
  b.SetCursorRow(0);
  EXPECT_EQ(b.GetCursorRow(), 1);
}

// Growing keeps the scrollback letters, repaints the display only and leaves the cursor alone. At
// 30 rows the scrollback is six rows, -5 to 0, and the newest are kept: 'X' at 0 and 'S' at -5.
TEST(TerminalBuffer, GrowingTheScrollbackKeepsTheDisplayAndTheNewestScrollbackRows) {
  TAdTerminalBuffer b(false);
  FillDisplay(b);
  b.SetCursorPosition(1, 1);
  b.EraseScreen();  // the letters become scrollback rows -23..0
  Drain(b);
  b.SetCursorPosition(3, 4);
  b.tbSetSVRowCount(100);
  EXPECT_EQ(TakeRect(b), (TRect{1, 1, 80, 24}));
  EXPECT_EQ(b.GetCursorRow(), 3);
  EXPECT_EQ(b.GetCursorCol(), 4);
  EXPECT_EQ(RowText(b, 0), Line(b, 'X'));
  EXPECT_EQ(RowText(b, -23), Line(b, 'A'));
  b.tbSetSVRowCount(30);
  EXPECT_EQ(RowText(b, 0), Line(b, 'X'));
  EXPECT_EQ(RowText(b, -5), Line(b, 'S'));
  EXPECT_EQ(b.GetCursorRow(), 3);
}

// The 10 extra display rows come from the newest scrollback, so old display row 1 is now row 11
// and the letters end at 34. No repaint is reported.
TEST(TerminalBuffer, MoreDisplayRowsShowTheNewestScrollbackRows) {
  TAdTerminalBuffer b(false);
  FillDisplay(b);
  b.tbSetRowCount(34);
  EXPECT_EQ(RowText(b, 11), Line(b, 'A'));
  EXPECT_EQ(RowText(b, 34), Line(b, 'X'));
  EXPECT_FALSE(b.HasInvalidRect());
  // The cursor kept its buffer row; fewer rows pull it into the display.
  EXPECT_EQ(b.GetCursorRow(), 11);
  // Five rows keep old rows 20 to 24, so row 1 shows 'T'.
  b.tbSetRowCount(5);
  EXPECT_EQ(b.GetCursorRow(), 1);
  EXPECT_EQ(RowText(b, 1), Line(b, 'T'));
}

// The rows keep their 80 columns when the width grows to 100; the new columns are blank and the
// whole display is invalid.
TEST(TerminalBuffer, ColumnCountChangeKeepsColumnsAndHomesTheCursor) {
  TAdTerminalBuffer b(false);
  FillDisplay(b);
  b.SetCursorPosition(7, 30);
  b.tbSetColCount(100);
  EXPECT_EQ(Trimmed(b, 2), Line(b, 'B').substr(0, 80));
  EXPECT_EQ(TakeRect(b), (TRect{1, 1, 100, 24}));
  EXPECT_EQ(b.GetCursorRow(), 1);
  EXPECT_EQ(b.GetCursorCol(), 1);
  b.tbSetColCount(40);
  EXPECT_EQ(RowText(b, 3), Line(b, 'C'));
  // Tab stops past the new width are gone, those below it stay.
  b.SetCursorCol(34);
  b.DoHorzTab();
  EXPECT_EQ(b.GetCursorCol(), 40);
  b.DoBackHorzTab();
  EXPECT_EQ(b.GetCursorCol(), 33);
}

// Each size setter switches the region off and homes the cursor. The scrollback setter gets 100,
// since 20 would be below the 24 display rows.
TEST(TerminalBuffer, SizeChangesSwitchTheScrollRegionOff) {
  for (void (TAdTerminalBuffer::*setter)(int) :
       {&TAdTerminalBuffer::tbSetSVRowCount, &TAdTerminalBuffer::tbSetRowCount, &TAdTerminalBuffer::tbSetColCount}) {
    TAdTerminalBuffer b(false);
    b.SetScrollRegion(5, 10);
    b.SetCursorPosition(8, 8);
    ASSERT_TRUE(b.UseScrollRegion());
    (b.*setter)(setter == &TAdTerminalBuffer::tbSetSVRowCount ? 100 : 20);
    EXPECT_FALSE(b.UseScrollRegion());
    EXPECT_EQ(b.GetOriginRow(), 1);
    EXPECT_EQ(b.GetCursorRow(), 1);
    EXPECT_EQ(b.GetCursorCol(), 1);
  }
}

// The cursor starts at (12, 9). A call that changes nothing leaves it at 12; any call that changes
// the region homes it to the new origin. Reversed bounds are swapped, so 10, 5 becomes rows 5 to
// 10 with origin 5. A bottom past the display is clamped, so 3, 30 becomes rows 3 to 24.
TEST(TerminalBuffer, ScrollRegionIsOrderedClampedAndHomesTheCursor) {
  struct Case {
    bool regionOnBefore;
    int top, bottom;
    bool wantOn;
    int wantOrigin, wantCursorRow;
  } cases[] = {
      {false, 5, 5, false, 1, 12},   // one row is not a region
      {false, 10, 5, true, 5, 5},    // reversed bounds
      {false, 1, 24, false, 1, 12},  // the whole display with the region off: nothing
      {true, 1, 24, false, 1, 1},    // the whole display switches it off
      {false, 0, 1, true, 1, 1},     // clamped to a one-row region
      {false, -50, 500, false, 1, 12},  // clamped to the whole display: nothing
      {true, 3, 30, true, 3, 3},
  };
  for (const Case& c : cases) {
    TAdTerminalBuffer b(false);
    // Cases that start with the region on use rows 2 to 6, so that turning it off or changing it
    // is a real change.
    if (c.regionOnBefore) b.SetScrollRegion(2, 6);
    b.SetCursorPosition(12, 9);
    b.SetScrollRegion(c.top, c.bottom);
    EXPECT_EQ(b.UseScrollRegion(), c.wantOn) << c.top << "," << c.bottom;
    EXPECT_EQ(b.GetOriginRow(), c.wantOrigin) << c.top << "," << c.bottom;
    EXPECT_EQ(b.GetCursorRow(), c.wantCursorRow) << c.top << "," << c.bottom;
  }
}

// With the region at 5, relative row 3 is absolute 5 + 3 - 1 = 7. Relative row 20 would be
// absolute 24 and is clamped only to the buffer, not to the region; -500 is clamped to -175.
TEST(TerminalBuffer, RelativeAddressingCountsFromTheRegionTop) {
  TAdTerminalBuffer b(false);
  b.SetScrollRegion(5, 10);
  b.UseAbsAddress = false;
  b.SetCursorRow(3);
  EXPECT_EQ(b.GetCursorRow(), 3);
  b.UseAbsAddress = true;
  EXPECT_EQ(b.GetCursorRow(), 7);
  b.UseAbsAddress = false;
  b.SetCursorRow(20);  // below the region, clamped only to the buffer
  b.UseAbsAddress = true;
  EXPECT_EQ(b.GetCursorRow(), 24);
  b.UseAbsAddress = false;
  b.SetCursorRow(-500);
  b.UseAbsAddress = true;
  EXPECT_EQ(b.GetCursorRow(), -175);
}

// Rows are clamped to -175 through 24 and columns to 1 through 80; rows 0 and below are scrollback
// rows that a write can reach.
TEST(TerminalBuffer, CursorSettersClampToTheWholeBuffer) {
  struct Case {
    int row, col, wantRow, wantCol;
  } cases[] = {
      {0, 1, 0, 1}, {-1000, 1, -175, 1}, {30, 500, 24, 80}, {5, 0, 5, 1}, {5, -7, 5, 1},
  };
  for (const Case& c : cases) {
    TAdTerminalBuffer b(false);
    b.SetCursorPosition(c.row, c.col);
    EXPECT_EQ(b.GetCursorRow(), c.wantRow) << c.row;
    EXPECT_EQ(b.GetCursorCol(), c.wantCol) << c.col;
  }
  // Row 0 is the newest scrollback row.
  TAdTerminalBuffer b(false);
  b.SetCursorPosition(0, 1);
  b.WriteChar('q');
  EXPECT_EQ(Trimmed(b, 0), "q");
  EXPECT_EQ(Trimmed(b, 1), "");
}

// Writes at (3, 5) and (10, 2) merge into the union {2, 3, 5, 10}, the left and top being the
// smaller of each and the right and bottom the larger. One take returns it and leaves nothing
// behind.
TEST(TerminalBuffer, InvalidRectanglesMergeIntoOneUnionThatEmptiesTheList) {
  TAdTerminalBuffer b(false);
  Drain(b);
  b.SetCursorPosition(3, 5);
  b.WriteChar('a');
  b.SetCursorPosition(10, 2);
  b.WriteChar('b');
  EXPECT_TRUE(b.HasInvalidRect());
  TRect r;
  ASSERT_TRUE(b.GetInvalidRect(r));
  EXPECT_EQ(r, (TRect{2, 3, 5, 10}));
  EXPECT_FALSE(b.HasInvalidRect());
  EXPECT_FALSE(b.GetInvalidRect(r));
}

// The current attributes, character set and colours go into the written cell and into the cells
// cleared by EraseToEOL. The cleared cells are filled with the default character '.'. Row 2 is
// untouched and keeps background 0.
TEST(TerminalBuffer, RenditionGoesIntoWrittenAndClearedCells) {
  TAdTerminalBuffer b(false);
  b.SetCharAttrs(Bold | Underline);
  b.SetCharSet(2);
  b.SetForeColor(0x0000FF);
  b.SetBackColor(0x00FF00);
  b.SetDefChar('.');
  b.WriteChar('z');
  b.EraseToEOL();  // from column 2
  EXPECT_EQ(b.GetCharAttrs(), Bold | Underline);
  for (int col : {0, 1, 79}) {
    EXPECT_EQ(RowText(b, 1)[col], col == 0 ? 'z' : '.');
    EXPECT_EQ(b.GetLineAttrPtr(1)[col], Bold | Underline);
    EXPECT_EQ(b.GetLineCharSetPtr(1)[col], 2);
    EXPECT_EQ(b.GetLineForeColorPtr(1)[col], 0x0000FF);
    EXPECT_EQ(b.GetLineBackColorPtr(1)[col], 0x00FF00);
  }
  EXPECT_EQ(b.GetLineBackColorPtr(2)[0], 0);
}

// In a wide buffer each byte is stored zero extended, so 0xE9 becomes 0x00E9, not a negative
// value. The same cell pointer still shows the cells after EraseLine.
TEST(TerminalBuffer, WideCharacterCellsHoldZeroExtendedCharacters) {
  TAdTerminalBuffer b(true);
  EXPECT_TRUE(b.UseWideChars());
  b.WriteString("\xE9x");
  const auto* cells = static_cast<const uint16_t*>(b.GetLineCharPtr(1));
  EXPECT_EQ(cells[0], 0x00E9);
  EXPECT_EQ(cells[1], uint16_t('x'));
  EXPECT_EQ(cells[2], uint16_t(' '));
  b.SetDefChar('\xB7');
  b.EraseLine();
  EXPECT_EQ(cells[0], 0x00B7);
  EXPECT_EQ(cells[79], 0x00B7);
}

// A new default background recolours only the cells that still hold the old default: 0x123456
// stays, and the blank cells elsewhere become 0x800000. The current background stays 0, and
// nothing is invalidated.
TEST(TerminalBuffer, NewDefaultColoursRecolourCellsStillInTheOldOnes) {
  TAdTerminalBuffer b(false);
  b.SetCursorPosition(-100, 1);
  b.SetBackColor(0x123456);
  b.WriteChar('k');  // a scrollback cell with its own background
  b.SetBackColor(0);
  Drain(b);
  b.SetDefBackColor(0x800000);
  EXPECT_EQ(b.DefBackColor(), 0x800000);
  EXPECT_EQ(b.BackColor(), 0);
  EXPECT_EQ(b.GetLineBackColorPtr(-100)[0], 0x123456);
  EXPECT_EQ(b.GetLineBackColorPtr(-100)[1], 0x800000);
  EXPECT_EQ(b.GetLineBackColorPtr(-175)[0], 0x800000);
  EXPECT_EQ(b.GetLineBackColorPtr(24)[79], 0x800000);
  EXPECT_FALSE(b.HasInvalidRect());
  // The fill stays the current background: cleared cells take 0.
  b.SetCursorPosition(1, 1);
  b.EraseLine();
  EXPECT_EQ(b.GetLineBackColorPtr(1)[0], 0);

  // The foreground works the same way: cells in the old default take 0xFFFFFF, while the current
  // foreground stays 0xC0C0C0.
  b.SetDefForeColor(0xFFFFFF);
  EXPECT_EQ(b.GetLineForeColorPtr(5)[5], 0xFFFFFF);
  EXPECT_EQ(b.ForeColor(), 0xC0C0C0);
}

// While the moved flag from creation is still set, a carriage return fires a notice even at column
// 1. Once the flag is read, a call that does not move the cursor fires none.
TEST(TerminalBuffer, CursorMovedNoticeRepeatsUntilTheFlagIsRead) {
  TAdTerminalBuffer b(false);
  Recorder rec;
  b.OnCursorMoved = TAdTerminalCursorMovedEvent(&rec, &Recorder::Moved);
  b.DoCarriageReturn();  // column 1 already, but the flag from creation is still set
  ASSERT_EQ(rec.moves.size(), 1u);
  EXPECT_EQ(rec.moves[0], (Recorder::Move{1, 1}));
  EXPECT_EQ(rec.sender, &b);
  EXPECT_TRUE(b.GetCursorMoved());
  b.DoCarriageReturn();
  EXPECT_EQ(rec.moves.size(), 1u);
  b.SetCursorPosition(4, 6);
  EXPECT_EQ(rec.moves.back(), (Recorder::Move{4, 6}));
  // A setter to the current position is no move.
  EXPECT_TRUE(b.GetCursorMoved());
  const size_t n = rec.moves.size();
  b.SetCursorPosition(4, 6);
  EXPECT_EQ(rec.moves.size(), n);
  EXPECT_FALSE(b.GetCursorMoved());
}

// Each notice gives the count and the first and last rows of the moved range, in buffer rows. A
// line feed at row 24 gives {1, -175, 24}. A line feed at the region bottom gives {1, 5, 10}.
// InsertLines(2) at row 7 gives the negative count -2 for rows moving down, ending at the region
// bottom 10.
TEST(TerminalBuffer, RowScrollsAreReportedInDisplayRows) {
  TAdTerminalBuffer b(false);
  Recorder rec;
  b.OnScrollRows = TAdScrollRowsNotifyEvent(&rec, &Recorder::Scrolled);
  b.SetCursorRow(24);
  b.DoLineFeed();
  b.SetScrollRegion(5, 10);
  b.SetCursorRow(10);
  b.DoLineFeed();
  b.SetCursorRow(7);
  b.InsertLines(2);
  // Below the region the rows between its bottom and the cursor move: top first.
  b.SetCursorRow(20);
  b.DeleteLines(1);
  EXPECT_EQ(rec.scrolls, (std::vector<Recorder::Scroll>{{1, -175, 24}, {1, 5, 10}, {-2, 7, 10}, {1, 10, 20}}));
  EXPECT_EQ(rec.sender, &b);
}

// Reset clears every row, the scrollback too, with the default character, which it keeps as '_'.
// It restores the modes, attributes, foreground and default tab stops, switches the region off and
// homes the cursor.
TEST(TerminalBuffer, ResetClearsEverythingRestoresModesAndRepaintsEveryRow) {
  TAdTerminalBuffer b(false);
  FillDisplay(b);
  b.EraseScreen();
  FillDisplay(b);
  b.SetDefChar('_');
  b.SetCharAttrs(Blink);
  b.SetForeColor(0x0000FF);
  b.UseAutoWrap = false;
  b.UseInsertMode = true;
  b.UseNewLineMode = true;
  b.UseAutoWrapDelay = false;
  b.SetScrollRegion(3, 8);
  b.UseAbsAddress = false;
  b.ClearAllHorzTabStops();
  b.SetCursorPosition(4, 20);
  Drain(b);

  b.Reset();
  EXPECT_TRUE(b.UseAbsAddress);
  EXPECT_TRUE(b.UseAutoWrap);
  EXPECT_TRUE(b.UseAutoWrapDelay);
  EXPECT_FALSE(b.UseInsertMode);
  EXPECT_FALSE(b.UseNewLineMode);
  EXPECT_FALSE(b.UseScrollRegion());
  EXPECT_EQ(b.GetCursorRow(), 1);
  EXPECT_EQ(b.GetCursorCol(), 1);
  EXPECT_EQ(b.GetCharAttrs(), 0);
  EXPECT_EQ(b.ForeColor(), 0xC0C0C0);
  EXPECT_EQ(b.DefChar(), '_');
  for (int row : {-175, -10, 0, 1, 24}) {
    EXPECT_EQ(RowText(b, row), Line(b, '_')) << row;
    EXPECT_EQ(b.GetLineAttrPtr(row)[3], 0);
    EXPECT_EQ(b.GetLineForeColorPtr(row)[3], 0xC0C0C0);
  }
  // Every row changed, the scrollback too, so every row must be repainted.
  EXPECT_EQ(TakeRect(b), (TRect{1, -175, 80, 24}));
  b.DoHorzTab();
  EXPECT_EQ(b.GetCursorCol(), 9);
}

}  // namespace
