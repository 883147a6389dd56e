/*
 * Tests the cell grid behind the terminal buffer. Rows of fixed-size items sit in one block, and
 * the row stride keeps each row four-byte aligned. Resizing keeps the bottom rows and the first
 * columns, and every operation that vacates cells fills them with the default item. The helpers
 * read and write cells as 32-bit values cut to the item width, and Mark numbers each cell by row
 * and column so a moved cell shows where it came from.
 */
#include "terminal/TerminalArray.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Cells of any width read and written as 32-bit values (only the low bytes count).
uint32_t Get(const TadTerminalArray& a, int row, int col) {
  // Only ItemSize bytes are copied into a zeroed value, so the bytes past the item width read as
  // zero.
  uint32_t v = 0;
  std::memcpy(&v, a.GetItemPtr(row, col), static_cast<size_t>(a.ItemSize()));
  return v;
}

void Put(TadTerminalArray& a, int row, int col, uint32_t v) { a.WriteItems(&v, 1, row, col); }

void SetDefault(TadTerminalArray& a, uint32_t v) { a.SetDefaultItem(&v); }

// Every cell of row r holds r * 1000 + column + 1, so moved cells are traceable.
uint32_t Mark(int row, int col) { return static_cast<uint32_t>(row * 1000 + col + 1); }

// A value as a cell of the given width holds it.
uint32_t Low(int size, uint32_t v) { return size == 4 ? v : v & ((1u << (8 * size)) - 1); }

void MarkAll(TadTerminalArray& a) {
  for (int r = 0; r < a.RowCount(); ++r)
    for (int c = 0; c < a.ColCount(); ++c) Put(a, r, c, Mark(r, c));
}

// The default is set before the counts, so the block made once both counts exist starts filled
// with it.
TadTerminalArray* Make(int itemSize, int rows, int cols, uint32_t fill = 7) {
  auto* a = new TadTerminalArray(itemSize);
  SetDefault(*a, fill);
  a->SetColCount(cols);
  a->SetRowCount(rows);
  return a;
}

// With 81 columns of 1-byte items, 81 bytes round up to 84. With 2-byte items, 82 * 2 = 164 bytes.
// With 4-byte items no padding is needed. Size 3 is replaced by 1. The stride is -1 while there is
// no block.
TEST(TerminalArray, RowStrideKeepsRowsFourByteAligned) {
  struct Case {
    int itemSize, cols, wantItemSize, wantStride;
  } cases[] = {
      {1, 81, 1, 84}, {2, 81, 2, 82}, {4, 81, 4, 81}, {3, 81, 1, 84}, {1, 80, 1, 80}, {2, 2, 2, 2},
  };
  for (const Case& c : cases) {
    TadTerminalArray a(c.itemSize);
    EXPECT_EQ(a.RowStride(), -1);
    a.SetColCount(c.cols);
    a.SetRowCount(3);
    EXPECT_EQ(a.ItemSize(), c.wantItemSize) << c.itemSize;
    EXPECT_EQ(a.RowStride(), c.wantStride) << c.itemSize << "/" << c.cols;
  }
}

// The block exists only once both counts are set, in either order. Until then GetItemPtr gives
// nullptr and edits do nothing.
TEST(TerminalArray, HasNoCellsUntilBothCountsAreSetInEitherOrder) {
  for (bool colsFirst : {true, false}) {
    TadTerminalArray a(4);
    SetDefault(a, 0x11223344);
    if (colsFirst) a.SetColCount(80); else a.SetRowCount(200);
    EXPECT_EQ(a.GetItemPtr(0, 0), nullptr);
    // Without a block every operation is a no-op, not a crash.
    a.Clear();
    a.ClearItems(0, 0, 79);
    a.InsertItems(1, 0, 0);
    a.DeleteItems(1, 0, 0);
    a.ScrollRows(1, 0, 10);
    Put(a, 0, 0, 1);
    if (colsFirst) a.SetRowCount(200); else a.SetColCount(80);
    ASSERT_NE(a.GetItemPtr(0, 0), nullptr);
    EXPECT_EQ(a.RowStride(), 80);
    EXPECT_EQ(Get(a, 0, 0), 0x11223344u);
    EXPECT_EQ(Get(a, 199, 79), 0x11223344u);
  }
}

