// The terminal's display throughput: a text stream through a pseudo-terminal into an
// open port and a terminal control on the offscreen platform with lazy display on,
// until the last byte is in the screen buffer and painted. Reports MB/s, the share of
// the time spent painting, and the bytes lost (the capture file against the stream).
// Beside it, in the same run: the TTY emulator alone on the same stream, and, when
// picocom and tmux are installed, the yardstick: picocom writing the same stream
// from a pseudo-terminal into a tmux 80 x 24 pane, until the pane shows its end.
// Then the same terminal and emulator on lines wider than the view, which the view
// follows sideways character by character and back at each line's end.
//
// Usage: terminal_display_bench [MiB [stock|wide]]   (64 MiB, both by default)
#include <QApplication>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "bench/PseudoTerminal.h"
#include "platform/vcl/Forms.h"
#include "terminal/ADTrmEmu.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kCom = 9;
// A run that makes no progress for this long has lost its bytes.
constexpr auto kStall = std::chrono::seconds(30);

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The stock lines fit the view; the wide ones are wider than it (and than the buffer's
// 80 columns, as a long reply line is).
constexpr int kStockLine = 53, kWideLine = 99;

// Numbered lines of text as a modem log would show them, `width` characters each
// (at least the stock 53) before the CR LF.
std::string MakeStream(uint64_t total, int width) {
  static const std::string kMore = " jumps over the lazy dog and";
  std::string s;
  s.reserve(total);
  char line[96];
  for (uint64_t n = 0; s.size() < total; ++n) {
    const int len = std::snprintf(line, sizeof line, "%010llu +CSQ: %2llu,99 RING OK the quick brown fox",
                                  static_cast<unsigned long long>(n), static_cast<unsigned long long>(n % 32));
    s.append(line, static_cast<size_t>(len));
    for (int i = 0; len + i < width; ++i) s += kMore[static_cast<size_t>(i) % kMore.size()];
    s += "\r\n";
  }
  s.resize(total);
  return s;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint64_t Lost(const std::string& stream, const std::string& got) {
  return stream.size() > got.size() ? stream.size() - got.size() : 0;
}

// The built-in emulator, with its painting and its interpreting timed.
class TimedTTY : public TAdTTYEmulator {
 public:
  TimedTTY() : TAdTTYEmulator(nullptr) {}
  void LazyPaint() override {
    const auto t0 = Clock::now();
    TAdTTYEmulator::LazyPaint();
    painting += Clock::now() - t0;
    ++paints;
  }
  void ProcessBlock(const void* data, int len, TAdCharSource source) override {
    const auto t0 = Clock::now();
    TAdTTYEmulator::ProcessBlock(data, len, source);
    interpreting += Clock::now() - t0;
    bytes += static_cast<uint64_t>(len);
    ++blocks;
  }
  Clock::duration painting{}, interpreting{};
  int paints = 0;
  uint64_t bytes = 0, blocks = 0;
};

struct TerminalResult {
  double seconds = 0, paintShare = 0, interpretShare = 0;
  int paints = 0, viewCols = 0;
  uint64_t blocks = 0, lost = 0;
  bool equal = false;
};

TerminalResult RunTerminal(const std::string& stream) {
  bench::PseudoTerminal pty;
  bench::ComLink link(kCom, pty.slave);
  const std::string capture = link.Folder().File("capture.cap");
  TerminalResult r;
  {
    TApdComPort port(nullptr);
    port.SetComNumber(kCom);
    port.SetPromptForPort(false);
    TForm form(nullptr);
    form.SetBounds(0, 0, 480, 360);
    TAdTerminal term(&form);
    term.SetParent(&form);
    term.SetBounds(0, 0, 433, 313);
    TimedTTY tty;
    term.SetEmulator(&tty);
    term.SetComPort(&port);
    form.Show();
    port.SetOpen(true);
    term.SetCaptureFile(capture);
    term.SetCapture(cmOn);
    while (!term.HandlerRegistered()) Application->ProcessMessages();
    r.viewCols = term.FullCols;

    const auto start = Clock::now();
    std::thread writer([&] { bench::WriteAll(pty.master, stream.data(), stream.size()); });
    // The program's own loop: wait for events, serve the queue. Done once every
    // byte went through the emulator (and so into the capture before it) and the
    // buffer holds nothing unpainted.
    TAdTerminalBuffer* b = tty.Buffer();
    uint64_t seen = 0;
    auto progress = Clock::now();
    for (;;) {
      Application->HandleMessage();
      if (tty.bytes != seen) {
        seen = tty.bytes;
        progress = Clock::now();
      } else if (Clock::now() - progress > kStall) {
        break;
      }
      if (tty.bytes < stream.size()) continue;
      if (tty.NeedsUpdate() || b->HasInvalidRect()) continue;
      break;
    }
    r.seconds = Seconds(Clock::now() - start);
    writer.join();
    r.paintShare = Seconds(tty.painting) / r.seconds;
    r.interpretShare = Seconds(tty.interpreting) / r.seconds;
    r.paints = tty.paints;
    r.blocks = tty.blocks;
    term.SetCapture(cmOff);
    term.SetComPort(nullptr);
    port.SetOpen(false);
    term.SetEmulator(nullptr);
  }
  const std::string got = ReadFile(capture);
  r.lost = Lost(stream, got);
  r.equal = got == stream;
  return r;
}

// The TTY emulator on its own, in blocks of the size the terminal's drain handed it.
double RunEmulatorAlone(const std::string& stream, size_t block) {
  TAdTTYEmulator e(nullptr);
  TAdTerminalBuffer* b = e.Buffer();
  TRect r;
  const auto start = Clock::now();
  for (size_t pos = 0; pos < stream.size(); pos += block) {
    e.ProcessBlock(stream.data() + pos, static_cast<int>(std::min(block, stream.size() - pos)), csPort);
    while (b->GetInvalidRect(r)) {
    }
  }
  return Seconds(Clock::now() - start);
}

// ---------------------------------------------------------------- yardstick

bool Installed(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

std::string TrimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\n')) s.pop_back();
  return s;
}

// The last line a screen shows once the whole stream is on it.
std::string LastLine(const std::string& stream) {
  std::string s = stream;
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
  const size_t nl = s.find_last_of('\n');
  return TrimRight(nl == std::string::npos ? s : s.substr(nl + 1));
}

std::string LastShownLine(const std::string& pane) {
  const std::string s = TrimRight(pane);
  const size_t nl = s.find_last_of('\n');
  return TrimRight(nl == std::string::npos ? s : s.substr(nl + 1));
}

struct YardstickResult {
  bool ran = false;
  std::string why, pane;
  double seconds = 0;
};

YardstickResult RunYardstick(const std::string& stream) {
  YardstickResult r;
  if (!Installed("picocom") || !Installed("tmux")) {
    r.why = "picocom or tmux is not installed (apt-get install picocom tmux)";
    return r;
  }
  bench::PseudoTerminal pty;
  bench::TempFolder folder;
  const std::string socket = folder.File("tmux.socket");
  const std::string tmux = "env -u TMUX tmux -S '" + socket + "' -f /dev/null ";
  const std::string picocom = "picocom -q -r -l -b 115200 " + pty.slave;
  if (std::system((tmux + "new-session -d -x 80 -y 24 \"" + picocom + "\" \\; set-option -g status off").c_str()) != 0) {
    r.why = "tmux did not start";
    return r;
  }
  // picocom has the line once it made it raw (the master reads the slave's settings).
  const auto ready = Clock::now() + std::chrono::seconds(10);
  for (;;) {
    termios t{};
    if (tcgetattr(pty.master, &t) == 0 && !(t.c_lflag & (ICANON | ECHO))) break;
    if (Clock::now() > ready) {
      r.why = "picocom did not open the line";
      std::system((tmux + "kill-server").c_str());
      return r;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  r.pane = TrimRight(Output(tmux + "display-message -p '#{pane_width} x #{pane_height}'"));
  const std::string want = LastLine(stream), capture = tmux + "capture-pane -p";

  const auto start = Clock::now();
  std::atomic<bool> stop{false};
  std::thread writer([&] { bench::WriteAll(pty.master, stream.data(), stream.size(), &stop); });
  std::string shown;
  auto progress = Clock::now();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string now = LastShownLine(Output(capture));
    if (now == want) break;
    if (now != shown) {
      shown = now;
      progress = Clock::now();
    } else if (Clock::now() - progress > kStall) {
      r.why = "the pane stopped at \"" + now + "\" before the end of the stream";
      break;
    }
  }
  r.seconds = Seconds(Clock::now() - start);
  std::system((tmux + "kill-server").c_str());
  stop = true;
  writer.join();
  r.ran = r.why.empty();
  return r;
}

// One kind of line through the terminal and through the emulator alone; the
// yardstick too when asked. True when the capture file equals the stream.
bool RunLines(uint64_t mib, int width, bool yardstick) {
  const uint64_t total = mib << 20;
  const std::string stream = MakeStream(total, width);
  const double mb = static_cast<double>(total) / 1e6;
  std::printf("stream: %llu MiB of %d-character text lines through a pseudo-terminal\n",
              static_cast<unsigned long long>(mib), width);
  std::fflush(stdout);
  const TerminalResult term = RunTerminal(stream);
  const size_t block = term.blocks ? static_cast<size_t>(total / term.blocks) : 4096;
  std::printf("terminal display (port, terminal 433 x 313 showing %d columns, lazy display): %8.1f MB/s  (%.2f s, "
              "%d repaints, %.1f %% of the time painting, %.1f %% interpreting, %llu blocks of %zu bytes on average)\n",
              term.viewCols, mb / term.seconds, term.seconds, term.paints, 100.0 * term.paintShare,
              100.0 * term.interpretShare, static_cast<unsigned long long>(term.blocks), block);
  std::printf("bytes lost: %llu (must be 0); capture file equals the stream: %s\n",
              static_cast<unsigned long long>(term.lost), term.equal ? "yes" : "NO");
  std::fflush(stdout);
  const double alone = RunEmulatorAlone(stream, std::max<size_t>(block, 1));
  std::printf("TTY emulator alone, same blocks:                           %8.1f MB/s\n", mb / alone);
  std::fflush(stdout);
  if (!yardstick) return term.equal;
  const YardstickResult yard = RunYardstick(stream);
  if (yard.ran) {
    std::printf("yardstick (picocom into a tmux pane, %s):               %8.1f MB/s  (%.2f s)\n",
                yard.pane.c_str(), mb / yard.seconds, yard.seconds);
    std::printf("ratio terminal / yardstick: %.2f (target at least 1)\n", yard.seconds / term.seconds);
  } else {
    std::printf("yardstick not measured: %s (%.2f s)\n", yard.why.c_str(), yard.seconds);
  }
  std::fflush(stdout);
  return term.equal;
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 64;
  const std::string only = argc > 2 ? argv[2] : "";
  if (!only.empty() && only != "stock" && only != "wide") {
    std::fprintf(stderr, "usage: terminal_display_bench [MiB [stock|wide]]\n");
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int qargc = 1;
  char name[] = "terminal_display_bench";
  char* qargv[] = {name, nullptr};
  QApplication app(qargc, qargv);
  Application->Initialize();

  bool equal = true;
  if (only != "wide") equal = RunLines(mib, kStockLine, true) && equal;
  if (only != "stock") equal = RunLines(mib, kWideLine, false) && equal;
  return equal ? 0 : 1;
}
