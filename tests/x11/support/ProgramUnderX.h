#pragma once
// The real program under the test's X server, driven with the X tools as a user
// drives it. The fixture starts the simulated modem, maps its pseudo-terminal as
// COM3 in a COM map folder of its own, and runs the program in a scratch working
// directory. Header-only: the including test program defines SIMULATED_MODEM and
// PROGRAM, the paths of the two programs.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "x11/support/Processes.h"

// Last: its macros would clash with names above.
#include <X11/Xlib.h>

extern char** environ;

namespace x11test {

namespace fs = std::filesystem;

inline std::vector<std::string> Lines(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

// The ids of the windows on the screen whose title is exactly `title`. A window has
// its title before it is mapped, and focusing or clicking one not yet mapped fails.
inline std::vector<std::string> Windows(const std::string& title) {
  return Lines(Shell("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null"));
}

// The ids of the windows of process `pid` that are on the screen.
inline std::vector<std::string> VisibleWindowsOf(pid_t pid) {
  return Lines(Shell("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null"));
}

inline std::string TitleOf(const std::string& window) {
  std::string title = Shell("xdotool getwindowname " + window + " 2>/dev/null");
  if (!title.empty() && title.back() == '\n') title.pop_back();
  return title;
}

// Whether the device is in exclusive mode, as another program opening it finds.
inline bool Exclusive(const std::string& device) {
  const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == EBUSY;  // without the privilege to pass it
  int exclusive = 0;
  const bool asked = ioctl(fd, TIOCGEXCL, &exclusive) == 0;
  close(fd);
  return asked && exclusive != 0;
}

// An X server of the test's own, which it can kill; DISPLAY names it from then on, for
// the program and the X tools, until the case ends (ProgramUnderX puts it back). Its
// pid, or 0 when it did not start. `out` takes the display number it chose.
inline pid_t StartOwnXServer(const fs::path& cwd, const fs::path& out) {
  const pid_t server = Spawn({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-dpi", "96", "-nolisten",
                              "tcp", "-noreset"},
                             {}, cwd, out);
  if (server <= 0) return 0;
  if (!WaitFor([&] { return Slurp(out).find('\n') != std::string::npos; })) {
    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
    return 0;
  }
  const std::string display = Slurp(out);
  setenv("DISPLAY", (":" + display.substr(0, display.find('\n'))).c_str(), 1);
  return server;
}

// What a window manager sends when the user closes a window.
inline void RequestClose(unsigned long window) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, window, False, NoEventMask, &e);
  XFlush(d);
  XCloseDisplay(d);
}

// What a case may change in this process, put back as the case ends, so that the next
// case in the same process (a repeat, the whole test program at once) starts as the
// first did: DISPLAY may name the case's own X server, killed by then, whose number
// the next server started anywhere may take; a subreaper keeps taking in orphans.
class ProcessStateOfTheCase {
 public:
  ProcessStateOfTheCase() {
    if (const char* display = std::getenv("DISPLAY")) display_ = display;
    prctl(PR_GET_CHILD_SUBREAPER, &subreaper_);
  }
  ~ProcessStateOfTheCase() {
    if (display_) setenv("DISPLAY", display_->c_str(), 1);
    else unsetenv("DISPLAY");
    prctl(PR_SET_CHILD_SUBREAPER, static_cast<unsigned long>(subreaper_));
  }
  ProcessStateOfTheCase(const ProcessStateOfTheCase&) = delete;
  ProcessStateOfTheCase& operator=(const ProcessStateOfTheCase&) = delete;

 private:
  std::optional<std::string> display_;
  int subreaper_ = 0;
};

class ProgramUnderX : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("whole-program-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "ports");
    modem_ = Spawn({SIMULATED_MODEM, "--log", (dir_ / "modem.log").string(), "--cops-delay", "0"}, {}, dir_,
                   dir_ / "pty");
    ASSERT_GT(modem_, 0);
    ASSERT_TRUE(WaitFor([&] { return Slurp(dir_ / "pty").find('\n') != std::string::npos; }));
    pty_ = Slurp(dir_ / "pty").substr(0, Slurp(dir_ / "pty").find('\n'));
    fs::create_symlink(pty_, dir_ / "ports" / "COM3");
  }
  void TearDown() override {
    if (program_ > 0) {
      kill(program_, SIGTERM);
      waitpid(program_, nullptr, 0);
    }
    if (modem_ > 0) {
      kill(modem_, SIGTERM);
      waitpid(modem_, nullptr, 0);
    }
    fs::remove_all(dir_);
  }

  void StartProgram(std::vector<std::string> extraEnv = {}, int stderrFd = -1) {
    extraEnv.push_back("DORUVURA_DEVICES=" + (dir_ / "ports").string());
    program_ = Spawn({PROGRAM}, extraEnv, dir_, dir_ / "program.out", stderrFd);
    ASSERT_GT(program_, 0);
  }
  // Ends when the program has; its exit status, or -1.
  int WaitForExit() {
    int status = 0;
    const bool gone = WaitFor([&] { return waitpid(program_, &status, WNOHANG) == program_; });
    if (!gone) return -1;
    program_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void Click(const std::string& window, int x, int y) {
    Shell("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) +
          " click 1");
  }
  std::vector<std::string> ModemLog() {
    std::istringstream in(Slurp(dir_ / "modem.log"));
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  // The modem runs for the whole test and its log grows across the program's runs:
  // what a run sent is looked for after a mark taken before it sent it.
  size_t ModemLogMark() { return ModemLog().size(); }
  bool WaitForModemLine(const std::string& line, size_t mark) {
    return WaitFor([&] {
      const std::vector<std::string> lines = ModemLog();
      return lines.size() > mark &&
             std::find(lines.begin() + static_cast<std::ptrdiff_t>(mark), lines.end(), line) != lines.end();
    });
  }

  // Put back as the fixture goes: after the TearDown of each fixture on top of this
  // one, which may still end the case's own X server.
  ProcessStateOfTheCase processState_;
  fs::path dir_;
  std::string pty_;  // the simulated modem's pseudo-terminal, linked as COM3
  pid_t modem_ = 0, program_ = 0;
};

}  // namespace x11test
