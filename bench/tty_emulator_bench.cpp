// Emulator throughput: one 64 MiB stream of printable text with CR LF every 80
// characters through the TTY and the VT100 emulators' ProcessBlock into a 24 x 80
// screen buffer with 200 rows of scrollback, and the same stream through libvterm
// into a 24 x 80 screen with its damage callbacks counted, as a yardstick; then a
// stream of the same size mixing text with escape sequences (cursor moves, SGR,
// erases, scroll regions) through the VT100 emulator and libvterm. Blocks of 4 KiB,
// as a drain hands them over; the changed area is taken after every block, as a
// repaint would. Every run is repeated, the five in turn, and the fastest of each
// counts, so that a shared machine's load falls on all of them alike.
//
// Usage: tty_emulator_bench [MiB [repeats]]   (64 MiB, 3 repeats by default)
#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "terminal/TTYEmulator.h"
#include "terminal/VT100Emulator.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kBlock = 4096;

std::string MakeStream(size_t bytes) {
  std::string s;
  s.reserve(bytes);
  size_t n = 0;
  while (s.size() < bytes) {
    for (int i = 0; i < 80 && s.size() < bytes; ++i) s += static_cast<char>(' ' + (n++ % 95));
    s += "\r\n";
  }
  s.resize(bytes);
  return s;
}

// Text in short runs between the sequences a full-screen program sends.
std::string MakeEscapeStream(size_t bytes) {
  static const char* const kPieces[] = {
      "\x1b[1;31m", "\x1b[0m",  "\x1b[7m",   "\x1b[m",    "\x1b[2;5H", "\x1b[12;40H", "\x1b[K",
      "\x1b[1K",    "\x1b[3A",  "\x1b[2B",   "\x1b[5C",   "\x1b[4D",   "\x1b[5;20r",  "\x1b[r",
      "\x1b[J",     "\x1b[2P",  "\x1b[3@",   "\x1b[L",    "\x1b[M",    "\x1b[44;33m", "\r\n",
      "\x1bM",      "\x1b" "D", "\x1b[24;1H\n"};
  std::string s;
  s.reserve(bytes + 64);
  size_t n = 0, piece = 0;
  while (s.size() < bytes) {
    for (int i = 0; i < 12; ++i) s += static_cast<char>('a' + (n++ % 26));
    s += kPieces[piece++ % (sizeof kPieces / sizeof kPieces[0])];
  }
  s.resize(bytes);
  return s;
}

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

struct Damage {
  long rects = 0;
  long pushed = 0;
};

int OnDamage(VTermRect, void* user) {
  ++static_cast<Damage*>(user)->rects;
  return 1;
}
int OnPushLine(int, const VTermScreenCell*, void* user) {
  ++static_cast<Damage*>(user)->pushed;
  return 1;
}

// Seconds for the stream through the emulator, and the repaint rectangles taken.
double RunEmulator(TAdTerminalEmulator& e, const std::string& stream, long& rects) {
  TAdTerminalBuffer& b = *e.Buffer();
  b.tbSetSVRowCount(200);
  b.tbSetRowCount(24);
  b.tbSetColCount(80);
  rects = 0;
  TRect r;
  const auto start = Clock::now();
  for (size_t at = 0; at < stream.size(); at += kBlock) {
    const size_t n = std::min(kBlock, stream.size() - at);
    e.ProcessBlock(stream.data() + at, static_cast<int>(n), csPort);
    while (b.GetInvalidRect(r)) ++rects;
  }
  return Seconds(start);
}

double RunVterm(const std::string& stream, Damage& damage) {
  VTerm* vt = vterm_new(24, 80);
  vterm_set_utf8(vt, 0);
  VTermScreen* screen = vterm_obtain_screen(vt);
  VTermScreenCallbacks callbacks{};
  callbacks.damage = OnDamage;
  callbacks.sb_pushline = OnPushLine;
  vterm_screen_set_callbacks(screen, &callbacks, &damage);
  vterm_screen_reset(screen, 1);
  const auto start = Clock::now();
  for (size_t at = 0; at < stream.size(); at += kBlock) {
    const size_t n = std::min(kBlock, stream.size() - at);
    vterm_input_write(vt, stream.data() + at, n);
    vterm_screen_flush_damage(screen);
  }
  const double seconds = Seconds(start);
  vterm_free(vt);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  const int repeats = std::max(argc > 2 ? std::atoi(argv[2]) : 3, 1);
  const std::string text = MakeStream(mib << 20);
  const std::string escapes = MakeEscapeStream(mib << 20);
  const double megabytes = static_cast<double>(text.size()) / 1e6;

  long ttyRects = 0, vtTextRects = 0, vtEscRects = 0;
  Damage textDamage, escDamage;
  double ttySeconds = 1e300, vtTextSeconds = 1e300, vtEscSeconds = 1e300;
  double vtermTextSeconds = 1e300, vtermEscSeconds = 1e300;
  for (int i = 0; i < repeats; ++i) {
    TAdTTYEmulator tty(nullptr);
    ttySeconds = std::min(ttySeconds, RunEmulator(tty, text, ttyRects));
    TAdVT100Emulator vtText(nullptr);
    vtTextSeconds = std::min(vtTextSeconds, RunEmulator(vtText, text, vtTextRects));
    TAdVT100Emulator vtEsc(nullptr);
    vtEscSeconds = std::min(vtEscSeconds, RunEmulator(vtEsc, escapes, vtEscRects));
    textDamage = escDamage = Damage{};
    vtermTextSeconds = std::min(vtermTextSeconds, RunVterm(text, textDamage));
    vtermEscSeconds = std::min(vtermEscSeconds, RunVterm(escapes, escDamage));
  }

  auto rate = [&](double seconds) { return megabytes / seconds; };
  std::printf("streams: %zu MiB each, %zu-byte blocks, fastest of %d runs\n", mib, kBlock, repeats);
  std::printf("plain text (CR LF every 80 characters):\n");
  std::printf("  TTY emulator:   %8.1f MB/s  (%.2f s, %ld repaint rectangles)\n", rate(ttySeconds), ttySeconds, ttyRects);
  std::printf("  VT100 emulator: %8.1f MB/s  (%.2f s, %ld repaint rectangles)\n", rate(vtTextSeconds), vtTextSeconds,
              vtTextRects);
  std::printf("  libvterm:       %8.1f MB/s  (%.2f s, %ld damage callbacks, %ld lines to scrollback)\n",
              rate(vtermTextSeconds), vtermTextSeconds, textDamage.rects, textDamage.pushed);
  std::printf("text with escape sequences (cursor moves, SGR, erases, scroll regions):\n");
  std::printf("  VT100 emulator: %8.1f MB/s  (%.2f s, %ld repaint rectangles)\n", rate(vtEscSeconds), vtEscSeconds,
              vtEscRects);
  std::printf("  libvterm:       %8.1f MB/s  (%.2f s, %ld damage callbacks, %ld lines to scrollback)\n",
              rate(vtermEscSeconds), vtermEscSeconds, escDamage.rects, escDamage.pushed);
  std::printf("ratios to libvterm: TTY text %.2f, VT100 text %.2f, VT100 escapes %.2f\n",
              vtermTextSeconds / ttySeconds, vtermTextSeconds / vtTextSeconds, vtermEscSeconds / vtEscSeconds);
  return 0;
}
