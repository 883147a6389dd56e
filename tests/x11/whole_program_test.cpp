// The real program under an X server of its own: COM3 leads to the simulated
// modem, and the test drives the window with real input events.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "x11/support/ProgramUnderX.h"

namespace {

using namespace x11test;

class WholeProgram : public ProgramUnderX {
 protected:
  // A new simulated modem, logging to `log`, behind COM3.
  void ReplaceModem(const std::string& log) {
    const fs::path pty = dir_ / "pty";
    modem_ = Spawn({SIMULATED_MODEM, "--log", (dir_ / log).string(), "--cops-delay", "0"}, {}, dir_, pty);
    ASSERT_GT(modem_, 0);
    ASSERT_TRUE(WaitFor([&] { return Slurp(pty).find('\n') != std::string::npos; }));
    fs::remove(dir_ / "ports" / "COM3");
    fs::create_symlink(Slurp(pty).substr(0, Slurp(pty).find('\n')), dir_ / "ports" / "COM3");
  }

  size_t ScreensWritten() {
    const std::vector<std::string> lines = Lines(Slurp(dir_ / "screen.txt"));
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), "----"));
  }
  // Clears the terminal by its button until `shows` holds for the screens cleared
  // away since `from` (a size of screen.txt), and gives those screens. Replies reach
  // the screen in their own time, and the seam writes it only as it is cleared.
  template <class F>
  std::string ClearUntil(const std::string& main, size_t from, F shows) {
    std::string screens;
    WaitFor([&] {
      const size_t had = ScreensWritten();
      Click(main, 504 + 56, 168 + 12);
      if (!WaitFor([&] { return ScreensWritten() > had; })) return true;
      screens = Slurp(dir_ / "screen.txt").substr(from);
      return shows(screens);
    });
    return screens;
  }
};

// The display rows (those after "====") of the screens the seam wrote.
std::string DisplayRows(const std::string& screens) {
  std::string rows;
  size_t at = 0;
  for (size_t end; (end = screens.find("----\n", at)) != std::string::npos; at = end + 5) {
    const std::string screen = screens.substr(at, end - at);
    if (const size_t top = screen.find("====\n"); top != std::string::npos) rows += screen.substr(top + 5);
  }
  return rows;
}

struct AtButton {
  const char* command;
  int x, y;  // the button's centre in the window
  const char* reply;
};

const AtButton kButtons[] = {
    {"AT", 503 + 24, 204 + 12, "OK"},
    {"ATI", 570 + 24, 204 + 12, "DoruvUra simulated GSM module"},
    {"AT+CSQ", 503 + 58, 235 + 12, "+CSQ: 21,0"},
    {"AT+CREG?", 503 + 58, 266 + 12, "+CREG: 0,1"},
    {"AT+COPS?", 504 + 58, 297 + 12, "+COPS: 0,0,\"Sim Mobile\""},
    {"AT+COPS=?", 504 + 58, 328 + 12, "+COPS: (2,\"Sim Mobile\""},
    {"AT+CNUM", 358 + 58, 328 + 12, "+CNUM: \"\",\"+15555550100\",145"},
    {"AT+CGSN", 212 + 58, 328 + 12, "001010001234564"},
    {"AT+CGMR", 72 + 58, 328 + 12, "SM1R01A01"},
};

