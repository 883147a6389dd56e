/*
 * Stores a grid of 1-, 2- or 4-byte cells in one malloc'd block, with a row table that maps each
 * row to its block row. Every resize goes through Reallocate. It builds a complete new block and
 * table before touching the old ones, copies the kept rows bottom-aligned, and then swaps the new
 * ones in. Callers update their counts only after it returns, because Reallocate reads the old
 * counts. Edits reach cells through the table, and every vacated cell is filled from defaultItem_
 * at the item's width.
 */
#include "terminal/TerminalArray.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/vcl/SysUtils.h"

namespace {

int32_t StrideFor(int32_t itemSize, int32_t colCount) {
  switch (itemSize) {
    case 1:
      // Rows of 1-byte cells round up to a multiple of 4 cells and 2-byte cells to a multiple of
      // 2, so every row is a whole number of 4-byte words. For example, 81 columns give a stride
      // of 84 one-byte cells or 82 two-byte cells (164 bytes).
      return (colCount + 3) & ~3;
    case 2:
      return (colCount + 1) & ~1;
    default:
      return colCount;
  }
}

// Eight items a step through a copy of fixed size, which the compiler makes wide
// stores of: a scroll clears a row of every array on each line feed.
template <class T>
void FillItems(uint8_t* at, int32_t count, T value) {
  T chunk[8];
  std::fill_n(chunk, 8, value);
  int32_t i = 0;
  // Whole chunks of eight go first, then the remaining 0 to 7 items one at a time.
  for (; i + 8 <= count; i += 8) std::memcpy(at + static_cast<size_t>(i) * sizeof(T), chunk, sizeof chunk);
  for (; i < count; ++i) std::memcpy(at + static_cast<size_t>(i) * sizeof(T), &value, sizeof(T));
}

}  // namespace

TadTerminalArray::TadTerminalArray(int32_t itemSize)
    : itemSize_(itemSize == 1 || itemSize == 2 || itemSize == 4 ? itemSize : 1) {}

TadTerminalArray::~TadTerminalArray() { std::free(block_); }

void TadTerminalArray::SetColCount(int32_t n) {
  n = std::max(n, 0);
  if (n == colCount_) return;
  // Reallocate runs before colCount_ changes, because it reads the old count to size the copy. If
  // it throws, the count stays as it was.
  Reallocate(rowCount_, n, -1);
  colCount_ = n;
}

void TadTerminalArray::SetRowCount(int32_t n) {
  n = std::max(n, 0);
  if (n == rowCount_) return;
  // The stride follows from the column count; a stride kept from before the
  // rows went to 0 may be smaller than the columns now in use.
  Reallocate(n, colCount_, -1);
  rowCount_ = n;
}

void TadTerminalArray::SetDefaultItem(const void* value) {
  switch (itemSize_) {
    case 1: {
      uint8_t v;
      std::memcpy(&v, value, 1);
      defaultItem_ = v;
      break;
    }
    case 2: {
      uint16_t v;
      std::memcpy(&v, value, 2);
      defaultItem_ = v;
      break;
    }
    default:
      std::memcpy(&defaultItem_, value, 4);
      break;
  }
}

