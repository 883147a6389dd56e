// The simulated modem: it prints its pseudo-terminal's path, answers there like a
// GSM module with echo on, and logs every command line it received.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Generous bounds for a loaded machine; nothing waits them out when all is well.
constexpr int ReplyBoundMs = 10000;

class Modem {
 public:
  // Standard input is this process's, or `input` when it is not -1.
  explicit Modem(std::vector<std::string> args, int input = -1) {
    char dir[] = "/tmp/modem-test-XXXXXX";
    dir_ = mkdtemp(dir);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (input != -1) posix_spawn_file_actions_adddup2(&actions, input, 0);
    std::vector<std::string> all = {SIMULATED_MODEM};
    for (std::string& a : args) all.push_back(a == "LOG" ? LogPath() : a);
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, SIMULATED_MODEM, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    stdout_ = out[0];
  }
  ~Modem() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (tty_ >= 0) close(tty_);
    if (stdout_ >= 0) close(stdout_);
    std::remove(LogPath().c_str());
    rmdir(dir_.c_str());
  }

  std::string LogPath() const { return dir_ + "/commands.log"; }

  // Everything the modem printed until it ended its first line, or a bound passed.
  std::string FirstLine() {
    std::string line;
    char c;
    while (line.find('\n') == std::string::npos) {
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, ReplyBoundMs) <= 0 || read(stdout_, &c, 1) != 1) break;
      line.push_back(c);
    }
    return line;
  }

  bool OpenPort() {
    std::string line = FirstLine();
    if (line.empty() || line.back() != '\n') return false;
    line.pop_back();
    tty_ = open(line.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    return tty_ >= 0;
  }

  void Send(const std::string& bytes) { ASSERT_EQ(write(tty_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }

  // Reads until what came holds `count` final result codes (OK or ERROR lines).
  std::string ReadResults(int count) {
    std::string got;
    while (Results(got) < count) {
      pollfd p{tty_, POLLIN, 0};
      if (poll(&p, 1, ReplyBoundMs) <= 0) break;
      char buffer[256];
      const ssize_t n = read(tty_, buffer, sizeof buffer);
      if (n > 0) got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }

  // Whether it ended within a generous bound (its standard output reached its end);
  // its exit status then goes to `status`.
  bool Ends(int& status) {
    for (char c;;) {
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, ReplyBoundMs) <= 0) return false;
      if (read(stdout_, &c, 1) == 0) break;
    }
    status = Wait();
    return true;
  }

  // SIGTERM; the exit status.
  int Stop() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  static int Results(const std::string& s) {
    int n = 0;
    for (const char* code : {"\r\nOK\r\n", "\r\nERROR\r\n"})
      for (size_t at = s.find(code); at != std::string::npos; at = s.find(code, at + 1)) ++n;
    return n;
  }
  std::string dir_;
  pid_t pid_ = -1;
  int stdout_ = -1;
  int tty_ = -1;
};

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

const std::string Ok = "\r\nOK\r\n";
const std::string OperatorList =
    "\r\n+COPS: (2,\"Sim Mobile\",\"SimMob\",\"00101\"),(1,\"Test Net\",\"TestNet\",\"00102\"),,"
    "(0,1,2,3,4),(0,1,2)\r\n";

}  // namespace

TEST(SimulatedModem, PrintsOnlyItsPseudoTerminalsPath) {
  Modem modem({"--log", "LOG"});
  const std::string line = modem.FirstLine();
  EXPECT_EQ(line.rfind("/dev/pts/", 0), 0u) << line;
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  EXPECT_EQ(modem.Stop(), 0);
}

TEST(SimulatedModem, EchoesAndAnswersEachCommandWithCrLfLinesAndLogsIt) {
  struct Case {
    std::string command, reply;
  };
  const std::vector<Case> cases = {
      {"AT", Ok},
      {"ATI", "\r\nDoruvUra simulated GSM module\r\nModel SM-1, revision 1.0\r\n" + Ok},
      {"AT+CSQ", "\r\n+CSQ: 21,0\r\n" + Ok},
      {"AT+CREG?", "\r\n+CREG: 0,1\r\n" + Ok},
      {"AT+COPS?", "\r\n+COPS: 0,0,\"Sim Mobile\"\r\n" + Ok},
      {"AT+COPS=?", OperatorList + Ok},
      {"AT+CNUM", "\r\n+CNUM: \"\",\"+15555550100\",145\r\n" + Ok},
      {"AT+CGSN", "\r\n001010001234564\r\n" + Ok},
      {"AT+CGMR", "\r\nSM1R01A01\r\n" + Ok},
      {"at+csq", "\r\n+CSQ: 21,0\r\n" + Ok},
      {"AT+CFUN=1", "\r\nERROR\r\n"},
      {"hello", "\r\nERROR\r\n"},
  };
  Modem modem({"--log", "LOG", "--cops-delay", "50"});
  ASSERT_TRUE(modem.OpenPort());
  for (const Case& c : cases) {
    modem.Send(c.command + "\r");
    EXPECT_EQ(modem.ReadResults(1), c.command + "\r" + c.reply) << c.command;
  }
  EXPECT_EQ(modem.Stop(), 0);
  std::vector<std::string> expected;
  for (const Case& c : cases) expected.push_back(c.command + "\\r");
  EXPECT_EQ(Lines(modem.LogPath()), expected);
}

