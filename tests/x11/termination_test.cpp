// The real program ended from outside while its port is open: by a signal, with and
// without a box up, or by the loss of its X server. Each closes the port in order, as
// closing the window does: the dispatch log is written, the pseudo-terminal is out of
// exclusive mode, and the next start opens the port.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <cstdlib>
#include <ostream>
#include <string>

#include "x11/support/ProgramUnderX.h"

namespace {

using namespace x11test;

struct Ending {
  const char* name;
  int signal;  // 0: the X server is killed
  bool boxUp;  // "Manual Port Select" asks for a number meanwhile
  int status;  // the program's exit status
};

void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }

// Whether the device is in exclusive mode, as another program opening it finds.
bool Exclusive(const std::string& device) {
  const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == EBUSY;  // without the privilege to pass it
  int exclusive = 0;
  const bool asked = ioctl(fd, TIOCGEXCL, &exclusive) == 0;
  close(fd);
  return asked && exclusive != 0;
}

class Termination : public ProgramUnderX, public ::testing::WithParamInterface<Ending> {
 protected:
  void TearDown() override {
    ProgramUnderX::TearDown();
    StopServer();
  }

  // An X server of the test's own, which it can kill; the program and the X tools use it.
  void StartServer() {
    const fs::path out = dir_ / ("xvfb" + std::to_string(++servers_));
    server_ = Spawn({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-dpi", "96", "-nolisten", "tcp",
                     "-noreset"},
                    {}, dir_, out);
    ASSERT_GT(server_, 0);
    ASSERT_TRUE(WaitFor([&] { return Slurp(out).find('\n') != std::string::npos; }));
    const std::string display = Slurp(out);
    setenv("DISPLAY", (":" + display.substr(0, display.find('\n'))).c_str(), 1);
  }
  void StopServer() {
    if (server_ <= 0) return;
    kill(server_, SIGKILL);
    waitpid(server_, nullptr, 0);
    server_ = 0;
  }

  // Starts the program and opens COM3 in "Select Port"; the main window's id.
  std::string StartWithPortOpen() {
    StartProgram();
    std::string main;
    EXPECT_TRUE(WaitFor([] { return Windows("Select Port").size() == 1; }));
    if (Windows("Select Port").empty()) return main;
    Shell("xdotool windowfocus --sync " + Windows("Select Port")[0] + " key Return");
    EXPECT_TRUE(WaitFor([] { return Windows("COM3").size() == 1; })) << "the port did not open";
    if (!Windows("COM3").empty()) main = Windows("COM3")[0];
    return main;
  }

  pid_t server_ = 0;
  int servers_ = 0;
};

TEST_P(Termination, ClosesThePortInOrderAndTheNextStartOpensIt) {
  const Ending& e = GetParam();
  StartServer();
  const std::string main = StartWithPortOpen();
  ASSERT_FALSE(main.empty());
  Click(main, 503 + 24, 204 + 12);  // "AT"
  ASSERT_TRUE(WaitFor([&] { return Slurp(dir_ / "modem.log").find("AT\\r") != std::string::npos; }));
  if (e.boxUp) {
    Click(main, 504 + 56, 136 + 12);
    ASSERT_TRUE(WaitFor([] { return Windows("Vexlit").size() == 1; }));
  }
  ASSERT_TRUE(Exclusive(pty_));

  if (e.signal) kill(program_, e.signal);
  else StopServer();
  EXPECT_EQ(WaitForExit(), e.status);
  EXPECT_NE(Slurp(dir_ / "ZIVA.LOG").find("AT[0D]"), std::string::npos) << "the session's log was not written";
  EXPECT_FALSE(Exclusive(pty_));

  if (!server_) StartServer();
  fs::remove(dir_ / "ZIVA.LOG");
  const std::string again = StartWithPortOpen();
  ASSERT_FALSE(again.empty());
  RequestClose(std::stoul(again));
  EXPECT_EQ(WaitForExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Endings, Termination,
                         ::testing::Values(Ending{"SIGTERM", SIGTERM, false, 128 + SIGTERM},
                                           Ending{"SIGINT", SIGINT, false, 128 + SIGINT},
                                           Ending{"SIGHUP", SIGHUP, false, 128 + SIGHUP},
                                           Ending{"SIGTERMWithABoxUp", SIGTERM, true, 128 + SIGTERM},
                                           Ending{"LostXServer", 0, false, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
