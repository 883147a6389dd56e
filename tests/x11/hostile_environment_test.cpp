// The real program started and ended the way real life does it: from a shell that
// closed its standard descriptors, by a parent that blocked the end signals, hung up
// right after its window was closed, and logged out while a worker's error box is up.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "x11/support/ProgramUnderX.h"

namespace {

using namespace x11test;

// The number of times `what` occurs in `text`.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Sees a file named `name` made in `dir` from its construction on, the moment it is made.
class Creation {
 public:
  Creation(const fs::path& dir, std::string name) : fd_(inotify_init1(IN_CLOEXEC)), name_(std::move(name)) {
    if (fd_ >= 0) inotify_add_watch(fd_, dir.c_str(), IN_CREATE);
  }
  ~Creation() {
    if (fd_ >= 0) close(fd_);
  }
  // False when it has not been made within a minute.
  bool Wait() {
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (fd_ < 0 || poll(&p, 1, 60'000) != 1) return false;
      alignas(inotify_event) char buf[4096];
      const ssize_t n = read(fd_, buf, sizeof buf);
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        if (e->len > 0 && name_ == e->name) return true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
  }

 private:
  int fd_;
  std::string name_;
};

class HostileEnvironment : public ProgramUnderX {
 protected:
  void TearDown() override {
    // A program whose end signals do not act would keep the fixture's own wait waiting.
    if (program_ > 0) {
      kill(program_, SIGKILL);
      waitpid(program_, nullptr, 0);
      program_ = 0;
    }
    ProgramUnderX::TearDown();
    if (server_ > 0) {
      kill(server_, SIGKILL);
      waitpid(server_, nullptr, 0);
    }
  }

  // An X server of the test's own, which it can kill; the program and the X tools use it.
  void StartServer() {
    server_ = StartOwnXServer(dir_, dir_ / "xvfb");
    ASSERT_GT(server_, 0) << "the test's own X server did not start";
  }
  void KillServer() {
    kill(server_, SIGKILL);
    waitpid(server_, nullptr, 0);
    server_ = 0;
  }

  // The program as a shell starts it: `script` is run by sh with the program as $0.
  void StartFromShell(const std::string& script) {
    program_ = Spawn({"sh", "-c", script, PROGRAM}, {"DORUVURA_DEVICES=" + (dir_ / "ports").string()}, dir_,
                     dir_ / "program.out");
    ASSERT_GT(program_, 0);
  }

  // Opens COM3 in "Select Port" of a program just started; the main window's id.
  std::string PortOpen() {
    EXPECT_TRUE(WaitFor([] { return Windows("Select Port").size() == 1; })) << "no Select Port";
    if (Windows("Select Port").empty()) return "";
    Shell("xdotool windowfocus --sync " + Windows("Select Port")[0] + " key Return");
    EXPECT_TRUE(WaitFor([] { return Windows("COM3").size() == 1; })) << "the port did not open";
    return Windows("COM3").empty() ? "" : Windows("COM3")[0];
  }
  // Clicks "AT" and waits until the modem has received it `times` times in all.
  void SendAt(const std::string& main, size_t times) {
    Click(main, 503 + 24, 204 + 12);
    ASSERT_TRUE(WaitFor([&] { return Count(Slurp(dir_ / "modem.log"), "AT\\r\n") >= times; }));
  }
  // The run's dispatch log written whole, holding `entry` (when not empty).
  void ExpectTheLogWritten(const std::string& entry) {
    const std::string log = Slurp(dir_ / "ZIVA.LOG");
    ASSERT_FALSE(log.empty()) << "the run's log was not written";
    if (!entry.empty()) {
      EXPECT_NE(log.find(entry), std::string::npos) << "the run's log lacks " << entry;
    }
    EXPECT_EQ(log.back(), '\n') << "the log was cut short";
  }

  pid_t server_ = 0;
};

struct ClosedDescriptors {
  const char* name;
  const char* redirections;  // as the shell applies them to the program
};

void PrintTo(const ClosedDescriptors& c, std::ostream* os) { *os << c.name; }

class StartedWithClosedDescriptors : public HostileEnvironment,
                                     public ::testing::WithParamInterface<ClosedDescriptors> {};

// Without a runtime folder the toolkit says so on standard error as it starts; that
// line must not land in whatever the program opened on a descriptor left free.
TEST_P(StartedWithClosedDescriptors, ShowsSelectPortAndEndsOnSIGTERM) {
  StartFromShell(std::string("exec env -u XDG_RUNTIME_DIR \"$0\" ") + GetParam().redirections);
  ASSERT_TRUE(WaitFor([] { return Windows("Select Port").size() == 1; })) << "no Select Port";
  kill(program_, SIGTERM);
  EXPECT_EQ(WaitForExit(), 128 + SIGTERM);
}

INSTANTIATE_TEST_SUITE_P(Shells, StartedWithClosedDescriptors,
                         ::testing::Values(ClosedDescriptors{"StandardErrorClosed", "2>&-"},
                                           ClosedDescriptors{"AllThreeClosed", "<&- >&- 2>&-"}),
                         [](const auto& info) { return std::string(info.param.name); });

class StartedWithEndSignalsBlocked : public HostileEnvironment, public ::testing::WithParamInterface<int> {};

// A parent that blocked SIGHUP, SIGINT and SIGTERM around its fork passes that mask on.
TEST_P(StartedWithEndSignalsBlocked, TheSignalClosesThePortInOrder) {
  const int signo = GetParam();
  sigset_t ends, previous;
  sigemptyset(&ends);
  for (int s : {SIGHUP, SIGINT, SIGTERM}) sigaddset(&ends, s);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &ends, &previous), 0);
  StartProgram();
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &previous, nullptr), 0);
  const std::string main = PortOpen();
  ASSERT_FALSE(main.empty());
  SendAt(main, 1);
  ASSERT_TRUE(Exclusive(pty_));
  kill(program_, signo);
  EXPECT_EQ(WaitForExit(), 128 + signo);
  ExpectTheLogWritten("AT[0D]");
  EXPECT_FALSE(Exclusive(pty_));
}