void TadTerminalArray::Reallocate(int32_t newRowCount, int32_t newColCount, int32_t newStride) {
  // -1 asks for the stride that fits the new column count.
  if (newStride == -1) newStride = StrideFor(itemSize_, newColCount);
  // With no rows or no stride, nothing is allocated. The old block then stays in place until a
  // later call with both rows and columns replaces it.
  if (newRowCount == 0 || newStride == 0) return;
  // The same rows and stride need no new block; e.g. 1-byte columns going from 81 to 83 keep a
  // stride of 84.
  if (newRowCount == rowCount_ && newStride == rowStride_) return;

  const size_t rowBytes = static_cast<size_t>(newStride) * static_cast<size_t>(itemSize_);
  const size_t bytes = rowBytes * static_cast<size_t>(newRowCount);
  std::vector<int32_t> map;
  try {
    // The table is built before the block, so a failed allocation of either leaves the array as it
    // was. The new table is the identity because the copy below lays the rows out in order.
    map.resize(static_cast<size_t>(newRowCount));
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }
  for (int32_t r = 0; r < newRowCount; ++r) map[static_cast<size_t>(r)] = r;
  auto* block = static_cast<uint8_t*>(std::malloc(bytes));
  if (block == nullptr) throw EOutOfMemory();
  // The whole new block starts as the default item, so any rows and columns the copy does not
  // reach read as fresh cells.
  FillRows(block, newStride, 0, newRowCount - 1);

  if (block_ != nullptr) {
    const int32_t rows = std::min(rowCount_, newRowCount);
    const size_t cellBytes =
        static_cast<size_t>(std::max(0, std::min(colCount_, newColCount))) * static_cast<size_t>(itemSize_);
    const size_t oldRowBytes = static_cast<size_t>(rowStride_) * static_cast<size_t>(itemSize_);
    for (int32_t i = 0; i < rows && cellBytes > 0; ++i) {
      // Bottom-aligned: the last rows of the old array, found through its table, land in the last
      // rows of the new block. E.g. 24 rows grown to 200 put old rows 0..23 in block rows
      // 176..199, and 200 rows cut to 100 keep old rows 100..199.
      const size_t from = static_cast<size_t>(rowMap_[static_cast<size_t>(rowCount_ - rows + i)]) * oldRowBytes;
      const size_t to = static_cast<size_t>(newRowCount - rows + i) * rowBytes;
      std::memcpy(block + to, block_ + from, cellBytes);
    }
    std::free(block_);
  }
  block_ = block;
  rowMap_.swap(map);
  rowStride_ = newStride;
}

void TadTerminalArray::FillCells(uint8_t* at, int32_t count) const {
  if (count <= 0) return;
  switch (itemSize_) {
    case 1:
      // 1-byte items fill with the low byte of the default.
      std::memset(at, static_cast<int>(defaultItem_ & 0xFF), static_cast<size_t>(count));
      break;
    case 2:
      FillItems(at, count, static_cast<uint16_t>(defaultItem_));
      break;
    default:
      FillItems(at, count, defaultItem_);
      break;
  }
}

void TadTerminalArray::FillRows(uint8_t* block, int32_t stride, int32_t fromRow, int32_t toRow) const {
  if (toRow < fromRow) return;
  // Works on block rows rather than through the table. It is only used on a whole block, where the
  // row order does not matter.
  uint8_t* at = block + static_cast<size_t>(fromRow) * static_cast<size_t>(stride) * static_cast<size_t>(itemSize_);
  const size_t cells = static_cast<size_t>(toRow - fromRow + 1) * static_cast<size_t>(stride);
  // Row fills can exceed an int count on huge arrays: fill row by row.
  if (cells <= static_cast<size_t>(INT32_MAX)) {
    FillCells(at, static_cast<int32_t>(cells));
  } else {
    const size_t rowBytes = static_cast<size_t>(stride) * static_cast<size_t>(itemSize_);
    for (int32_t r = fromRow; r <= toRow; ++r, at += rowBytes) FillCells(at, stride);
  }
}

void TadTerminalArray::ClearRows(int32_t fromRow, int32_t toRow) const {
  // Goes through Cell, so r is a table row. The whole stride is filled, padding included.
  for (int32_t r = fromRow; r <= toRow; ++r) FillCells(Cell(r, 0), rowStride_);
}

void TadTerminalArray::Clear() {
  if (block_ == nullptr || rowCount_ <= 0) return;
  FillRows(block_, rowStride_, 0, rowCount_ - 1);
}

void TadTerminalArray::ClearItems(int32_t row, int32_t fromCol, int32_t toCol) {
  if (!HoldsRow(row)) return;
  fromCol = std::max(fromCol, 0);
  // E.g. with 10 columns, a span of -3..20 clears cells 0..9.
  toCol = std::min(toCol, colCount_ - 1);
  if (toCol < fromCol) return;
  FillCells(Cell(row, fromCol), toCol - fromCol + 1);
}

