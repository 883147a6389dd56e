// Feeds arbitrary bytes through the VT100 emulator (its parser and buffer) on a
// screen whose size the first two bytes choose, in blocks the third byte sizes,
// and checks that the cursor stays inside the buffer and that every row's line
// attribute can be read. One emulator serves every input (making one loads the
// key map): each input starts it afresh, as after its creation.
#include <cstddef>
#include <cstdint>

#include "terminal/VT100Emulator.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static TAdVT100Emulator vt(nullptr);
  TAdTerminalBuffer& b = *vt.Buffer();
  // CAN ends a partial sequence, RIS resets the modes and the buffer; the line
  // attributes and the saved cursor are what a reset keeps.
  vt.ProcessBlock("\x18\x1b" "c", 3, csPort);
  b.tbSetSVRowCount(200);
  b.tbSetRowCount(24);
  b.tbSetColCount(80);
  vt.LineAttrs()->Scroll(200, -175, 24);
  vt.SavedCursor = {};
  vt.RefreshAll = false;
  const int cols = 2 + data[0] % 40, rows = 2 + data[1] % 12;
  b.tbSetSVRowCount(rows + data[1] / 12 % 8);
  b.tbSetRowCount(rows);
  b.tbSetColCount(cols);
  const size_t block = 1 + data[2] % 64;
  for (size_t at = 3; at < size; at += block) {
    const size_t n = size - at < block ? size - at : block;
    vt.ProcessBlock(data + at, static_cast<int>(n), csPort);
    TRect r;
    while (b.GetInvalidRect(r)) {
    }
  }
  b.UseAbsAddress = true;
  const int row = b.GetCursorRow(), col = b.GetCursorCol();
  Check(row >= 1 - (b.SVRowCount() - b.RowCount()) && row <= b.RowCount());
  Check(col >= 1 && col <= b.ColCount());
  TAdLineAttrArray& la = *vt.LineAttrs();
  for (int r = 1 - b.SVRowCount(); r <= b.RowCount() + 1; ++r) Check(la.GetAttr(r) <= laDblWidth);
  Check(la.Count() == b.SVRowCount());
  return 0;
}