TEST(TerminalArray, RowCountChangesKeepTheBottomRows) {
  for (int size : {1, 2, 4}) {
    std::unique_ptr<TadTerminalArray> a(Make(size, 24, 80));
    MarkAll(*a);
    a->SetRowCount(200);
    for (int r = 0; r < 176; ++r) ASSERT_EQ(Get(*a, r, 5), 7u) << size << " row " << r;
    for (int r = 0; r < 24; ++r) {
      // Growing from 24 to 200 rows adds 176 default rows at the top and moves row r to 176 + r.
      // For 1-byte items, Mark(3,79) = 3080 reads as 3080 & 0xFF = 8.
      ASSERT_EQ(Get(*a, 176 + r, 0), Low(size, Mark(r, 0)));
      ASSERT_EQ(Get(*a, 176 + r, 79), Low(size, Mark(r, 79)));
    }
    MarkAll(*a);
    a->SetRowCount(24);
    // Shrinking back to 24 keeps the bottom rows 176..199 as rows 0..23.
    for (int r = 0; r < 24; ++r) ASSERT_EQ(Get(*a, r, 3), Low(size, Mark(176 + r, 3)));
  }
}

TEST(TerminalArray, ColumnChangeWithinTheStrideKeepsTheBlockAndItsCells) {
  std::unique_ptr<TadTerminalArray> a(Make(1, 3, 80));
  Put(*a, 1, 78, 'x');
  Put(*a, 1, 79, 'y');
  void* block = a->GetItemPtr(0, 0);
  // 78 one-byte columns still round to a stride of 80, so the block stays and columns 78..79 are
  // only out of range. Growing back shows 'x' and 'y' again.
  a->SetColCount(78);
  EXPECT_EQ(a->RowStride(), 80);
  EXPECT_EQ(a->GetItemPtr(0, 0), block);
  EXPECT_EQ(a->GetItemPtr(1, 78), nullptr);
  a->SetColCount(80);
  EXPECT_EQ(Get(*a, 1, 78), uint32_t('x'));
  EXPECT_EQ(Get(*a, 1, 79), uint32_t('y'));
}

TEST(TerminalArray, ColumnGrowthKeepsEachRowsFirstCells) {
  std::unique_ptr<TadTerminalArray> a(Make(2, 4, 10));
  MarkAll(*a);
  // 13 two-byte columns are 26 bytes, which round to 28, a stride of 14. The three new columns
  // take the default.
  a->SetColCount(13);
  EXPECT_EQ(a->RowStride(), 14);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 10; ++c) ASSERT_EQ(Get(*a, r, c), Mark(r, c));
    for (int c = 10; c < 13; ++c) ASSERT_EQ(Get(*a, r, c), 7u);
  }
  a->SetColCount(4);
  for (int r = 0; r < 4; ++r) ASSERT_EQ(Get(*a, r, 3), Mark(r, 3));
}

TEST(TerminalArray, ClearFillsWholeRowsIncludingTheCellsPastTheColumnCount) {
  std::unique_ptr<TadTerminalArray> a(Make(1, 2, 80, 0));
  MarkAll(*a);
  a->SetColCount(78);
  SetDefault(*a, '.');
  // Clear fills the whole stride, so the hidden columns 78..79 take '.' and show once the count
  // grows back.
  a->Clear();
  a->SetColCount(80);
  EXPECT_EQ(Get(*a, 0, 79), uint32_t('.'));
  EXPECT_EQ(Get(*a, 1, 0), uint32_t('.'));
}

TEST(TerminalArray, ScrollRowsMovesWithinTheRangeAndFillsWhatItVacates) {
  // Row r of the range holds Mark(r, 0); 0 stands for a filled (default) row.
  struct Case {
    int count, start, end;
    std::vector<int> rows5to9;  // the row each of 5..9 came from, -1 for filled
  } cases[] = {
      {2, 5, 9, {7, 8, 9, -1, -1}},
      {-2, 9, 5, {-1, -1, 5, 6, 7}},
      {5, 5, 9, {-1, -1, -1, -1, -1}},
      {4, 5, 9, {9, -1, -1, -1, -1}},
      {-4, 5, 9, {-1, -1, -1, -1, 5}},
      {0, 5, 9, {5, 6, 7, 8, 9}},
      {-5, 5, 9, {-1, -1, -1, -1, -1}},
  };
  for (int size : {1, 4}) {
    for (const Case& c : cases) {
      std::unique_ptr<TadTerminalArray> a(Make(size, 12, 6, 0));
      MarkAll(*a);
      // A positive count moves rows toward start and fills at the end. A negative count moves them
      // toward end. A count equal to the range size of 5 fills it all. Case two gives its bounds
      // reversed, 9 to 5, and acts on rows 5..9.
      a->ScrollRows(c.count, c.start, c.end);
      for (int i = 0; i < 5; ++i) {
        const int from = c.rows5to9[i];
        for (int col : {0, 5}) {
          const uint32_t want = from < 0 ? 0 : Low(size, Mark(from, col));
          EXPECT_EQ(Get(*a, 5 + i, col), want) << c.count << "," << c.start << "," << c.end << " row " << 5 + i;
        }
      }
      // Rows outside the range stay.
      EXPECT_EQ(Get(*a, 4, 2), Low(size, Mark(4, 2)));
      EXPECT_EQ(Get(*a, 10, 2), Low(size, Mark(10, 2)));
    }
  }
}

