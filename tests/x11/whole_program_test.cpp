// The real program under an X server of its own: COM3 leads to the simulated
// modem, and the test drives the window with real input events.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Last: its macros would clash with names above.
#include <X11/Xlib.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

std::string Slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Waits for done() in steps of 50 ms, at most about 20 s.
template <class F>
bool WaitFor(F done) {
  for (int i = 0; i < 400; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// The ids of the windows whose title is exactly `title`.
std::vector<std::string> Windows(const std::string& title) {
  std::istringstream ids(Shell("xdotool search --name '^" + title + "$' 2>/dev/null"));
  std::vector<std::string> out;
  for (std::string id; std::getline(ids, id);)
    if (!id.empty()) out.push_back(id);
  return out;
}

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv, const fs::path& cwd,
            const fs::path& stdoutFile) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (const auto& e : extraEnv) env.push_back(e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// What a window manager sends when the user closes a window.
void RequestClose(unsigned long window) {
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

class WholeProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("whole-program-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "ports");
    modem_ = Spawn({SIMULATED_MODEM, "--log", (dir_ / "modem.log").string(), "--cops-delay", "0"}, {}, dir_,
                   dir_ / "pty");
    ASSERT_GT(modem_, 0);
    ASSERT_TRUE(WaitFor([&] { return Slurp(dir_ / "pty").find('\n') != std::string::npos; }));
    const std::string pty = Slurp(dir_ / "pty").substr(0, Slurp(dir_ / "pty").find('\n'));
    fs::create_symlink(pty, dir_ / "ports" / "COM3");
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

  void StartProgram() {
    program_ = Spawn({PROGRAM}, {"DORUVURA_DEVICES=" + (dir_ / "ports").string()}, dir_, dir_ / "program.out");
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

  // A new simulated modem, logging to `log`, behind COM3.
  void ReplaceModem(const std::string& log) {
    const fs::path pty = dir_ / "pty";
    modem_ = Spawn({SIMULATED_MODEM, "--log", (dir_ / log).string(), "--cops-delay", "0"}, {}, dir_, pty);
    ASSERT_GT(modem_, 0);
    ASSERT_TRUE(WaitFor([&] { return Slurp(pty).find('\n') != std::string::npos; }));
    fs::remove(dir_ / "ports" / "COM3");
    fs::create_symlink(Slurp(pty).substr(0, Slurp(pty).find('\n')), dir_ / "ports" / "COM3");
  }

  fs::path dir_;
  pid_t modem_ = 0, program_ = 0;
};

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
