// The real program ended from outside: by signals, alone or in the bursts real life
// sends (a closed terminal, a log-out), with and without a box up, by the loss of its
// X server, and during its start-up. Each that comes once the port is open closes it
// in order, as closing the window does: the dispatch log is written, the
// pseudo-terminal is out of exclusive mode, and the next start opens the port.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <termios.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "x11/support/HeldLog.h"
#include "x11/support/ProgramUnderX.h"
#include "x11/support/ShellOnATerminal.h"

namespace {

using namespace x11test;

void Sleep(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

class ProgramOnItsOwnServer : public ProgramUnderX {
 protected:
  void TearDown() override {
    ProgramUnderX::TearDown();
    StopServer();
  }

  // An X server of the test's own, which it can kill; the program and the X tools use it.
  void StartServer() {
    server_ = StartOwnXServer(dir_, dir_ / ("xvfb" + std::to_string(++servers_)));
    ASSERT_GT(server_, 0) << "the test's own X server did not start";
  }
  void StopServer() {
    if (server_ <= 0) return;
    kill(server_, SIGKILL);
    waitpid(server_, nullptr, 0);
    server_ = 0;
  }

  // Picks COM3 in "Select Port" of a program that shows it.
  void PickThePort() {
    EXPECT_TRUE(WaitFor([] { return Windows("Select Port").size() == 1; }));
    if (Windows("Select Port").empty()) return;
    Shell("xdotool windowfocus --sync " + Windows("Select Port")[0] + " key Return");
  }
  // Opens COM3 in "Select Port" of a program just started; the main window's id.
  std::string PortOpen() {
    PickThePort();
    std::string main;
    EXPECT_TRUE(WaitFor([] { return Windows("COM3").size() == 1; })) << "the port did not open";
    if (!Windows("COM3").empty()) main = Windows("COM3")[0];
    return main;
  }
  // Sends "AT" and waits until the modem has this run's: the dispatch log then holds it.
  void SendAt(const std::string& main) {
    const size_t mark = ModemLogMark();
    Click(main, 503 + 24, 204 + 12);
    ASSERT_TRUE(WaitForModemLine("AT\\r", mark));
  }
  // The port closed in order: the log (`log`, or else the file) written with what
  // the run sent (`sent`, when not empty), exclusive mode off. Clears the log for the
  // next run.
  void ExpectClosedInOrder(const std::string& sent, const std::optional<std::string>& written = {}) {
    const std::string log = written ? *written : Slurp(dir_ / "ZIVA.LOG");
    EXPECT_FALSE(log.empty()) << "the run's log was not written";
    if (!sent.empty()) {
      EXPECT_NE(log.find(sent), std::string::npos) << "the run's log lacks " << sent;
    }
    if (!log.empty()) {
      EXPECT_EQ(log.back(), '\n') << "the log was cut short";
    }
    EXPECT_FALSE(Exclusive(pty_));
    fs::remove(dir_ / "ZIVA.LOG");
  }
  // The next start opens the port, and a close of its window ends it as usual.
  void ExpectTheNextStartOpensThePort() {
    if (!server_) StartServer();
    StartProgram();
    const std::string again = PortOpen();
    ASSERT_FALSE(again.empty());
    RequestClose(std::stoul(again));
    EXPECT_EQ(WaitForExit(), 0);
  }

  pid_t server_ = 0;
  int servers_ = 0;
};

// What is done to the running program, in turn: a signal to it, or its X server
// killed (signal 0), each `afterMs` after the step before.
struct Step {
  int signal;
  int afterMs;
};

struct Ending {
  const char* name;
  std::vector<Step> steps;
  std::vector<int> statuses;  // the exit statuses the run may end with
  bool boxUp = false;         // "Manual Port Select" asks for a number meanwhile
  int runs = 1;               // one after the other on the same port
  bool stderrGone = false;    // standard error a pipe whose reader has gone
};

void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }

class Termination : public ProgramOnItsOwnServer, public ::testing::WithParamInterface<Ending> {};

TEST_P(Termination, ClosesThePortInOrderAndTheNextStartOpensIt) {
  const Ending& e = GetParam();
  for (int run = 1; run <= e.runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    if (!server_) StartServer();
    int pipeEnds[2] = {-1, -1};
    if (e.stderrGone) {
      ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
      close(pipeEnds[0]);
    }
    StartProgram({}, pipeEnds[1]);
    if (pipeEnds[1] != -1) close(pipeEnds[1]);
    const std::string main = PortOpen();  // after the first run: the start after an end
    ASSERT_FALSE(main.empty());
    SendAt(main);
    if (e.boxUp) {
      Click(main, 504 + 56, 136 + 12);
      ASSERT_TRUE(WaitFor([] { return Windows("Vexlit").size() == 1; }));
    }
    ASSERT_TRUE(Exclusive(pty_));

    for (const Step& s : e.steps) {
      Sleep(s.afterMs);
      if (s.signal) kill(program_, s.signal);
      else StopServer();
    }
    const int status = WaitForExit();
    EXPECT_NE(std::find(e.statuses.begin(), e.statuses.end(), status), e.statuses.end()) << "status " << status;
    ExpectClosedInOrder("AT[0D]");
  }
  ExpectTheNextStartOpensThePort();
}

constexpr int kLostDisplay = 0;
constexpr int kRuns = 3;

INSTANTIATE_TEST_SUITE_P(
    Endings, Termination,
    ::testing::Values(
        Ending{"SIGTERM", {{SIGTERM, 0}}, {128 + SIGTERM}},
        Ending{"SIGINT", {{SIGINT, 0}}, {128 + SIGINT}},
        Ending{"SIGHUP", {{SIGHUP, 0}}, {128 + SIGHUP}},
        Ending{"SIGTERMWithABoxUp", {{SIGTERM, 0}}, {128 + SIGTERM}, true},
        Ending{"LostXServer", {{kLostDisplay, 0}}, {1}},
        // A closed terminal: the shell's hang-up and the kernel's.
        Ending{"TwoHangUps2msApart", {{SIGHUP, 0}, {SIGHUP, 2}}, {128 + SIGHUP}, false, kRuns},
        Ending{"TwoInterruptsInOneBurst", {{SIGINT, 0}, {SIGINT, 2}}, {128 + SIGINT}},
        // A log-out: the display goes and a signal comes, in either order. Which of the
        // two the program learns of first, and so its status, is the system's choice.
        Ending{"LostXServerThenSIGTERMAt0ms", {{kLostDisplay, 0}, {SIGTERM, 0}}, {1, 128 + SIGTERM}, false, kRuns},
        Ending{"LostXServerThenSIGHUPAt2ms", {{kLostDisplay, 0}, {SIGHUP, 2}}, {1, 128 + SIGHUP}, false, kRuns},
        Ending{"LostXServerThenSIGTERMAt10ms", {{kLostDisplay, 0}, {SIGTERM, 10}}, {1, 128 + SIGTERM}, false, kRuns},
        Ending{"LostXServerThenSIGHUPAt50ms", {{kLostDisplay, 0}, {SIGHUP, 50}}, {1, 128 + SIGHUP}, false, kRuns},
        Ending{"SIGHUPThenLostXServerAt0ms", {{SIGHUP, 0}, {kLostDisplay, 0}}, {1, 128 + SIGHUP}, false, kRuns},
        Ending{"SIGTERMThenLostXServerAt2ms", {{SIGTERM, 0}, {kLostDisplay, 2}}, {1, 128 + SIGTERM}, false, kRuns},
        Ending{"SIGHUPThenLostXServerAt10ms", {{SIGHUP, 0}, {kLostDisplay, 10}}, {1, 128 + SIGHUP}, false, kRuns},
        Ending{"SIGTERMThenLostXServerAt50ms", {{SIGTERM, 0}, {kLostDisplay, 50}}, {1, 128 + SIGTERM}, false, kRuns},
        // The toolkit says on standard error that the display broke.
        Ending{"LostXServerWithStandardErrorGone", {{kLostDisplay, 0}}, {1}, false, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The program as the foreground job of an interactive shell on a terminal that is
// then closed, as closing a terminal window does: the shell hangs its job up and
// exits, and the kernel hangs the job up again as the shell goes.
TEST_F(ProgramOnItsOwnServer, ClosingTheTerminalOfItsShellClosesThePortInOrder) {
  StartServer();
  // The program outlives its shell: it is then this process's to wait for. The log's
  // pipe holds it at its close until the shell has gone, so that the shell cannot be
  // the one to wait for it, however the two are scheduled.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  HeldLog held(dir_ / "ZIVA.LOG");
  ASSERT_TRUE(held.Holding());
  const ShellOnATerminal term =
      StartShellOnATerminal(dir_.string(), {"DORUVURA_DEVICES=" + (dir_ / "ports").string(), "PS1=$ "});
  ASSERT_GE(term.master, 0);
  ASSERT_GT(term.shell, 0);
  const int master = term.master;
  const pid_t shell = term.shell;
  // The foreground job: the program itself, once the shell in front of it has told its pid.
  const std::string command = std::string("sh -c 'echo $$ >program.pid; exec ") + PROGRAM + "'\n";
  ASSERT_EQ(write(master, command.data(), command.size()), static_cast<ssize_t>(command.size()));
  ASSERT_TRUE(WaitFor([&] { return Slurp(dir_ / "program.pid").find('\n') != std::string::npos; }));
  program_ = std::stoi(Slurp(dir_ / "program.pid"));
  const std::string main = PortOpen();
  ASSERT_FALSE(main.empty());
  SendAt(main);
  ASSERT_TRUE(Exclusive(pty_));

  close(master);
  EXPECT_EQ(waitpid(shell, nullptr, 0), shell);
  int status = -1;
  ASSERT_TRUE(held.DrainUntilEnded(program_, status)) << "the program is not this process's to wait for";
  program_ = 0;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGHUP) << "wait status " << status;
  ExpectClosedInOrder("AT[0D]", held.Text());
  ExpectTheNextStartOpensThePort();
}

// A signal during the start-up. While "Select Port" is up nothing is open and the
// program just ends; once the port is open, before the window shows, the port is
// closed in order first. The test build raises the signal at the step named.
struct StartUpSignal {
  const char* name;
  const char* step;  // "": sent while "Select Port" is up
  int signal;
};

void PrintTo(const StartUpSignal& s, std::ostream* os) { *os << s.name; }

class StartUpEnd : public ProgramOnItsOwnServer, public ::testing::WithParamInterface<StartUpSignal> {};

TEST_P(StartUpEnd, EndsWithTheSignalsStatusAndAnOpenPortIsClosedInOrder) {
  const StartUpSignal& s = GetParam();
  StartServer();
  const bool raised = *s.step != '\0';
  StartProgram({"DORU_SEAM_RAISE_AT=" + std::string(s.step), "DORU_SEAM_RAISE=" + std::to_string(s.signal)});
  if (raised) {
    PickThePort();
  } else {
    ASSERT_TRUE(WaitFor([] { return Windows("Select Port").size() == 1; }));
    kill(program_, s.signal);
  }
  EXPECT_EQ(WaitForExit(), 128 + s.signal);
  if (raised) ExpectClosedInOrder("");
  else EXPECT_FALSE(fs::exists(dir_ / "ZIVA.LOG"));
  EXPECT_FALSE(Exclusive(pty_));
  ExpectTheNextStartOpensThePort();
}

INSTANTIATE_TEST_SUITE_P(Moments, StartUpEnd,
                         ::testing::Values(StartUpSignal{"SIGINTWhileSelectPortIsUp", "", SIGINT},
                                           StartUpSignal{"SIGINTRightAfterThePortOpened", "port open", SIGINT},
                                           StartUpSignal{"SIGHUPRightAfterThePortOpened", "port open", SIGHUP},
                                           StartUpSignal{"SIGTERMAtTheEndOfTheConstructor", "made", SIGTERM}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
