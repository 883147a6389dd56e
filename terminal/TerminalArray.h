#pragma once
// A two-dimensional array of equal-sized cells (1, 2 or 4 bytes), rows of a fixed
// stride in one block, reached through a row table so that scrolling moves row
// numbers, not cells. Rows and columns are 0-based. The block exists only once
// both the row count and the stride are non-zero; until then every operation
// that touches cells does nothing. Rows and columns outside the array are
// ignored (GetItemPtr returns null for them) and counts are cut at the row end.
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/vcl/Classes.h"

class TadTerminalArray : public TObject {
 public:
  // Item sizes other than 1, 2 and 4 become 1.
  explicit TadTerminalArray(int32_t itemSize);
  ~TadTerminalArray() override;
  TadTerminalArray(const TadTerminalArray&) = delete;
  TadTerminalArray& operator=(const TadTerminalArray&) = delete;

  int32_t ItemSize() const { return itemSize_; }
  int32_t ColCount() const { return colCount_; }
  int32_t RowCount() const { return rowCount_; }
  int32_t RowStride() const { return rowStride_; }
  uint32_t DefaultItem() const { return defaultItem_; }

  // A new size keeps the last rows (bottom-aligned) and the first columns of
  // each; new cells take the default item. Negative counts count as 0. Raises
  // EOutOfMemory with the array unchanged.
  void SetColCount(int32_t n);
  void SetRowCount(int32_t n);
  // Reads ItemSize bytes at value.
  void SetDefaultItem(const void* value);

  void Clear();
  void ClearItems(int32_t row, int32_t fromCol, int32_t toCol);
  void DeleteItems(int32_t count, int32_t row, int32_t col);
  void InsertItems(int32_t count, int32_t row, int32_t col);
  // Every cell equal to *oldValue becomes *newValue (each read as ItemSize bytes).
  void ReplaceItems(const void* oldValue, const void* newValue);
  // count > 0 moves the rows of startRow..endRow up by count, count < 0 down;
  // vacated rows take the default item, all of them when |count| exceeds the span.
  void ScrollRows(int32_t count, int32_t startRow, int32_t endRow);
  void WriteItems(const void* source, int32_t count, int32_t row, int32_t col);
  // One cell, as WriteItems with one item of the array's width holding value
  // (cut to that width): the screen writes a character at a time.
  void WriteItem(uint32_t value, int32_t row, int32_t col) {
    if (!HoldsRow(row) || col < 0 || col >= colCount_) return;
    uint8_t* at = Cell(row, col);
    switch (itemSize_) {
      case 1:
        *at = static_cast<uint8_t>(value);
        break;
      case 2: {
        const auto v = static_cast<uint16_t>(value);
        std::memcpy(at, &v, 2);
        break;
      }
      default:
        std::memcpy(at, &value, 4);
        break;
    }
  }
  void* GetItemPtr(int32_t row, int32_t col) const;

 private:
  void Reallocate(int32_t newRowCount, int32_t newColCount, int32_t newStride);
  uint8_t* Cell(int32_t row, int32_t col) const {
    const auto at = static_cast<size_t>(rowMap_[static_cast<size_t>(row)]);
    return block_ + (at * static_cast<size_t>(rowStride_) + static_cast<size_t>(col)) * static_cast<size_t>(itemSize_);
  }
  void FillRows(uint8_t* block, int32_t stride, int32_t fromRow, int32_t toRow) const;
  void ClearRows(int32_t fromRow, int32_t toRow) const;  // rows as the table numbers them
  void FillCells(uint8_t* at, int32_t count) const;
  bool HoldsRow(int32_t row) const { return block_ != nullptr && row >= 0 && row < rowCount_; }

  int32_t itemSize_;
  int32_t colCount_ = 0;
  int32_t rowCount_ = 0;
  int32_t rowStride_ = -1;
  uint32_t defaultItem_ = 0;
  uint8_t* block_ = nullptr;  // rowCount_ x rowStride_ cells, 4-byte aligned
  std::vector<int32_t> rowMap_;  // the block row that holds each row
};
