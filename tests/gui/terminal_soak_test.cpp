// A long stream of mixed text through a pseudo-terminal into an open port and a
// terminal (painting offscreen) with capture on: the capture file holds the stream
// byte for byte.
// DORU_SOAK_MIB sets the size (32 MiB by default); the resident memory after the
// first minute and at the end is printed, for long runs by hand.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/support/PtyPair.h"
#include "platform/win32/ComMap.h"
#include "platform/win32/Messages.h"
#include "terminal/ADTrmEmu.h"
#include "gui/support/GuiTest.h"

namespace {

constexpr int kCom = 44;

// Mixed text: lines of printable ASCII of every length up to a wide screen, with
// tabs, backspaces, escapes, high bytes and now and then a bell, ended by CR LF or
// LF alone. The same seed gives the same stream.
class MixedText {
 public:
  explicit MixedText(uint64_t seed) : state_(seed | 1) {}
  void Fill(std::string& out, size_t n) {
    out.clear();
    while (out.size() < n) {
      const size_t len = Next() % 140;
      for (size_t i = 0; i < len && out.size() < n; ++i) {
        const unsigned r = Next() % 1000;
        if (r < 900) out += static_cast<char>(' ' + Next() % 95);
        else if (r < 950) out += static_cast<char>(0x80 + Next() % 128);
        else if (r < 970) out += '\t';
        else if (r < 985) out += '\b';
        else if (r < 999) out += '\x1b';
        else out += '\a';
      }
      if (Next() % 4 != 0) out += '\r';
      out += '\n';
    }
    out.resize(n);
  }

 private:
  uint64_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_ >> 11;
  }
  uint64_t state_;
};

size_t SoakBytes() {
  const char* v = std::getenv("DORU_SOAK_MIB");
  const long mib = v && *v ? std::atol(v) : 32;
  return static_cast<size_t>(mib > 0 ? mib : 32) << 20;
}

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

constexpr size_t kChunk = 64 * 1024;
constexpr uint64_t kSeed = 19;

}  // namespace

TEST(TerminalSoak, MixedTextThroughAPseudoTerminalReachesTheCaptureFileByteForByte) {
  const size_t total = SoakBytes();
  serialtest::PtyPair pty;
  ASSERT_TRUE(pty.ok());
  serialtest::TempDir map;
  map.Link("COM" + std::to_string(kCom), pty.SlavePath());
  serialtest::ScopedEnv env(platform::kComMapVariable, map.path().c_str());
  const std::string capture = map.path() + "/soak.cap";

  TApdComPort port(nullptr);
  port.SetComNumber(kCom);
  port.SetPromptForPort(false);
  TAdTerminal terminal(nullptr);
  terminal.SetComPort(&port);
  terminal.SetBounds(0, 0, 640, 300);
  terminal.HandleNeeded();
  terminal.SetCaptureFile(capture);
  terminal.SetCapture(cmOn);
  port.SetOpen(true);
  ASSERT_TRUE(PumpUntil([&] { return terminal.HandlerRegistered(); }));

  std::atomic<bool> writerOk{true};
  std::thread writer([&] {
    MixedText text(kSeed);
    std::string chunk;
    for (size_t sent = 0; sent < total && writerOk; sent += chunk.size()) {
      text.Fill(chunk, std::min(kChunk, total - sent));
      if (!pty.WriteAll(chunk)) writerOk = false;
    }
  });

  const auto start = std::chrono::steady_clock::now();
  auto lastProgress = start;
  uintmax_t captured = 0;
  long rssFirstMinute = -1;
  // Serves the terminal until every byte is captured; only a stall of a whole minute
  // (nothing new captured) ends it early.
  while (captured < total) {
    PumpEvents();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
    std::error_code ec;
    const uintmax_t now = std::filesystem::file_size(capture, ec);
    const auto t = std::chrono::steady_clock::now();
    if (!ec && now > captured) {
      captured = now;
      lastProgress = t;
    }
    if (rssFirstMinute < 0 && t - start >= std::chrono::minutes(1)) {
      rssFirstMinute = ResidentKiB();
      std::printf("soak: resident memory after the first minute: %ld KiB (%ju of %zu bytes)\n", rssFirstMinute,
                  captured, total);
    }
    if (!writerOk || t - lastProgress > std::chrono::minutes(1)) break;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("soak: %ju bytes in %.1f s (%.1f MiB/s), resident memory at the end: %ld KiB\n", captured, seconds,
              static_cast<double>(captured) / (1 << 20) / seconds, ResidentKiB());
  port.SetOpen(false);
  terminal.SetCapture(cmOff);
  writer.join();
  ASSERT_TRUE(writerOk);
  ASSERT_EQ(captured, total);

  // Compared a chunk at a time against the stream made again from its seed.
  std::ifstream in(capture, std::ios::binary);
  MixedText text(kSeed);
  std::string want, got(kChunk, '\0');
  for (size_t at = 0; at < total; at += want.size()) {
    text.Fill(want, std::min(kChunk, total - at));
    in.read(got.data(), static_cast<std::streamsize>(want.size()));
    ASSERT_EQ(static_cast<size_t>(in.gcount()), want.size()) << at;
    if (std::memcmp(got.data(), want.data(), want.size()) != 0) {
      size_t i = 0;
      while (got[i] == want[i]) ++i;
      FAIL() << "first difference at byte " << at + i;
    }
  }
}
