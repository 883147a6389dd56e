// The test build of the program: the program itself, which also appends the
// terminal's screen (scrollback included, one text line per row, trailing blanks
// dropped) to "screen.txt" in the working directory whenever the screen is about
// to be cleared and when the window closes: the scrollback rows, a line "====",
// the display rows and a line "----".
// With DORU_SEAM_RAISE set to a signal number and DORU_SEAM_RAISE_AT to a step of the
// main window's start-up ("port open", "made"), it raises that signal at that step,
// as if it had come from outside at that moment.
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>

#include "app/Unit1.h"

namespace {

void AppendScreen(TAdTerminal* terminal) {
  TAdTerminalBuffer* buffer = terminal->CurrentEmulator() ? terminal->CurrentEmulator()->Buffer() : nullptr;
  std::ofstream out("screen.txt", std::ios::app | std::ios::binary);
  if (buffer) {
    const int first = buffer->RowCount() - buffer->SVRowCount() + 1;
    for (int row = first; row <= buffer->RowCount(); ++row) {
      if (row == 1) out << "====\n";
      std::string text;
      const int cols = buffer->ColCount();
      if (buffer->UseWideChars()) {
        const auto* cells = static_cast<const char16_t*>(buffer->GetLineCharPtr(row));
        for (int c = 0; c < cols; ++c) text += cells[c] < 0x80 ? static_cast<char>(cells[c]) : '?';
      } else {
        const auto* cells = static_cast<const char*>(buffer->GetLineCharPtr(row));
        text.assign(cells, cols);
      }
      text.erase(text.find_last_not_of(' ') + 1);
      out << text << '\n';
    }
  }
  out << "----\n";
}

void RaiseAtStep(const char* step) {
  const char* at = std::getenv("DORU_SEAM_RAISE_AT");
  const char* signo = std::getenv("DORU_SEAM_RAISE");
  if (at && signo && std::string(at) == step) std::raise(std::atoi(signo));
}

}  // namespace

int main() {
  TForm1::ScreenLeaving = AppendScreen;
  TForm1::StartUpStep = RaiseAtStep;
  return RunProgram();
}
