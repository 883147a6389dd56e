// Receive path throughput: a counted byte stream through a pseudo-terminal into an open
// dispatcher (read thread, input queue, dispatcher pass, dispatch ring, a data-available
// handler that checks the sequence), against plain poll-and-read loops on the same kind
// of pair; then the CPU time an open, idle port uses.
//
// Usage: receive_path_bench [MiB]   (64 by default)
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/PseudoTerminal.h"
#include "port/ApdWin32Dispatcher.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCom = 9;
constexpr const char* kName = "\\\\.\\COM9";

BYTE Expected(uint64_t i) { return static_cast<BYTE>(i * 7 + (i >> 8) * 13); }

// Writes the counted stream into the master as fast as the far side takes it.
void WriteStream(int fd, uint64_t total) {
  std::vector<BYTE> chunk(65536);
  uint64_t pos = 0;
  while (pos < total) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), total - pos));
    for (size_t i = 0; i < n; ++i) chunk[i] = Expected(pos + i);
    bench::WriteAll(fd, reinterpret_cast<const char*>(chunk.data()), n);
    pos += n;
  }
}

double Mbps(uint64_t bytes, Clock::duration d) {
  return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(d).count();
}

// Reads the data-available bytes on the dispatcher thread and checks the sequence.
class Checker : public TObject {
 public:
  explicit Checker(TApdBaseDispatcher& d) : d_(d), buffer_(DispatchBufferSize) {}
  void Handle(DWORD Msg, DWORD Count, LONG) {
    if (Msg != TriggerAvailMessage) return;
    const DWORD n = Count < buffer_.size() ? Count : static_cast<DWORD>(buffer_.size());
    if (d_.GetBlock(buffer_.data(), n) != static_cast<int>(n)) return;
    uint64_t pos = received.load(std::memory_order_relaxed);
    for (DWORD i = 0; i < n; ++i, ++pos)
      if (buffer_[i] != Expected(pos)) ++wrong;
    last = Clock::now().time_since_epoch().count();
    received.store(pos, std::memory_order_release);
  }
  std::atomic<uint64_t> received{0};
  std::atomic<uint64_t> wrong{0};
  std::atomic<Clock::rep> last{0};

 private:
  TApdBaseDispatcher& d_;
  std::vector<BYTE> buffer_;
};

struct Result {
  double mbps = 0;
  uint64_t lost = 0;
  uint64_t wrong = 0;
};

Result Dispatcher(uint64_t total) {
  bench::PseudoTerminal pty;
  bench::ComLink link(kCom, pty.slave);
  TApdWin32Dispatcher d(nullptr);
  if (d.OpenPort(kName, 115200, 0, 8, 1, 4096, 4096, ooDTROn | ooRTSOn) != 0) {
    std::fprintf(stderr, "open failed\n");
    std::exit(1);
  }
  Checker checker(d);
  d.RegisterEventTriggerHandler(TTriggerEvent(&checker, &Checker::Handle));
  d.SetAvailTriggerLength(1);

  const auto start = Clock::now();
  std::thread writer(WriteStream, pty.master, total);
  uint64_t seen = 0;
  auto progress = Clock::now();
  while (checker.received.load(std::memory_order_acquire) < total) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const uint64_t now = checker.received.load(std::memory_order_acquire);
    if (now != seen) {
      seen = now;
      progress = Clock::now();
    } else if (Clock::now() - progress > std::chrono::seconds(5)) {
      break;  // nothing more is coming
    }
  }
  writer.join();
  const Clock::time_point end{Clock::duration(checker.last.load())};
  Result r;
  r.mbps = Mbps(checker.received.load(), end - start);
  r.lost = total - checker.received.load();
  r.wrong = checker.wrong.load();
  d.ClosePort();
  return r;
}

