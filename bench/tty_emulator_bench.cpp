// TTY emulator throughput: one 64 MiB stream of printable text with CR LF every 80
// characters through ProcessBlock into a 24 x 80 screen buffer with 200 rows of
// scrollback, and the same stream through libvterm into a 24 x 80 screen with its
// damage callbacks counted, as a yardstick. Blocks of 4 KiB, as a drain hands them
// over; the changed area is taken after every block, as a repaint would.
//
// Usage: tty_emulator_bench [MiB]   (64 by default)
#include <vterm.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "terminal/TTYEmulator.h"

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

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  const std::string stream = MakeStream(mib << 20);
  const double megabytes = static_cast<double>(stream.size()) / 1e6;

  TAdTTYEmulator tty(nullptr);
  TAdTerminalBuffer& b = *tty.Buffer();
  b.tbSetSVRowCount(200);
  b.tbSetRowCount(24);
  b.tbSetColCount(80);
  long rects = 0;
  TRect r;
  auto start = Clock::now();
  for (size_t at = 0; at < stream.size(); at += kBlock) {
    const size_t n = std::min(kBlock, stream.size() - at);
    tty.ProcessBlock(stream.data() + at, static_cast<int>(n), csPort);
    while (b.GetInvalidRect(r)) ++rects;
  }
  const double ttySeconds = Seconds(start);

  VTerm* vt = vterm_new(24, 80);
  vterm_set_utf8(vt, 0);
  VTermScreen* screen = vterm_obtain_screen(vt);
  Damage damage;
  VTermScreenCallbacks callbacks{};
  callbacks.damage = OnDamage;
  callbacks.sb_pushline = OnPushLine;
  vterm_screen_set_callbacks(screen, &callbacks, &damage);
  vterm_screen_reset(screen, 1);
  start = Clock::now();
  for (size_t at = 0; at < stream.size(); at += kBlock) {
    const size_t n = std::min(kBlock, stream.size() - at);
    vterm_input_write(vt, stream.data() + at, n);
    vterm_screen_flush_damage(screen);
  }
  const double vtermSeconds = Seconds(start);
  vterm_free(vt);

  const double ttyRate = megabytes / ttySeconds, vtermRate = megabytes / vtermSeconds;
  std::printf("stream: %zu MiB, CR LF every 80 characters, %zu-byte blocks\n", mib, kBlock);
  std::printf("TTY emulator: %8.1f MB/s  (%.2f s, %ld repaint rectangles)\n", ttyRate, ttySeconds, rects);
  std::printf("libvterm:     %8.1f MB/s  (%.2f s, %ld damage callbacks, %ld lines to scrollback)\n", vtermRate,
              vtermSeconds, damage.rects, damage.pushed);
  std::printf("ratio (TTY / libvterm): %.2f\n", ttyRate / vtermRate);
  return 0;
}