TEST(SimulatedModem, ACommandSentDuringTheOperatorSearchIsAnsweredAfterIt) {
  Modem modem({"--log", "LOG", "--cops-delay", "300"});
  ASSERT_TRUE(modem.OpenPort());
  modem.Send("AT+COPS=?\rAT\r");
  const std::string got = modem.ReadResults(2);
  const size_t list = got.find(OperatorList);
  ASSERT_NE(list, std::string::npos) << got;
  // The search's own OK follows its list, then the one for AT.
  EXPECT_EQ(got.compare(list + OperatorList.size(), Ok.size(), Ok), 0) << got;
  EXPECT_EQ(got.substr(got.size() - Ok.size()), Ok);
  EXPECT_EQ(got.size(), std::string("AT+COPS=?\rAT\r").size() + OperatorList.size() + 2 * Ok.size());
  EXPECT_EQ(modem.Stop(), 0);
  EXPECT_EQ(Lines(modem.LogPath()), (std::vector<std::string>{"AT+COPS=?\\r", "AT\\r"}));
}

TEST(SimulatedModem, LineEditingControlBytesAndEmptyLines) {
  Modem modem({"--log", "LOG"});
  ASSERT_TRUE(modem.OpenPort());
  // A backspace takes back the typed X; the line feed after a return and a bare
  // return are no commands.
  modem.Send("\r\nATX\b\r\n");
  EXPECT_EQ(modem.ReadResults(1), "\r\nATX\b\r\n" + Ok);
  EXPECT_EQ(modem.Stop(), 0);
  EXPECT_EQ(Lines(modem.LogPath()), (std::vector<std::string>{"\\r", "AT\\r"}));
}

TEST(SimulatedModem, RefusesUnknownOptionsAndALogItCannotWrite) {
  Modem unknown({"--baud", "9600"});
  EXPECT_EQ(unknown.FirstLine(), "");
  EXPECT_EQ(unknown.Wait(), 2);
  Modem unwritable({"--log", "/proc/version/commands.log"});
  EXPECT_EQ(unwritable.FirstLine(), "");
  EXPECT_EQ(unwritable.Wait(), 1);
}

TEST(SimulatedModem, ModemsAppendingToOneLogKeepEveryLineOfEach) {
  Modem first({"--log", "LOG"});
  ASSERT_TRUE(first.OpenPort());
  for (const char* command : {"AT\r", "ATI\r", "AT+CSQ\r"}) {
    first.Send(command);
    first.ReadResults(1);
  }
  // The second opens the log when the first has written to it already.
  Modem second({"--log", first.LogPath()});
  ASSERT_TRUE(second.OpenPort());
  second.Send("AT+CGMR\r");
  second.ReadResults(1);
  first.Send("AT+CNUM\r");
  first.ReadResults(1);
  EXPECT_EQ(second.Stop(), 0);
  EXPECT_EQ(first.Stop(), 0);
  EXPECT_EQ(Lines(first.LogPath()),
            (std::vector<std::string>{"AT\\r", "ATI\\r", "AT+CSQ\\r", "AT+CGMR\\r", "AT+CNUM\\r"}));
}

TEST(SimulatedModem, WithUntilEofItAnswersUntilItsInputEndsThenEnds) {
  int input[2];
  ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
  Modem modem({"--log", "LOG", "--until-eof"}, input[0]);
  close(input[0]);
  ASSERT_TRUE(modem.OpenPort());
  // What comes on its input is no end.
  ASSERT_EQ(write(input[1], "x\n", 2), 2);
  modem.Send("AT\r");
  EXPECT_EQ(modem.ReadResults(1), "AT\r" + Ok);
  close(input[1]);
  int status = -1;
  ASSERT_TRUE(modem.Ends(status)) << "it still runs after its input ended";
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Lines(modem.LogPath()), (std::vector<std::string>{"AT\\r"}));
}