Result PlainLoop(uint64_t total, size_t block) {
  bench::PseudoTerminal pty;
  const int fd = open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  termios t{};
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &t);

  std::vector<BYTE> buffer(block);
  Result r;
  const auto start = Clock::now();
  std::thread writer(WriteStream, pty.master, total);
  uint64_t pos = 0;
  while (pos < total) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) break;
    for (;;) {
      const ssize_t n = read(fd, buffer.data(), block);
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i, ++pos)
        if (buffer[static_cast<size_t>(i)] != Expected(pos)) ++r.wrong;
    }
  }
  const auto end = Clock::now();
  writer.join();
  close(fd);
  r.mbps = Mbps(pos, end - start);
  r.lost = total - pos;
  return r;
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Context switches of every thread of the process so far: each one is a wake-up.
uint64_t ContextSwitches() {
  uint64_t total = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return 0;
  while (dirent* e = readdir(tasks)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream status(std::string("/proc/self/task/") + e->d_name + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        total += std::strtoull(line.substr(line.find(':') + 1).c_str(), nullptr, 10);
    }
  }
  closedir(tasks);
  return total;
}

struct IdleCost {
  double cpuPercent = 0;
  double wakeupsPerSecond = 0;
};

// The main thread sleeps through the whole span in one call, so what is counted is
// what the port's threads (and its device's service thread) do.
IdleCost IdleOpenPort(int seconds) {
  bench::PseudoTerminal pty;
  bench::ComLink link(kCom, pty.slave);
  TApdWin32Dispatcher d(nullptr);
  if (d.OpenPort(kName, 115200, 0, 8, 1, 4096, 4096, ooDTROn | ooRTSOn) != 0) std::exit(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const double before = CpuSeconds();
  const uint64_t switchesBefore = ContextSwitches();
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const uint64_t switches = ContextSwitches() - switchesBefore;
  const double used = CpuSeconds() - before;
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  d.ClosePort();
  return {100.0 * used / wall, static_cast<double>(switches) / wall};
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 64;
  const uint64_t total = mib << 20;
  Result dispatcher, loop256, loop64k;
  // 0 MiB: only the idle figures.
  if (mib > 0) {
    std::printf("stream: %llu MiB, best of 3 rounds\n", static_cast<unsigned long long>(mib));

    // The machine may be shared: each path runs in turn, three rounds, and the best
    // round of each counts; losses count from every round.
    auto keep = [](Result& best, const Result& r) {
      if (r.mbps > best.mbps) best.mbps = r.mbps;
      best.lost += r.lost;
      best.wrong += r.wrong;
    };
    for (int round = 0; round < 3; ++round) {
      keep(dispatcher, Dispatcher(total));
      keep(loop256, PlainLoop(total, 256));
      keep(loop64k, PlainLoop(total, 65536));
  }
  std::printf("dispatcher (read thread, queue, pass, ring, handler): %8.1f MB/s  lost %llu  wrong %llu\n",
              dispatcher.mbps, static_cast<unsigned long long>(dispatcher.lost),
              static_cast<unsigned long long>(dispatcher.wrong));
  std::printf("poll and read, 256-byte blocks:                       %8.1f MB/s  lost %llu  wrong %llu\n",
              loop256.mbps, static_cast<unsigned long long>(loop256.lost),
              static_cast<unsigned long long>(loop256.wrong));
  std::printf("poll and read, 64 KiB blocks (reference):             %8.1f MB/s  lost %llu  wrong %llu\n",
              loop64k.mbps, static_cast<unsigned long long>(loop64k.lost),
              static_cast<unsigned long long>(loop64k.wrong));
  std::printf("ratio dispatcher / 256-byte loop: %.2f (target at least 0.5)\n", dispatcher.mbps / loop256.mbps);
  std::printf("bytes lost through the dispatcher: %llu (must be 0)\n",
              static_cast<unsigned long long>(dispatcher.lost + dispatcher.wrong));
  }

  const IdleCost idle = IdleOpenPort(30);
  std::printf("idle open port over 30 s: %.3f %% of one core, %.2f wake-ups a second\n", idle.cpuPercent,
              idle.wakeupsPerSecond);
  return dispatcher.lost == 0 && dispatcher.wrong == 0 ? 0 : 1;
}