TEST(TerminalArray, InsertAndDeleteItemsShiftTheRestOfTheRowForEverySize) {
  struct Case {
    bool insert;
    int count, col;
    int firstFilled, lastFilled;  // columns that take the default item
    int shift;                    // the other cells at c came from c - shift
  } cases[] = {
      {true, 3, 77, 77, 79, 0},   {true, 2, 10, 10, 11, 2},  {true, 100, 0, 0, 79, 0},
      {false, 100, 5, 5, 79, 0},  {false, 2, 10, 78, 79, -2}, {false, 1, 79, 79, 79, 0},
  };
  for (int size : {1, 2, 4}) {
    for (const Case& c : cases) {
      std::unique_ptr<TadTerminalArray> a(Make(size, 3, 80, 0xABCD));
      MarkAll(*a);
      // Inserting 2 at column 10 fills columns 10..11 and pushes the rest right, and the last two
      // cells fall off. Deleting 2 pulls the rest left and fills columns 78..79. A count of 100 is
      // cut to the end of the row.
      if (c.insert) a->InsertItems(c.count, 1, c.col); else a->DeleteItems(c.count, 1, c.col);
      for (int col = 0; col < 80; ++col) {
        uint32_t want;
        if (col >= c.firstFilled && col <= c.lastFilled) {
          want = Low(size, 0xABCD);
        } else if (col < c.col) {
          want = Low(size, Mark(1, col));
        } else {
          want = Low(size, Mark(1, col - c.shift));
        }
        ASSERT_EQ(Get(*a, 1, col), want) << size << (c.insert ? " insert " : " delete ") << c.count << "@" << c.col
                                         << " col " << col;
      }
      // Neighbouring rows are untouched, including across the stride.
      EXPECT_EQ(Get(*a, 0, 79), Low(size, Mark(0, 79)));
      EXPECT_EQ(Get(*a, 2, 0), Low(size, Mark(2, 0)));
    }
  }
}

TEST(TerminalArray, ClearItemsFillsTheNamedCellsOnly) {
  for (int size : {1, 2, 4}) {
    std::unique_ptr<TadTerminalArray> a(Make(size, 2, 20, 0));
    MarkAll(*a);
    // A range whose start is past its end clears nothing.
    a->ClearItems(0, 10, 9);
    for (int c = 0; c < 20; ++c) ASSERT_EQ(Get(*a, 0, c), Low(size, Mark(0, c))) << size;
    SetDefault(*a, 0x55);
    a->ClearItems(0, 3, 5);
    for (int c = 0; c < 20; ++c) ASSERT_EQ(Get(*a, 0, c), c >= 3 && c <= 5 ? 0x55u : Low(size, Mark(0, c))) << size;
    EXPECT_EQ(Get(*a, 1, 3), Low(size, Mark(1, 3)));
  }
}

TEST(TerminalArray, ReplaceItemsRecoloursMatchingCellsInEveryRow) {
  std::unique_ptr<TadTerminalArray> a(Make(4, 5, 10, 0));
  Put(*a, 2, 4, 0x00FF00);
  const uint32_t oldV = 0, newV = 0x800000;
  // Every cell equal to the old value is recoloured, and the one cell holding 0x00FF00 keeps it.
  // The default item itself stays 0.
  a->ReplaceItems(&oldV, &newV);
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 10; ++c) ASSERT_EQ(Get(*a, r, c), r == 2 && c == 4 ? 0x00FF00u : 0x800000u);
  EXPECT_EQ(a->DefaultItem(), 0u);
}

TEST(TerminalArray, WriteItemsIsCutAtTheRowEnd) {
  std::unique_ptr<TadTerminalArray> a(Make(1, 2, 8, '.'));
  // Six items from column 5 of an 8-column row write only 3, and row 1 is untouched.
  a->WriteItems("abcdef", 6, 0, 5);
  EXPECT_EQ(std::string(static_cast<const char*>(a->GetItemPtr(0, 0)), 8), ".....abc");
  EXPECT_EQ(Get(*a, 1, 0), uint32_t('.'));
}

}  // namespace