INSTANTIATE_TEST_SUITE_P(Signals, StartedWithEndSignalsBlocked, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) {
                           return std::string(info.param == SIGTERM ? "SIGTERM" : info.param == SIGINT ? "SIGINT" : "SIGHUP");
                         });

// The delay of the hang-up after the close began, and which of the runs at it.
class HangUpAfterTheWindowsClose : public HostileEnvironment,
                                   public ::testing::WithParamInterface<std::tuple<int, int>> {};

// The window closed, then the terminal it was started from: the hang-up meets the
// rest of the close or of the exit, and the run still ends as the close says.
TEST_P(HangUpAfterTheWindowsClose, EndsWithStatus0) {
  const int afterMs = std::get<0>(GetParam());
  StartProgram();
  const std::string main = PortOpen();
  ASSERT_FALSE(main.empty());
  // The test build writes the screen first thing in the window's close.
  Creation closing(dir_, "screen.txt");
  RequestClose(std::stoul(main));
  ASSERT_TRUE(closing.Wait()) << "the close did not begin";
  if (afterMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
  kill(program_, SIGHUP);
  EXPECT_EQ(WaitForExit(), 0);
  ExpectTheLogWritten("");
}

// Each run is a case of its own: a start costs many seconds in a sanitizer build.
INSTANTIATE_TEST_SUITE_P(Delays, HangUpAfterTheWindowsClose,
                         ::testing::Combine(::testing::Values(0, 10, 50), ::testing::Range(1, 4)),
                         [](const auto& info) {
                           return "At" + std::to_string(std::get<0>(info.param)) + "msRun" +
                                  std::to_string(std::get<1>(info.param));
                         });

struct LogOut {
  const char* name;
  bool withSigterm;          // SIGTERM first, the X server at once after it
  std::vector<int> statuses;  // the exit statuses the run may end with
};

void PrintTo(const LogOut& l, std::ostream* os) { *os << l.name; }

class LogOutWithAWorkersBoxUp : public HostileEnvironment, public ::testing::WithParamInterface<LogOut> {};

// The far end vanished and its error box is up, then the session ends: the box is
// taken as answered, and the port is closed in order, writing the log that holds the
// failure.
TEST_P(LogOutWithAWorkersBoxUp, ClosesThePortAndWritesTheLog) {
  const LogOut& l = GetParam();
  StartServer();
  StartProgram();
  const std::string main = PortOpen();
  ASSERT_FALSE(main.empty());
  // The operator list keeps the modem answering while it is killed.
  Click(main, 504 + 58, 328 + 12);
  ASSERT_TRUE(WaitFor([&] { return Slurp(dir_ / "modem.log").find("AT+COPS=?") != std::string::npos; }));
  kill(modem_, SIGKILL);
  waitpid(modem_, nullptr, 0);
  modem_ = 0;
  ASSERT_TRUE(WaitFor([] { return Windows("Application Error").size() == 1; })) << "no error box";

  if (l.withSigterm) kill(program_, SIGTERM);
  KillServer();
  const int status = WaitForExit();
  EXPECT_NE(std::find(l.statuses.begin(), l.statuses.end(), status), l.statuses.end()) << "status " << status;
  ExpectTheLogWritten("AT+COPS=?[0D]");
}

INSTANTIATE_TEST_SUITE_P(Ways, LogOutWithAWorkersBoxUp,
                         ::testing::Values(LogOut{"LostXServer", false, {1}},
                                           // Which of the two the program learns of first is the system's choice.
                                           LogOut{"SIGTERMAndLostXServer", true, {1, 128 + SIGTERM}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
