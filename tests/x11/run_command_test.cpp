// The README's run command, "bash scripts/run-app.sh --simulated-modem". As the
// foreground job of an interactive shell on a terminal, ended from that terminal with
// the port open and "AT" answered: only the program gets the terminal's signals, the
// modem stays outside the terminal's job, so the program closes its port on a live
// device, and the modem ends once the program has. Started by a parent of its own, as
// a supervisor starts it: a signal to the command's pid acts as one to the program,
// nothing outlives the program's process for long however it ends (the modem, the
// run's COM map folder), the end signals no process that merely took the modem's
// pid, and a standard output that is closed or a pipe that has gone stops nothing.
// The script runs this build's program and modem (DORUVURA_BUILD) from a build folder
// of the test's own, and makes its COM map folder in a temporary folder of the test's
// own (TMPDIR).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <termios.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "x11/support/HeldLog.h"
#include "x11/support/ProgramUnderX.h"
#include "x11/support/ShellOnATerminal.h"

namespace {

using namespace x11test;

// A scratch folder holding a build folder with this build's program and modem, and a
// temporary folder for the script.
struct ScratchTree {
  explicit ScratchTree(const std::string& name)
      : dir(fs::temp_directory_path() / (name + "-" + std::to_string(getpid()))) {
    fs::remove_all(dir);
    fs::create_directories(dir / "build" / "app");
    fs::create_directories(dir / "build" / "tools");
    fs::create_directories(dir / "tmp");
    fs::create_symlink(PROGRAM, dir / "build" / "app" / "doruvura");
    fs::create_symlink(SIMULATED_MODEM, dir / "build" / "tools" / "simulated-modem");
  }
  ~ScratchTree() { fs::remove_all(dir); }

  std::vector<std::string> Env() const {
    return {"DORUVURA_BUILD=" + (dir / "build").string(), "TMPDIR=" + (dir / "tmp").string()};
  }
  fs::path ModemLog() const { return dir / "build" / "simulated-modem.log"; }
  // Whether a COM map folder of a run is still there.
  bool ComMapLeft() const {
    std::error_code e;
    for (const auto& entry : fs::directory_iterator(dir / "tmp", e))
      if (fs::symlink_status(entry.path() / "COM1").type() != fs::file_type::not_found) return true;
    return false;
  }

  fs::path dir;
};

// Whether process `pid` has ended: gone, or a zombie nobody has waited for yet.
bool Ended(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const size_t name = stat.rfind(')');
  return name == std::string::npos || stat.compare(name, 3, ") Z") == 0;
}

// Whether process `pid` runs the simulated modem: the only processes a test ends
// that are not its own children.
bool IsTheModem(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  std::string command;
  std::getline(in, command, '\0');
  return !Ended(pid) && fs::path(command).filename() == "simulated-modem";
}

// The modem's pid and pseudo-terminal from the script's line in `said`, or 0.
pid_t ModemOf(const std::string& said, std::string* pty = nullptr) {
  const std::string line = "COM1 is the simulated modem (pid ";
  const size_t at = said.find(line);
  const size_t on = said.find(") on ", at);
  const size_t end = said.find("; ", on);
  if (at == std::string::npos || on == std::string::npos || end == std::string::npos) return 0;
  if (pty) *pty = said.substr(on + 5, end - on - 5);
  return std::stoi(said.substr(at + line.size()));
}

// Stops a modem that a failed case left running.
void StopIfTheModem(pid_t pid) {
  if (pid > 0 && IsTheModem(pid)) kill(pid, SIGKILL);
}

enum class How { kCtrlC, kTermToTheJob, kCloseTheTerminal };

struct Ending {
  const char* name;
  How how;
  int status;  // the command's
};

void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }

class RunCommandInAShell : public ::testing::TestWithParam<Ending> {
 protected:
  void SetUp() override {
    tree_ = std::make_unique<ScratchTree>("run-command");
    // What outlives the shell (the program, after a hang-up) is then this process's to wait for.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);

    std::vector<std::string> env = tree_->Env();
    env.push_back("TERM=dumb");
    env.push_back("PS1=status $?> ");  // each prompt tells how the command before it ended
    const ShellOnATerminal t = StartShellOnATerminal(tree_->dir.string(), env, O_CLOEXEC | O_NONBLOCK);
    master_ = t.master;
    shell_ = t.shell;
    ASSERT_GE(master_, 0);
    ASSERT_GT(shell_, 0);
    ASSERT_TRUE(Shows("status 0> ")) << shown_;
  }

  void TearDown() override {
    if (master_ >= 0) close(master_);
    for (pid_t pid : {program_, shell_})
      if (pid > 0) kill(pid, SIGKILL);
    StopIfTheModem(modem_);
    WaitFor([] { return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; });
    tree_.reset();
  }

