// The README's run command, "bash scripts/run-app.sh --simulated-modem", as the
// foreground job of an interactive shell on a terminal, ended from that terminal with
// the port open and "AT" answered. Only the program gets the terminal's signals: the
// modem stays outside the terminal's job, so the program closes its port on a live
// device, and the script stops the modem once the program has ended. The script runs
// this build's program and modem (DORUVURA_BUILD) from a build folder of the test's own.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <termios.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

#include "x11/support/ProgramUnderX.h"
#include "x11/support/ShellOnATerminal.h"

namespace {

using namespace x11test;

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
    dir_ = fs::temp_directory_path() / ("run-command-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "build" / "app");
    fs::create_directories(dir_ / "build" / "tools");
    fs::create_symlink(PROGRAM, dir_ / "build" / "app" / "doruvura");
    fs::create_symlink(SIMULATED_MODEM, dir_ / "build" / "tools" / "simulated-modem");
    // What outlives the shell (the script, after a hang-up) is then this process's to wait for.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);

    const ShellOnATerminal t =
        StartShellOnATerminal(dir_.string(),
                              {"DORUVURA_BUILD=" + (dir_ / "build").string(), "TERM=dumb",
                               "PS1=status $?> "},  // each prompt tells how the command before it ended
                              O_CLOEXEC | O_NONBLOCK);
    master_ = t.master;
    shell_ = t.shell;
    ASSERT_GE(master_, 0);
    ASSERT_GT(shell_, 0);
    ASSERT_TRUE(Shows("status 0> ")) << shown_;
  }

  void TearDown() override {
    if (master_ >= 0) close(master_);
    for (pid_t pid : {program_, script_, modem_, shell_})
      if (pid > 0) kill(pid, SIGKILL);
    WaitFor([] { return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; });
    fs::remove_all(dir_);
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

  fs::path dir_;
  int master_ = -1;
  std::string shown_;
  pid_t shell_ = 0, script_ = 0, program_ = 0, modem_ = 0;
};

TEST_P(RunCommandInAShell, OnlyTheProgramGetsTheSignalAndItClosesThePortOnALiveModem) {
  const Ending& e = GetParam();
  Type(std::string("bash ") + RUN_APP + " --simulated-modem\n");
  const std::string said = "COM1 is the simulated modem (pid ";
  ASSERT_TRUE(Shows(said)) << shown_;
  ASSERT_TRUE(Shows(") on ")) << shown_;
  modem_ = std::stoi(shown_.substr(shown_.find(said) + said.size()));

  ASSERT_TRUE(WaitFor([] { return Windows("Select Port").size() == 1; })) << shown_;
  Shell("xdotool windowfocus --sync " + Windows("Select Port")[0] + " key Return");
  ASSERT_TRUE(WaitFor([] { return Windows("COM1").size() == 1; })) << "the port did not open\n" << shown_;
  const std::string main = Windows("COM1")[0];
  Shell("xdotool mousemove --window " + main + " 527 216 click 1");  // "AT"
  ASSERT_TRUE(
      WaitFor([&] { return Slurp(dir_ / "build" / "simulated-modem.log").find("AT\\r") != std::string::npos; }));

  // The foreground job is the script, led by itself, with the program in it.
  script_ = tcgetpgrp(master_);
  ASSERT_GT(script_, 0);
  program_ = std::stoi(Shell("xdotool getwindowpid " + main));
  ASSERT_EQ(getpgid(program_), script_);
  EXPECT_NE(getpgid(modem_), script_) << "the modem is in the terminal's foreground job";
  EXPECT_NE(getsid(modem_), shell_) << "the modem is in the terminal's session";

  int status = -1;
  if (e.how == How::kCloseTheTerminal) {
    // Held until the shell has gone, so that the shell cannot be the one to wait for
    // the script, whichever of the two would end first; the kernel's hang-up of the
    // job as the shell goes lets it go on (with the shell's hang-up still pending).
    ASSERT_EQ(kill(program_, SIGSTOP), 0);
    close(master_);
    master_ = -1;
    EXPECT_EQ(waitpid(shell_, nullptr, 0), shell_);
    shell_ = 0;
    int raw = 0;
    pid_t ended = 0;
    ASSERT_TRUE(WaitFor([&] { return (ended = waitpid(script_, &raw, WNOHANG)) != 0; }));
    ASSERT_EQ(ended, script_) << "the script is not this process's to wait for: it ended before the shell";
    ASSERT_TRUE(WIFEXITED(raw)) << "the script was ended by signal " << WTERMSIG(raw);
    status = WEXITSTATUS(raw);
  } else {
    if (e.how == How::kCtrlC) Type("\x03");
    else ASSERT_EQ(killpg(script_, SIGTERM), 0);
    // The next prompt comes once the script has ended.
    const auto prompt = [&] { return Drain().find("status ", shown_.find(said)); };
    ASSERT_TRUE(WaitFor([&] { return prompt() != std::string::npos && shown_.find("> ", prompt()) != std::string::npos; }))
        << shown_;
    status = std::stoi(shown_.substr(prompt() + 7));
    const std::string end = shown_.substr(shown_.find('\n', shown_.find(said)));
    EXPECT_EQ(end.find("rror"), std::string::npos) << end;
  }
  script_ = program_ = 0;
  EXPECT_EQ(status, e.status);

  // The script waited for the modem it stopped.
  const bool modemGone = kill(modem_, 0) == -1 && errno == ESRCH;
  EXPECT_TRUE(modemGone) << "the modem is left running";
  const std::string log = Slurp(dir_ / "ZIVA.LOG");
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

}  // namespace
