// The capture file: exactly the bytes handed to the emulator, truncating or
// appending, a failed open that reads as off, and a failed write that shows the
// block all the same.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <memory>
#include <thread>
#include <vector>

#include "platform/support/PipeWithoutReader.h"
#include "platform/vcl/Dialogs.h"
#include "terminal/ADTrmEmu.h"
#include "terminal/support/BufferText.h"
#include "terminal/support/TerminalTestSupport.h"

using buffertest::Trimmed;
using termtest::ScratchDir;
using termtest::ServeUntil;

namespace {

void Receive(TAdCustomTerminal& t, const std::string& s) {
  t.Input().Receive(s.size(), [&](uint8_t* p) { std::memcpy(p, s.data(), s.size()); });
}

void Settle() { ServeUntil([] { return false; }, 10); }

void WriteFile(const std::string& name, const std::string& text) { std::ofstream(name, std::ios::binary) << text; }

}  // namespace

TEST(TerminalCapture, HoldsExactlyTheBytesHandedToTheEmulator) {
  ScratchDir dir;
  for (TAdCaptureMode mode : {cmOn, cmAppend}) {
    WriteFile(DefaultCaptureFile, "old|");
    {
      TAdTerminal t(nullptr);
      t.HandleNeeded();
      t.SetCapture(mode);
      EXPECT_EQ(t.Capture(), cmOn);
      t.SetCapture(cmAppend);  // appending while on: the file goes on
      std::string all;
      for (int v = 0; v < 256; ++v) all += static_cast<char>(v);
      Receive(t, all);
      t.WriteString("typed by the program");
      Settle();
      WideChar key = 'k';  // typed keys are not captured
      t.HalfDuplex = true;
      t.BuiltinEmulator()->KeyPress(key);
      const std::string want = (mode == cmAppend ? "old|" : "") + all + "typed by the program";
      EXPECT_EQ(dir.Read(DefaultCaptureFile), want) << mode;  // written through, before the close
    }
  }
}

TEST(TerminalCapture, ANewFileNameStartsTheNewFileEmpty) {
  ScratchDir dir;
  WriteFile("second.cap", "stale");
  TAdTerminal t(nullptr);
  t.HandleNeeded();
  t.SetCapture(cmOn);
  Receive(t, "one");
  Settle();
  t.SetCaptureFile("second.cap");
  Receive(t, "two");
  Settle();
  EXPECT_EQ(dir.Read(DefaultCaptureFile), "one");
  EXPECT_EQ(dir.Read("second.cap"), "two");
  t.SetCapture(cmOff);
  t.SetCaptureFile("");
  t.SetCapture(cmOn);
  EXPECT_EQ(t.CaptureFile(), DefaultCaptureFile);
}

TEST(TerminalCapture, AFileThatCannotBeOpenedReadsOffAndCanBeTriedAgain) {
  ScratchDir dir;
  TAdTerminal t(nullptr);
  t.SetCaptureFile("missing.cap");
  EXPECT_THROW(t.SetCapture(cmAppend), EFOpenError);
  EXPECT_EQ(t.Capture(), cmOff);
  t.SetCaptureFile("no-such-folder/x.cap");
  EXPECT_THROW(t.SetCapture(cmOn), EFCreateError);
  EXPECT_EQ(t.Capture(), cmOff);
  t.SetCaptureFile("missing.cap");
  WriteFile("missing.cap", "");
  t.SetCapture(cmAppend);
  EXPECT_EQ(t.Capture(), cmOn);
}

// Opened for reading and writing, a named pipe would be its own reader and take the
// captured bytes until it is full, and then hold the window for good.
TEST(TerminalCapture, APipeThatNobodyReadsCannotBeOpenedAsTheCaptureFile) {
  ScratchDir dir;
  filetest::PipeWithoutReader pipe("pipe.cap");
  ASSERT_TRUE(pipe.ok());
  TAdTerminal t(nullptr);
  t.HandleNeeded();
  t.SetCaptureFile(pipe.Path());
  EXPECT_THROW(t.SetCapture(cmOn), EFCreateError);
  EXPECT_EQ(t.Capture(), cmOff);
  EXPECT_THROW(t.SetCapture(cmAppend), EFOpenError);
  EXPECT_EQ(t.Capture(), cmOff);
}

namespace {
struct ErrorBoxes {
  ErrorBoxes() {
    platform::vcl::SetModalResponder([this](const platform::vcl::TModalRequest& r) {
      texts.push_back(r.Text);
      platform::vcl::TModalAnswer answer;
      answer.Result = mrOk;
      return answer;
    });
  }
  ~ErrorBoxes() { platform::vcl::SetModalResponder(nullptr); }
  std::vector<std::string> texts;
};
}  // namespace

TEST(TerminalCapture, AFailedWriteStillShowsTheBlockStopsCaptureAndSaysSoOnce) {
  ScratchDir dir;
  ErrorBoxes boxes;
  TAdTerminal t(nullptr);
  t.HandleNeeded();
  // A full disk: every write to this device fails.
  t.SetCaptureFile("/dev/full");
  t.SetCapture(cmOn);
  ASSERT_EQ(t.Capture(), cmOn);
  Receive(t, "shown");
  Settle();
  EXPECT_EQ(Trimmed(*t.BuiltinEmulator()->Buffer(), 1), "shown");
  EXPECT_EQ(t.Capture(), cmOff);
  Receive(t, " too");
  Settle();
  EXPECT_EQ(Trimmed(*t.BuiltinEmulator()->Buffer(), 1), "shown too");
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_NE(boxes.texts[0].find("/dev/full"), std::string::npos);
}