  // What the terminal showed so far.
  const std::string& Drain() {
    char buf[4096];
    for (ssize_t n; master_ >= 0 && (n = read(master_, buf, sizeof buf)) > 0;) shown_.append(buf, n);
    return shown_;
  }
  bool Shows(const std::string& text) {
    return WaitFor([&] { return Drain().find(text) != std::string::npos; });
  }
  void Type(const std::string& text) {
    ASSERT_EQ(write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  std::unique_ptr<ScratchTree> tree_;
  int master_ = -1;
  std::string shown_;
  pid_t shell_ = 0, program_ = 0, modem_ = 0;
};

TEST_P(RunCommandInAShell, OnlyTheProgramGetsTheSignalAndItClosesThePortOnALiveModem) {
  const Ending& e = GetParam();
  // With the terminal closed, the shell goes as the program closes its port: the
  // log's pipe holds the program at that close until the shell has gone, so that the
  // shell cannot be the one to wait for it, and its status is this process's to see.
  std::unique_ptr<HeldLog> held;
  if (e.how == How::kCloseTheTerminal) {
    held = std::make_unique<HeldLog>(tree_->dir / "ZIVA.LOG");
    ASSERT_TRUE(held->Holding());
  }
  Type(std::string("bash ") + RUN_APP + " --simulated-modem\n");
  const std::string said = "COM1 is the simulated modem (pid ";
  ASSERT_TRUE(WaitFor([&] { return ModemOf(Drain()) > 0; })) << shown_;
  modem_ = ModemOf(shown_);

  ASSERT_TRUE(WaitFor([] { return Windows("Select Port").size() == 1; })) << shown_;
  Shell("xdotool windowfocus --sync " + Windows("Select Port")[0] + " key Return");
  ASSERT_TRUE(WaitFor([] { return Windows("COM1").size() == 1; })) << "the port did not open\n" << shown_;
  const std::string main = Windows("COM1")[0];
  Shell("xdotool mousemove --window " + main + " 527 216 click 1");  // "AT"
  ASSERT_TRUE(WaitFor([&] { return Slurp(tree_->ModemLog()).find("AT\\r") != std::string::npos; }));

  // The foreground job is the command's own process, which the program took over.
  program_ = std::stoi(Shell("xdotool getwindowpid " + main));
  ASSERT_EQ(tcgetpgrp(master_), program_);
  EXPECT_NE(getpgid(modem_), program_) << "the modem is in the terminal's foreground job";
  EXPECT_NE(getsid(modem_), shell_) << "the modem is in the terminal's session";

  int status = -1;
  if (e.how == How::kCloseTheTerminal) {
    close(master_);
    master_ = -1;
    EXPECT_EQ(waitpid(shell_, nullptr, 0), shell_);
    shell_ = 0;
    ASSERT_FALSE(Ended(program_)) << "the program ended before its log was read";
    int raw = 0;
    ASSERT_TRUE(held->DrainUntilEnded(program_, raw)) << "the program is not this process's to wait for";
    ASSERT_TRUE(WIFEXITED(raw)) << "the program was ended by signal " << WTERMSIG(raw);
    status = WEXITSTATUS(raw);
  } else {
    if (e.how == How::kCtrlC) Type("\x03");
    else ASSERT_EQ(killpg(program_, SIGTERM), 0);
    // The next prompt comes once the program has ended.
    const auto prompt = [&] { return Drain().find("status ", shown_.find(said)); };
    ASSERT_TRUE(WaitFor([&] { return prompt() != std::string::npos && shown_.find("> ", prompt()) != std::string::npos; }))
        << shown_;
    status = std::stoi(shown_.substr(prompt() + 7));
    const std::string end = shown_.substr(shown_.find('\n', shown_.find(said)));
    EXPECT_EQ(end.find("rror"), std::string::npos) << end;
  }
  program_ = 0;
  EXPECT_EQ(status, e.status);

  // The modem ends at the program's end, and its COM map folder with it.
  EXPECT_TRUE(WaitFor([&] { return Ended(modem_); })) << "the modem is left running";
  EXPECT_TRUE(WaitFor([&] { return !tree_->ComMapLeft(); })) << "the run's COM map folder is left";
  const std::string log = held ? held->Text() : Slurp(tree_->dir / "ZIVA.LOG");
  EXPECT_NE(log.find("AT[0D]"), std::string::npos) << "the run's log lacks AT\n" << log;
  if (!log.empty()) {
    EXPECT_EQ(log.back(), '\n') << "the log was cut short";
  }
}

INSTANTIATE_TEST_SUITE_P(Endings, RunCommandInAShell,
                         ::testing::Values(Ending{"CtrlC", How::kCtrlC, 128 + SIGINT},
                                           Ending{"SIGTERMToTheJob", How::kTermToTheJob, 128 + SIGTERM},
                                           Ending{"ClosedTerminal", How::kCloseTheTerminal, 128 + SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

// The command started by a parent of its own, as a supervisor or `timeout` starts it.
class RunCommandAsAChild : public ::testing::Test {
 protected:
  void SetUp() override { tree_ = std::make_unique<ScratchTree>("run-command-child"); }
  void TearDown() override {
    // The program of a case that failed, whoever's child it is.
    for (const char* title : {"Select Port", "COM1"})
      for (const std::string& window : Windows(title)) {
        const std::string pid = Shell("xdotool getwindowpid " + window + " 2>/dev/null");
        if (!pid.empty()) kill(std::stoi(pid), SIGKILL);
      }
    for (pid_t pid : {command_, other_})
      if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    StopIfTheModem(modem_);
    // What the program leaves for this process to wait for when it is a subreaper.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    tree_.reset();
  }

  // "bash -c" runs `before` (redirections), then the command in its place, with
  // standard output to the file "said" unless `before` changes it; `prefix` comes
  // before bash (setsid).
  void Start(const std::string& before = "", std::vector<std::string> prefix = {}) {
    prefix.insert(prefix.end(), {"bash", "-c", before + "exec bash \"$0\" --simulated-modem", RUN_APP});
    command_ = Spawn(prefix, tree_->Env(), tree_->dir, tree_->dir / "said");
    ASSERT_GT(command_, 0);
  }
  // Waits for the script's line; the modem's pid.
  void WaitForTheLine() {
    ASSERT_TRUE(WaitFor([&] { return ModemOf(Slurp(tree_->dir / "said")) > 0 || Exited(); }))
        << Slurp(tree_->dir / "said");
    modem_ = ModemOf(Slurp(tree_->dir / "said"), &pty_);
    ASSERT_GT(modem_, 0) << "the command ended before its line: " << Slurp(tree_->dir / "said");
  }
  // The program's pid, once its "Select Port" is up, or 0 when the command ended
  // first; `window` takes the window's id. A window whose program has ended may still
  // be listed for a moment.
  pid_t SelectPortUp(std::string* window = nullptr) {
    pid_t program = 0;
    EXPECT_TRUE(WaitFor([&] {
      const std::vector<std::string> shown = Windows("Select Port");
      const std::string pid = shown.size() == 1 ? Shell("xdotool getwindowpid " + shown[0] + " 2>/dev/null") : "";
      program = pid.empty() ? 0 : std::stoi(pid);
      if (program > 0 && Ended(program)) program = 0;
      if (program > 0 && window) *window = shown[0];
      return program > 0 || Exited();
    }));
    return program;
  }
  // Whether the command has ended; its wait status then goes to raw_.
  bool Exited() {
    if (command_ > 0 && waitpid(command_, &raw_, WNOHANG) == command_) command_ = 0;
    return command_ == 0;
  }
  // The command's exit status once it has ended, or -1.
  int ExitStatus() const { return WIFEXITED(raw_) ? WEXITSTATUS(raw_) : -1; }

  std::unique_ptr<ScratchTree> tree_;
  pid_t command_ = 0, modem_ = 0, other_ = 0;
  std::string pty_;
  int raw_ = 0;
};

class SignalToTheCommandsPid : public RunCommandAsAChild, public ::testing::WithParamInterface<int> {};

TEST_P(SignalToTheCommandsPid, EndsTheProgramAsTheSameSignalToTheProgramDoes) {
  const int signal = GetParam();
  Start();
  WaitForTheLine();
  std::string select;
  ASSERT_GT(SelectPortUp(&select), 0);
  Shell("xdotool windowfocus --sync " + select + " key Return");
  ASSERT_TRUE(WaitFor([] { return Windows("COM1").size() == 1; })) << "the port did not open";
  Shell("xdotool mousemove --window " + Windows("COM1")[0] + " 527 216 click 1");  // "AT"
  ASSERT_TRUE(WaitFor([&] { return Slurp(tree_->ModemLog()).find("AT\\r") != std::string::npos; }));

  ASSERT_EQ(kill(command_, signal), 0);
  const pid_t command = command_;
  ASSERT_TRUE(WaitFor([&] { return Exited(); })) << "the program is still up after " << strsignal(signal)
                                                 << " to the command's pid " << command;
  EXPECT_EQ(ExitStatus(), 128 + signal);
  const std::string log = Slurp(tree_->dir / "ZIVA.LOG");
  EXPECT_NE(log.find("AT[0D]"), std::string::npos) << "the port was not closed in order\n" << log;
  EXPECT_TRUE(!log.empty() && log.back() == '\n') << "the log was cut short\n" << log;
  EXPECT_TRUE(WaitFor([&] { return Ended(modem_); })) << "the modem is left running";
}

INSTANTIATE_TEST_SUITE_P(EndSignals, SignalToTheCommandsPid, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST_F(RunCommandAsAChild, ASigkillOfTheWholeJobEndsTheModemAndItsComMapFolder) {
  Start("", {"setsid"});  // the command leads a process group, as a job
  WaitForTheLine();
  ASSERT_GT(SelectPortUp(), 0);
  ASSERT_EQ(killpg(command_, SIGKILL), 0);
  ASSERT_TRUE(WaitFor([&] { return Exited(); }));
  EXPECT_TRUE(WIFSIGNALED(raw_) && WTERMSIG(raw_) == SIGKILL);
  EXPECT_TRUE(WaitFor([&] { return Ended(modem_); })) << "the modem is left running";
  EXPECT_TRUE(WaitFor([&] { return !tree_->ComMapLeft(); })) << "the run's COM map folder is left";
}

// A process of this test's own with all signals blocked: what it was sent stays
// pending, for the test to see.
pid_t SpawnBlockingAll() {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  const char* argv[] = {"sleep", "infinity", nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "sleep", nullptr, &attr, const_cast<char* const*>(argv), environ);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : 0;
}

// Such a process made to get pid `wanted`, which has just become free, by setting the
// last pid handed out just before it is spawned; 0 when this system does not allow
// that (it needs root) or another process took the pid.
pid_t SpawnBlockingAllAsPid(pid_t wanted) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const int last = open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
    if (last < 0) return 0;
    const std::string before = std::to_string(wanted - 1);
    const bool set = write(last, before.data(), before.size()) == static_cast<ssize_t>(before.size());
    close(last);
    if (!set) return 0;
    const pid_t pid = SpawnBlockingAll();
    if (pid == wanted || pid <= 0) return pid;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    if (kill(wanted, 0) == 0) return 0;
  }
  return 0;
}

// Whether a signal is pending at process `pid`.
bool SignalPending(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("ShdPnd:", 0) == 0 || line.rfind("SigPnd:", 0) == 0)
      if (line.find_first_not_of("0\t ", 7) != std::string::npos) return true;
  return false;
}

TEST_F(RunCommandAsAChild, ItsEndSignalsNoProcessThatTookTheEndedModemsPid) {
  Start();
  WaitForTheLine();
  const pid_t program = SelectPortUp();
  ASSERT_GT(program, 0);
  // The user ends the modem during the run; its parent waits for it, so its pid is free.
  ASSERT_EQ(kill(modem_, SIGKILL), 0);
  ASSERT_TRUE(WaitFor([&] { return kill(modem_, 0) == -1 && errno == ESRCH; }));
  other_ = SpawnBlockingAllAsPid(modem_);
  if (other_ <= 0) GTEST_SKIP() << "the ended modem's pid could not be taken (that needs root)";
  ASSERT_EQ(other_, modem_);
  modem_ = 0;

  ASSERT_EQ(kill(program, SIGTERM), 0);
  ASSERT_TRUE(WaitFor([&] { return Exited() || SignalPending(other_); }));
  EXPECT_FALSE(SignalPending(other_)) << "the command signalled the process that has the modem's pid now";
  ASSERT_TRUE(Exited()) << "the command waits for the process that has the modem's pid now";
  EXPECT_EQ(ExitStatus(), 128 + SIGTERM);
}

struct Output {
  const char* name;
  const char* redirection;  // bash's, before the command
};

void PrintTo(const Output& o, std::ostream* os) { *os << o.name; }

class StandardOutput : public RunCommandAsAChild, public ::testing::WithParamInterface<Output> {};

TEST_P(StandardOutput, ThatCannotTakeTheLineStopsNothing) {
  Start(GetParam().redirection);
  const pid_t program = SelectPortUp();
  ASSERT_GT(program, 0) << "the program did not start; the command ended with " << ExitStatus();
  EXPECT_TRUE(tree_->ComMapLeft());
  ASSERT_EQ(kill(program, SIGTERM), 0);
  ASSERT_TRUE(WaitFor([&] { return Exited(); }));
  EXPECT_EQ(ExitStatus(), 128 + SIGTERM);
  EXPECT_TRUE(WaitFor([&] { return !tree_->ComMapLeft(); })) << "the modem or its COM map folder is left";
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, StandardOutput,
    ::testing::Values(Output{"Closed", "exec >&-; "},
                      // The reader has ended before the command starts.
                      Output{"APipeThatHasGone", "exec > >(exit 0); wait $!; "}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
