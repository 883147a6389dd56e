#pragma once
// Reading and filling the screen buffer as text, for the buffer tests.
#include <string>
#include <vector>

#include "terminal/TerminalBuffer.h"

namespace buffertest {

// The characters of a display row (8-bit buffer), all ColCount of them.
inline std::string RowText(const TAdTerminalBuffer& b, int row) {
  const char* cells = static_cast<const char*>(b.GetLineCharPtr(row));
  return std::string(cells, static_cast<size_t>(b.ColCount()));
}

// The row without its trailing blanks.
inline std::string Trimmed(const TAdTerminalBuffer& b, int row) {
  std::string s = RowText(b, row);
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// A row of the given character, as long as the buffer is wide.
inline std::string Line(const TAdTerminalBuffer& b, char ch) {
  return std::string(static_cast<size_t>(b.ColCount()), ch);
}

// Drops every invalid rectangle, as a repaint would.
inline void Drain(TAdTerminalBuffer& b) {
  TRect r;
  while (b.GetInvalidRect(r)) {
  }
}

// Writes each display row full of one letter ('A' for row 1, 'B' for row 2, ...)
// with the cursor left on row 1, column 1, and drops the invalid rectangles.
inline void FillDisplay(TAdTerminalBuffer& b) {
  b.UseAutoWrap = false;
  for (int r = 1; r <= b.RowCount(); ++r) {
    b.SetCursorPosition(r, 1);
    b.WriteString(std::string(static_cast<size_t>(b.ColCount()), static_cast<char>('A' + (r - 1) % 26)));
  }
  b.UseAutoWrap = true;
  b.SetCursorPosition(1, 1);
  Drain(b);
}

// The merged rectangle the terminal would take now (all zeros when none).
inline TRect TakeRect(TAdTerminalBuffer& b) {
  TRect r{0, 0, 0, 0};
  b.GetInvalidRect(r);
  return r;
}

}  // namespace buffertest