void TadTerminalArray::DeleteItems(int32_t count, int32_t row, int32_t col) {
  if (!HoldsRow(row) || col < 0 || col >= colCount_ || count <= 0) return;
  // The cells after the deleted ones shift left and the freed tail takes the default. E.g. with 10
  // columns, col 3 and count 4, cells 7..9 move to 3..5 and cells 6..9 are filled.
  const int32_t n = std::min(count, colCount_ - col);
  const int32_t rest = colCount_ - col - n;
  if (rest > 0) std::memmove(Cell(row, col), Cell(row, col + n), static_cast<size_t>(rest) * itemSize_);
  FillCells(Cell(row, col + rest), n);
}

void TadTerminalArray::InsertItems(int32_t count, int32_t row, int32_t col) {
  if (!HoldsRow(row) || col < 0 || col >= colCount_ || count <= 0) return;
  const int32_t n = std::min(count, colCount_ - col);
  const int32_t rest = colCount_ - col - n;
  // The cells shift right and fall off the row end. E.g. with 10 columns, col 3 and count 4, cells
  // 3..5 move to 7..9, cells 3..6 are filled, and the old cells 6..9 are lost.
  if (rest > 0) std::memmove(Cell(row, col + n), Cell(row, col), static_cast<size_t>(rest) * itemSize_);
  FillCells(Cell(row, col), n);
}

void TadTerminalArray::ReplaceItems(const void* oldValue, const void* newValue) {
  if (block_ == nullptr) return;
  const size_t size = static_cast<size_t>(itemSize_);
  // Compared byte by byte, over the used columns only; the padding past colCount_ is never
  // visited.
  for (int32_t r = 0; r < rowCount_; ++r) {
    uint8_t* cell = Cell(r, 0);
    for (int32_t c = 0; c < colCount_; ++c, cell += size) {
      if (std::memcmp(cell, oldValue, size) == 0) std::memcpy(cell, newValue, size);
    }
  }
}

void TadTerminalArray::ScrollRows(int32_t count, int32_t startRow, int32_t endRow) {
  if (block_ == nullptr || count == 0 || rowCount_ <= 0) return;
  if (endRow < startRow) std::swap(startRow, endRow);
  startRow = std::max(startRow, 0);
  endRow = std::min(endRow, rowCount_ - 1);
  if (endRow < startRow) return;
  // span is the row count minus one, so a count whose size is at most span leaves at least one row
  // to move.
  const int64_t span = static_cast<int64_t>(endRow) - startRow;
  auto first = rowMap_.begin() + startRow, last = rowMap_.begin() + endRow + 1;
  if (count > 0) {
    if (count <= span) {
      // Rotating the table moves whole rows without copying any cells. The block rows that came
      // off the top end up at the bottom and are cleared there; e.g. for rows 0..23 and count 1,
      // row 1 becomes row 0, and the old row 0's storage, now row 23, is cleared.
      std::rotate(first, first + count, last);
      ClearRows(endRow - count + 1, endRow);
    } else {
      ClearRows(startRow, endRow);
    }
  } else {
    // Negated in 64 bits so that INT32_MIN still gets a positive magnitude.
    const int64_t m = -static_cast<int64_t>(count);
    if (m <= span) {
      const auto shift = static_cast<int32_t>(m);
      // The last shift rows come round to the top, where they are cleared.
      std::rotate(first, last - shift, last);
      ClearRows(startRow, startRow + shift - 1);
    } else {
      ClearRows(startRow, endRow);
    }
  }
}

void TadTerminalArray::WriteItems(const void* source, int32_t count, int32_t row, int32_t col) {
  if (!HoldsRow(row) || col < 0 || col >= colCount_ || count <= 0) return;
  // Cut at the row end; nothing flows on to the next row.
  const int32_t n = std::min(count, colCount_ - col);
  std::memcpy(Cell(row, col), source, static_cast<size_t>(n) * static_cast<size_t>(itemSize_));
}

void* TadTerminalArray::GetItemPtr(int32_t row, int32_t col) const {
  if (itemSize_ != 1 && itemSize_ != 2 && itemSize_ != 4)
    throw Exception("TadTerminalArray.GetItemPtr: invalid item size");
  // A pointer to column 0 gives access to the whole row, since its cells are contiguous up to the
  // stride.
  if (!HoldsRow(row) || col < 0 || col >= colCount_) return nullptr;
  return Cell(row, col);
}
