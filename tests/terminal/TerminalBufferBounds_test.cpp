// Whatever rows, columns and counts come in from outside, the buffer and its
// arrays stay inside their storage (run under AddressSanitizer by the test
// command) and the cursor stays inside the buffer.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

#include "terminal/TerminalArray.h"
#include "terminal/TerminalBuffer.h"
#include "terminal/support/BufferText.h"

using namespace buffertest;

namespace {

// -v without overflow.
int Neg(int v) { return v == INT_MIN ? INT_MAX : -v; }

// Switches to absolute addressing for the check and then restores the caller's mode. Rows run from
// 1 - (stored rows - screen rows), which is -175 in these tests, up to the screen's last row.
void ExpectCursorInside(TAdTerminalBuffer& b, const std::string& what) {
  const bool abs = b.UseAbsAddress;
  b.UseAbsAddress = true;
  EXPECT_GE(b.GetCursorRow(), 1 - (b.SVRowCount() - b.RowCount())) << what;
  EXPECT_LE(b.GetCursorRow(), b.RowCount()) << what;
  EXPECT_GE(b.GetCursorCol(), 1) << what;
  EXPECT_LE(b.GetCursorCol(), b.ColCount()) << what;
  b.UseAbsAddress = abs;
}

TEST(BufferBounds, OutOfRangeInputsStayInsideTheBuffer) {
  // Neg keeps INT_MIN from overflowing when an op needs a mirrored value.
  const int extremes[] = {INT_MIN, -1000000, -176, -1, 0, 81, 201, 1000000, INT_MAX};
  struct Op {
    const char* name;
    std::function<void(TAdTerminalBuffer&, int)> run;
  } ops[] = {
      {"SetCursorRow", [](auto& b, int v) { b.SetCursorRow(v); }},
      {"SetCursorCol", [](auto& b, int v) { b.SetCursorCol(v); }},
      {"SetCursorPosition", [](auto& b, int v) { b.SetCursorPosition(v, Neg(v)); }},
      {"SetScrollRegion", [](auto& b, int v) { b.SetScrollRegion(v, 3); }},
      {"SetScrollRegion reversed", [](auto& b, int v) { b.SetScrollRegion(Neg(v), v); }},
      {"EraseChars", [](auto& b, int v) { b.EraseChars(v); }},
      {"InsertChars", [](auto& b, int v) { b.InsertChars(v); }},
      {"DeleteChars", [](auto& b, int v) { b.DeleteChars(v); }},
      {"InsertLines", [](auto& b, int v) { b.InsertLines(v); }},
      {"DeleteLines", [](auto& b, int v) { b.DeleteLines(v); }},
  };
  // Each op from a few cursor positions, with and without a region and with
  // relative addressing, followed by everything that acts at the cursor.
  for (const Op& op : ops) {
    for (int v : extremes) {
      for (int setup = 0; setup < 4; ++setup) {
        TAdTerminalBuffer b(setup == 3);
        // Setup 0 puts the cursor on the oldest stored row, -175. Setup 1 puts it at row 24,
        // column 80 inside a region 5..10. Setup 2 is the same region with relative addressing.
        // Setup 3 builds the buffer with its constructor flag set.
        if (setup >= 1) b.SetScrollRegion(5, 10);
        if (setup == 2) b.UseAbsAddress = false;
        b.SetCursorPosition(setup == 0 ? -175 : 24, setup == 1 ? 80 : 1);
        const std::string what = std::string(op.name) + " " + std::to_string(v) + " setup " + std::to_string(setup);
        op.run(b, v);
        ExpectCursorInside(b, what);
        // The edits that follow act at wherever the op left the cursor, so an out-of-range cursor
        // would be used here.
        b.WriteString("xyz");
        b.EraseToEOW();
        b.EraseFromBOW();
        b.SetHorzTabStop();
        b.SetVertTabStop();
        b.DoVertTab();
        b.DoBackVertTab();
        b.DoHorzTab();
        b.DoLineFeed();
        b.MoveCursorLeft(true, true);
        ExpectCursorInside(b, what + " then edits");
      }
    }
  }
}

TEST(BufferBounds, LineAccessorsReadTheNearestRowForRowsOutsideTheBuffer) {
  TAdTerminalBuffer b(false);
  b.SetCursorPosition(-175, 1);
  b.WriteString("oldest");
  b.SetCursorPosition(24, 1);
  b.WriteString("last");
  // Rows below the oldest read row -175, and rows past 24 read row 24, for every per-line array.
  for (int row : {INT_MIN, -176, -1000}) {
    EXPECT_EQ(b.GetLineCharPtr(row), b.GetLineCharPtr(-175)) << row;
    EXPECT_EQ(b.GetLineAttrPtr(row), b.GetLineAttrPtr(-175)) << row;
    EXPECT_EQ(Trimmed(b, row), "oldest") << row;
  }
  for (int row : {25, 1000, INT_MAX}) {
    EXPECT_EQ(b.GetLineForeColorPtr(row), b.GetLineForeColorPtr(24)) << row;
    EXPECT_EQ(b.GetLineBackColorPtr(row), b.GetLineBackColorPtr(24)) << row;
    EXPECT_EQ(b.GetLineCharSetPtr(row), b.GetLineCharSetPtr(24)) << row;
    EXPECT_EQ(Trimmed(b, row), "last") << row;
  }
}

TEST(BufferBounds, ARegionSetBeforeTheBufferShrankCannotLeaveIt) {
  TAdTerminalBuffer b(false);
  b.SetScrollRegion(20, 24);  // buffer rows 195..199
  b.tbSetSVRowCount(30);      // switches it off; the stored rows are now past the end
  // The stored region 20..24 sits past the new end, so turning it on again must clamp it.
  b.SetUseScrollRegion(true);
  ExpectCursorInside(b, "region on again");
  EXPECT_LE(b.GetOriginRow(), b.RowCount());
  b.WriteString(std::string(200, 'r'));
  b.InsertLines(3);
  b.EraseChars(100);
  ExpectCursorInside(b, "after edits");
}

TEST(ArrayBounds, RowsAndColumnsOutsideTheArrayAreIgnored) {
  TadTerminalArray a(4);
  const uint32_t fill = 0x5A5A5A5A, other = 0x01020304;
  a.SetDefaultItem(&fill);
  a.SetColCount(10);
  a.SetRowCount(4);
  a.Clear();
  const int rows[] = {INT_MIN, -1, 4, INT_MAX};
  const int cols[] = {INT_MIN, -1, 10, INT_MAX};
  a.SetDefaultItem(&other);
  // Out-of-range rows, columns and counts of zero or less must leave every cell holding fill,
  // which the loop after these checks.
  for (int r : rows) {
    EXPECT_EQ(a.GetItemPtr(r, 0), nullptr) << r;
    a.ClearItems(r, 0, 9);
    a.InsertItems(1, r, 0);
    a.DeleteItems(1, r, 0);
    a.WriteItems(&other, 1, r, 0);
  }
  for (int c : cols) {
    EXPECT_EQ(a.GetItemPtr(0, c), nullptr) << c;
    a.InsertItems(1, 0, c);
    a.DeleteItems(1, 0, c);
    a.WriteItems(&other, 1, 0, c);
  }
  for (int count : {INT_MIN, -1, 0}) {
    a.InsertItems(count, 1, 0);
    a.DeleteItems(count, 1, 0);
    a.WriteItems(&other, count, 1, 0);
  }
  a.ScrollRows(1, -100, -5);
  a.ScrollRows(1, 50, 60);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 10; ++c) ASSERT_EQ(*static_cast<uint32_t*>(a.GetItemPtr(r, c)), fill) << r << "," << c;

