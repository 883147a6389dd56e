// Feeds arbitrary bytes along the terminal's receive path: in blocks through the
// hand-off queue, taken out at once as the window thread takes them, into the TTY
// emulator and its screen buffer. The first bytes pick the screen size and the
// block sizes. Checks that every byte arrives once and in order, that the cursor
// stays on the screen and that every area marked for repainting lies within it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "terminal/TTYEmulator.h"
#include "terminal/TerminalInput.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void CheckBuffer(TAdTerminalBuffer& b) {
  const int row = b.GetCursorRow(), col = b.GetCursorCol();
  Check(row >= 1 && row <= b.RowCount());
  Check(col >= 1 && col <= b.ColCount());
  TRect r;
  while (b.GetInvalidRect(r)) {
    // Display rows: the scrollback is at 0 and below.
    Check(r.Left >= 1 && r.Left <= r.Right && r.Right <= b.ColCount());
    Check(r.Top <= r.Bottom && r.Bottom <= b.RowCount() && r.Top > b.RowCount() - b.SVRowCount());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int rows = 2 + data[0] % 47, cols = 2 + data[1] % 159;  // the buffer needs two of each
  const size_t block = 1 + data[2] % 64 * 8;
  data += 3;
  size -= 3;

  TAdTTYEmulator tty(nullptr);
  TAdTerminalBuffer& b = *tty.Buffer();
  b.tbSetSVRowCount(rows + 16);
  b.tbSetColCount(cols);
  b.tbSetRowCount(rows);
  // What the default screen marked before the resize is not checked against the new size.
  TRect r;
  while (b.GetInvalidRect(r)) {
  }
  TAdTerminalInput input;  // no window: nothing is posted
  std::vector<uint8_t> taken;
  size_t handed = 0;
  for (size_t at = 0; at < size; at += block) {
    const size_t n = size - at < block ? size - at : block;
    input.Receive(n, [&](uint8_t* room) { std::memcpy(room, data + at, n); });
    // A second block may come before the window thread takes the first.
    if ((at / block) % 3 == 2 || at + n == size) {
      Check(input.TakeAll(taken));
      Check(taken.size() <= size - handed && std::memcmp(taken.data(), data + handed, taken.size()) == 0);
      handed += taken.size();
      tty.ProcessBlock(taken.data(), static_cast<int>(taken.size()), csPort);
      CheckBuffer(b);
    }
  }
  Check(handed == size && !input.TakeAll(taken));
  return 0;
}