TEST_F(WholeProgram, AsksForThePortSendsTheNineCommandsShowsTheRepliesAndClosesInOrder) {
  StartProgram();
  ASSERT_TRUE(WaitFor([] { return Windows("Select Port").size() == 1; }));
  const std::string select = Windows("Select Port")[0];
  Shell("xdotool windowfocus --sync " + select + " key Return");
  ASSERT_TRUE(WaitFor([] { return Windows("COM3").size() == 1; }));
  const std::string main = Windows("COM3")[0];
  // The terminal's activation must not have asked a second time: that would be
  // another window of the title. The first one's may outlive its box a while.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (const std::string& w : Windows("Select Port")) EXPECT_EQ(w, select) << "\"Select Port\" asked again";

  std::vector<std::string> expected;
  for (const AtButton& b : kButtons) {
    Click(main, b.x, b.y);
    expected.push_back(std::string(b.command) + "\\r");
    ASSERT_TRUE(WaitFor([&] { return ModemLog().size() >= expected.size(); })) << b.command;
  }
  EXPECT_EQ(ModemLog(), expected);
  // The screen is read when "Clear Terminal" is about to clear it.
  const std::string shown = ClearUntil(main, 0, [](const std::string& screens) {
    return std::all_of(std::begin(kButtons), std::end(kButtons),
                       [&](const AtButton& b) { return screens.find(b.reply) != std::string::npos; });
  });
  for (const AtButton& b : kButtons) {
    EXPECT_NE(shown.find(std::string(b.command) + "\n"), std::string::npos) << b.command << " not echoed in\n" << shown;
    EXPECT_NE(shown.find(b.reply), std::string::npos) << b.reply << " not shown in\n" << shown;
  }

  // The lines, the baud list, and the port closed and opened again by its button.
  Click(main, 496 + 8, 32 + 8);
  Click(main, 496 + 8, 56 + 8);
  Click(main, 544 + 36, 48 + 10);
  Shell("xdotool key --window " + main + " Down Return");
  Click(main, 504 + 56, 72 + 12);
  Click(main, 504 + 56, 72 + 12);
  Click(main, kButtons[2].x, kButtons[2].y);
  expected.push_back("AT+CSQ\\r");
  ASSERT_TRUE(WaitFor([&] { return ModemLog().size() >= expected.size(); }));
  EXPECT_EQ(ModemLog(), expected);
  // The cleared screen shows only what came after the reopen.
  const std::string after = ClearUntil(main, shown.size(), [](const std::string& screens) {
    return DisplayRows(screens).find("+CSQ: 21,0") != std::string::npos;
  });
  EXPECT_NE(DisplayRows(after).find("+CSQ: 21,0"), std::string::npos) << after;
  EXPECT_EQ(DisplayRows(after).find("SM1R01A01"), std::string::npos) << after;

  RequestClose(std::stoul(main));
  EXPECT_EQ(WaitForExit(), 0);

  const std::string log = Slurp(dir_ / "ZIVA.LOG");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.find('\n'), log.find("\r\n") + 1);
  size_t bareLf = 0;
  for (size_t i = 0; i < log.size(); ++i)
    if (log[i] == '\n' && (i == 0 || log[i - 1] != '\r')) ++bareLf;
  EXPECT_EQ(bareLf, 0u);
  EXPECT_NE(log.find("WriteCom"), std::string::npos);
  EXPECT_NE(log.find("AT+CSQ[0D]"), std::string::npos);
  EXPECT_NE(log.find("ReadCom"), std::string::npos);
}

TEST_F(WholeProgram, AModemThatVanishesShowsOneBoxAndOpenPortGetsTheNextOneGoing) {
  StartProgram();
  ASSERT_TRUE(WaitFor([] { return Windows("Select Port").size() == 1; }));
  Shell("xdotool windowfocus --sync " + Windows("Select Port")[0] + " key Return");
  ASSERT_TRUE(WaitFor([] { return Windows("COM3").size() == 1; }));
  const std::string main = Windows("COM3")[0];
  // DORU_UNPLUG_ROUNDS makes it a long run by hand (3 by default).
  const char* v = std::getenv("DORU_UNPLUG_ROUNDS");
  const int rounds = v && std::atoi(v) > 0 ? std::atoi(v) : 3;
  // The program's CPU time, printed for the long run: a thread that kept spinning
  // after a loss would show in the idle span at the end.
  const auto cpuSeconds = [this] {
    std::istringstream stat(Slurp(fs::path("/proc") / std::to_string(program_) / "stat"));
    std::string field;
    double ticks = 0;
    for (int i = 1; stat >> field; ++i)
      if (i == 14 || i == 15) ticks += std::stod(field);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
  };
  const double cpuBefore = cpuSeconds();
  std::string log = "modem.log";
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    // The operator list keeps the modem answering while it is killed.
    Click(main, kButtons[5].x, kButtons[5].y);
    ASSERT_TRUE(WaitFor([&] { return Slurp(dir_ / log).find("AT+COPS=?") != std::string::npos; }));
    kill(modem_, SIGKILL);
    waitpid(modem_, nullptr, 0);
    modem_ = 0;

    ASSERT_TRUE(WaitFor([] { return Windows("Application Error").size() == 1; })) << "no error box";
    const std::string box = Windows("Application Error")[0];
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(Windows("Application Error").size(), 1u) << "more than one box";
    Shell("xdotool windowfocus --sync " + box + " key Return");
    ASSERT_TRUE(WaitFor([] { return Windows("Application Error").empty(); }));

    log = "modem" + std::to_string(round + 1) + ".log";
    ReplaceModem(log);
    // The port closed itself, so its button opens it again, and the AT button then sends.
    Click(main, 504 + 56, 72 + 12);
    Click(main, kButtons[0].x, kButtons[0].y);
    ASSERT_TRUE(WaitFor([&] { return Slurp(dir_ / log) == "AT\\r\n"; })) << Slurp(dir_ / log);
  }
  EXPECT_TRUE(Windows("Application Error").empty());
  ASSERT_EQ(waitpid(program_, nullptr, WNOHANG), 0) << "the program ended";
  const double cpuRounds = cpuSeconds();
  std::this_thread::sleep_for(std::chrono::seconds(5));
  std::printf("program CPU time: %.2f s over %d rounds, then %.3f s in 5 s idle\n", cpuRounds - cpuBefore, rounds,
              cpuSeconds() - cpuRounds);
  RequestClose(std::stoul(main));
  EXPECT_EQ(WaitForExit(), 0);
}

}  // namespace