  // Ranges and counts past the ends are cut to the array.
  a.ClearItems(1, INT_MIN, INT_MAX);
  // INT_MAX inserts at column 9 touch only column 9 of row 2.
  a.InsertItems(INT_MAX, 2, 9);
  // Row ranges are cut to the array, so row 0 is filled from -10..0. The single-row range 3..3
  // with a count of INT_MAX fills row 3.
  a.ScrollRows(INT_MIN, -10, 0);
  a.ScrollRows(INT_MAX, 3, 3);
  for (int c = 0; c < 10; ++c) {
    EXPECT_EQ(*static_cast<uint32_t*>(a.GetItemPtr(1, c)), other);
    EXPECT_EQ(*static_cast<uint32_t*>(a.GetItemPtr(2, c)), c == 9 ? other : fill);
    EXPECT_EQ(*static_cast<uint32_t*>(a.GetItemPtr(0, c)), other);
    EXPECT_EQ(*static_cast<uint32_t*>(a.GetItemPtr(3, c)), other);
  }
}

TEST(ArrayBounds, NegativeCountsLeaveTheArrayWithoutCells) {
  TadTerminalArray a(1);
  // Negative counts are stored as 0, so no block exists while either count is 0.
  a.SetColCount(-8);
  a.SetRowCount(5);
  EXPECT_EQ(a.ColCount(), 0);
  EXPECT_EQ(a.GetItemPtr(0, 0), nullptr);
  a.SetRowCount(-1);
  a.SetColCount(8);
  EXPECT_EQ(a.RowCount(), 0);
  EXPECT_EQ(a.GetItemPtr(0, 0), nullptr);
  // Rows dropped to 0 and columns grown meanwhile: the next block fits the columns.
  a.SetRowCount(3);
  a.SetColCount(0);
  a.SetRowCount(0);
  a.SetColCount(40);
  a.SetRowCount(2);
  ASSERT_NE(a.GetItemPtr(1, 39), nullptr);
  EXPECT_GE(a.RowStride(), 40);
  a.ClearItems(1, 0, 39);
}

}  // namespace