// The box runs a message loop of its own, which drains what arrives meanwhile.
TEST(TerminalCapture, ABlockArrivingWhileTheFailureIsShownComesAfterTheFailedOne) {
  ScratchDir dir;
  TAdTerminal t(nullptr);
  int boxes = 0;
  platform::vcl::SetModalResponder([&](const platform::vcl::TModalRequest&) {
    ++boxes;
    Receive(t, "[second]");
    termtest::ServeQueued();
    platform::vcl::TModalAnswer answer;
    answer.Result = mrOk;
    return answer;
  });
  t.HandleNeeded();
  t.SetCaptureFile("/dev/full");
  t.SetCapture(cmOn);
  Receive(t, "[first-block-0123456789]");
  Settle();
  platform::vcl::SetModalResponder(nullptr);
  EXPECT_EQ(boxes, 1);
  EXPECT_EQ(Trimmed(*t.BuiltinEmulator()->Buffer(), 1), "[first-block-0123456789][second]");
}

namespace {
// cat reading a named pipe into a file: another program that reads the capture.
class PipeReader {
 public:
  PipeReader(const std::string& pipe, const std::string& out) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    char* argv[] = {const_cast<char*>("cat"), const_cast<char*>(pipe.c_str()), nullptr};
    if (posix_spawnp(&pid_, "cat", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~PipeReader() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;

  // True once cat sleeps in the pipe's open, waiting for a writer: the only open of
  // its start-up that sleeps. The bound only keeps a broken start from hanging.
  bool WaitUntilOpening() const {
    for (auto end = Deadline(); pid_ > 0 && std::chrono::steady_clock::now() < end; Pause()) {
      std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat"), call("/proc/" + std::to_string(pid_) + "/syscall");
      std::string line;
      char state = 0;
      long number = -1;
      // A running process shows no call ("running"); one that ended stays a zombie.
      if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) return false;
      std::istringstream(line.substr(line.rfind(')') + 1)) >> state;
      if (state == 'Z') return false;
      if (state == 'S' && call >> number && IsOpen(number)) return true;
    }
    return false;
  }

  // True when cat ended by itself, after the end of its input.
  bool WaitForExit() {
    for (auto end = Deadline(); pid_ > 0 && std::chrono::steady_clock::now() < end; Pause()) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status);
      }
    }
    return false;
  }

 private:
  static void Pause() { std::this_thread::sleep_for(std::chrono::microseconds(200)); }
  static std::chrono::steady_clock::time_point Deadline() { return std::chrono::steady_clock::now() + std::chrono::seconds(20); }
  static bool IsOpen(long number) {
#ifdef SYS_open
    if (number == SYS_open) return true;
#endif
    return number == SYS_openat;
  }
  pid_t pid_ = -1;
};

// The program ignores SIGPIPE from its start-up: a write to a pipe whose reader
// went fails instead of ending it.
struct SigPipeIgnored {
  SigPipeIgnored() { old = signal(SIGPIPE, SIG_IGN); }
  ~SigPipeIgnored() { signal(SIGPIPE, old); }
  sighandler_t old;
};
}  // namespace

// A pipe's reader that reads between a close of the pipe and the next open sees the
// end of its input. Opening by a long name is slow, which widens any such gap, so
// that many of the rounds would show it; each round has a pipe and a reader of its
// own, all started together.
TEST(TerminalCapture, APipeThatAnotherProgramReadsGetsEveryCapturedByte) {
  ScratchDir dir;
  ErrorBoxes boxes;
  const SigPipeIgnored sigpipe;
  constexpr int kRounds = 40;
  // "l0/" names the working directory through a chain of links, each of which goes
  // in and out of "d" again and again before it names the next.
  ASSERT_EQ(mkdir("d", 0700), 0);
  std::string inAndOut;
  for (int i = 0; i < 780; ++i) inAndOut += "d/../";
  constexpr int kLinks = 32;
  for (int i = 0; i < kLinks; ++i) {
    const std::string next = i + 1 < kLinks ? "l" + std::to_string(i + 1) : ".";
    ASSERT_EQ(symlink((inAndOut + next).c_str(), ("l" + std::to_string(i)).c_str()), 0);
  }
  const std::string folder = "l0/";
  for (int round = 0; round < kRounds; ++round) ASSERT_EQ(mkfifo(("pipe" + std::to_string(round)).c_str(), 0600), 0);
  auto pipe = [&](int round) { return folder + "pipe" + std::to_string(round); };
  auto got = [](int round) { return "got" + std::to_string(round); };
  std::vector<std::unique_ptr<PipeReader>> readers;
  for (int round = 0; round < kRounds; ++round) readers.push_back(std::make_unique<PipeReader>(pipe(round), got(round)));
  std::string sent;
  for (int i = 0; i < 3 * 1024; ++i) sent += static_cast<char>(i % 64 == 63 ? '\n' : 'a' + i % 26);
  TAdTerminal t(nullptr);
  t.HandleNeeded();
  std::vector<std::string> failures(kRounds);
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_TRUE(readers[round]->WaitUntilOpening());
    t.SetCaptureFile(pipe(round));
    try {
      t.SetCapture(cmOn);
    } catch (Exception& e) {
      failures[round] = ", " + e.ClassName() + " at the open";
    }
    Receive(t, sent);
    termtest::ServeQueued();
    t.SetCapture(cmOff);
  }
  int lost = 0;
  std::string first;
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_TRUE(readers[round]->WaitForExit());
    const std::string read = dir.Read(got(round));
    if (read == sent && failures[round].empty()) continue;
    if (lost++ == 0) first = "round " + std::to_string(round) + ": " + std::to_string(read.size()) + " bytes read" + failures[round];
  }
  EXPECT_EQ(lost, 0) << "of " << kRounds << " rounds; first " << first;
  EXPECT_EQ(boxes.texts.size(), 0u);
}
