// The terminal's display throughput: a text stream through a pseudo-terminal into an
// open port and a terminal control on the offscreen platform with lazy display on,
// until the last byte is in the screen buffer and painted. Reports MB/s, the share of
// the time spent painting, and whether the capture file equals the stream.
//
// Usage: terminal_display_bench [MiB]   (64 by default)
#include <QApplication>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/vcl/Forms.h"
#include "platform/win32/ComMap.h"
#include "terminal/ADTrmEmu.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kCom = 9;

struct Pty {
  int master = -1;
  std::string slave;
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master < 0 || grantpt(master) || unlockpt(master) || ptsname_r(master, name, sizeof name)) {
      std::perror("pseudo-terminal");
      std::exit(1);
    }
    slave = name;
  }
  ~Pty() { close(master); }
};

// Numbered lines of text as a modem log would show them.
std::string MakeStream(uint64_t total) {
  std::string s;
  s.reserve(total);
  char line[96];
  for (uint64_t n = 0; s.size() < total; ++n) {
    const int len = std::snprintf(line, sizeof line, "%010llu +CSQ: %2llu,99 RING OK the quick brown fox\r\n",
                                  static_cast<unsigned long long>(n), static_cast<unsigned long long>(n % 32));
    s.append(line, static_cast<size_t>(len));
  }
  s.resize(total);
  return s;
}

void WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t w = write(fd, data.data() + done, std::min<size_t>(65536, data.size() - done));
    if (w > 0)
      done += static_cast<size_t>(w);
    else if (w < 0 && errno != EINTR && errno != EAGAIN)
      return;
  }
}

// The built-in painting, timed.
class TimedTTY : public TAdTTYEmulator {
 public:
  TimedTTY() : TAdTTYEmulator(nullptr) {}
  void LazyPaint() override {
    const auto t0 = Clock::now();
    TAdTTYEmulator::LazyPaint();
    painting += Clock::now() - t0;
    ++paints;
  }
  Clock::duration painting{};
  int paints = 0;
};

off_t FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 64;
  const uint64_t total = mib << 20;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int qargc = 1;
  char name[] = "terminal_display_bench";
  char* qargv[] = {name, nullptr};
  QApplication app(qargc, qargv);
  Application->Initialize();

  const std::string stream = MakeStream(total);
  Pty pty;
  const char* tmp = getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/doru-bench-XXXXXX";
  if (!mkdtemp(dir.data())) return 1;
  const std::string link = dir + "/COM" + std::to_string(kCom), capture = dir + "/capture.cap";
  if (symlink(pty.slave.c_str(), link.c_str()) != 0) return 1;
  setenv(platform::kComMapVariable, dir.c_str(), 1);

  uint64_t captured = 0;
  bool equal = false;
  double seconds = 0, paintShare = 0;
  int paints = 0;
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

    const auto start = Clock::now();
    std::thread writer(WriteAll, pty.master, std::cref(stream));
    // Until the capture holds every byte, the last line is in the buffer and painted.
    TAdTerminalBuffer* b = tty.Buffer();
    for (;;) {
      Application->ProcessMessages();
      if (FileSize(capture) < static_cast<off_t>(total)) continue;
      if (tty.NeedsUpdate() || b->HasInvalidRect()) continue;
      break;
    }
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    writer.join();
    paintShare = std::chrono::duration<double>(tty.painting).count() / seconds;
    paints = tty.paints;
    term.SetCapture(cmOff);
    term.SetComPort(nullptr);
    port.SetOpen(false);
    term.SetEmulator(nullptr);
  }
  std::ifstream in(capture, std::ios::binary);
  const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  captured = got.size();
  equal = got == stream;
  unlink(capture.c_str());
  unlink(link.c_str());
  rmdir(dir.c_str());

  std::printf("stream: %llu MiB of text lines through a pseudo-terminal, port and terminal (433 x 313, lazy display)\n",
              static_cast<unsigned long long>(mib));
  std::printf("terminal display: %8.1f MB/s  (%.2f s, %d repaints, %.1f %% of the time painting)\n",
              static_cast<double>(total) / 1e6 / seconds, seconds, paints, 100.0 * paintShare);
  std::printf("bytes lost: %llu; capture file equals the stream: %s\n",
              static_cast<unsigned long long>(total > captured ? total - captured : 0), equal ? "yes" : "NO");
  return equal ? 0 : 1;
}
