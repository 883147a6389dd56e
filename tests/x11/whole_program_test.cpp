// The real program under an X server of its own: COM3 leads to the simulated
// modem, and the test drives the window with real input events.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "x11/support/ProgramUnderX.h"

namespace {

using namespace x11test;

class WholeProgram : public ProgramUnderX {};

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
  // The terminal's activation must not have asked a second time.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(Windows("Select Port").empty());

  std::vector<std::string> expected;
  for (const AtButton& b : kButtons) {
    Click(main, b.x, b.y);
    expected.push_back(std::string(b.command) + "\\r");
    ASSERT_TRUE(WaitFor([&] { return ModemLog().size() >= expected.size(); })) << b.command;
  }
  EXPECT_EQ(ModemLog(), expected);
  // Each reply is on screen once the last one's line is there: the screen is read
  // when "Clear Terminal" is about to clear it.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Click(main, 504 + 56, 168 + 12);
  ASSERT_TRUE(WaitFor([&] { return Slurp(dir_ / "screen.txt").find("----") != std::string::npos; }));
  const std::string shown = Slurp(dir_ / "screen.txt");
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
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  RequestClose(std::stoul(main));
  EXPECT_EQ(WaitForExit(), 0);
  // The cleared screen shows only what came after the reopen.
  const std::string written = Slurp(dir_ / "screen.txt").substr(shown.size());
  ASSERT_NE(written.find("===="), std::string::npos);
  const std::string atClose = written.substr(written.find("===="));
  EXPECT_NE(atClose.find("+CSQ: 21,0"), std::string::npos) << atClose;
  EXPECT_EQ(atClose.find("SM1R01A01"), std::string::npos) << atClose;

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

}  // namespace
