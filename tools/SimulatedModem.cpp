// A simulated GSM module on a pseudo-terminal, for running and testing the program
// without serial hardware.
//
//   simulated-modem [--log FILE] [--cops-delay MS] [--until-eof]
//
// Prints the path of its pseudo-terminal as the only line on standard output, then
// answers what arrives there until it gets SIGTERM, SIGINT or SIGHUP, or, with
// --until-eof, until its standard input reaches its end (what comes there is
// ignored). Every command line it receives is appended to FILE (standard error
// without --log), one line each in one write, with control characters escaped
// ("AT+CSQ\r"), so modems sharing a log keep every line. --cops-delay sets how long
// the operator search (AT+COPS=?) takes, in milliseconds (3000 by default).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "ModemResponder.h"

namespace {

constexpr size_t MaxPendingOutput = 1 << 20;

ModemResponder::Millis Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<ModemResponder::Millis>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string Escaped(const std::string& line) {
  std::string out;
  for (unsigned char c : line) {
    switch (c) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

int Usage(const char* program) {
  std::fprintf(stderr, "usage: %s [--log FILE] [--cops-delay MS] [--until-eof]\n", program);
  return 2;
}

bool ParseDelay(const char* text, long& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtol(text, &end, 10);
  return errno == 0 && end != text && *end == '\0' && value >= 0 && value <= 600000;
}

}  // namespace

int main(int argc, char** argv) {
  const char* logPath = nullptr;
  long delay = 3000;
  bool untilEof = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--log" && i + 1 < argc) {
      logPath = argv[++i];
    } else if (arg == "--cops-delay" && i + 1 < argc) {
      if (!ParseDelay(argv[++i], delay)) return Usage(argv[0]);
    } else if (arg == "--until-eof") {
      untilEof = true;
    } else {
      return Usage(argv[0]);
    }
  }

  int log = STDERR_FILENO;
  if (logPath != nullptr) {
    log = open(logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log < 0) {
      std::fprintf(stderr, "simulated-modem: cannot write %s: %s\n", logPath, std::strerror(errno));
      return 1;
    }
  }

  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname(master) == nullptr) {
    std::fprintf(stderr, "simulated-modem: no pseudo-terminal: %s\n", std::strerror(errno));
    return 1;
  }
  const std::string path = ptsname(master);
  // Held open for the whole run: the master then never reads as hung up while no
  // program has the port open, and the line is raw before the first one opens it.
  const int slave = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios tio{};
  if (slave < 0 || tcgetattr(slave, &tio) != 0) {
    std::fprintf(stderr, "simulated-modem: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
    return 1;
  }
  cfmakeraw(&tio);
  tcsetattr(slave, TCSANOW, &tio);

  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGHUP);
  sigprocmask(SIG_BLOCK, &stops, nullptr);
  const int signals = signalfd(-1, &stops, SFD_CLOEXEC);
  signal(SIGPIPE, SIG_IGN);

  ModemResponder modem(delay);
  modem.OnCommand = [log](const std::string& line) {
    const std::string entry = Escaped(line) + "\n";
    // One write a line keeps lines whole among other modems' appends; what a full
    // disk refuses is dropped.
    [[maybe_unused]] const ssize_t written = write(log, entry.data(), entry.size());
  };

  std::printf("%s\n", path.c_str());
  std::fflush(stdout);

  std::string output;
  for (;;) {
    int timeout = -1;
    if (auto due = modem.NextDue()) timeout = static_cast<int>(std::max<ModemResponder::Millis>(0, *due - Now()));
    pollfd fds[3] = {{master, static_cast<short>(POLLIN | (output.empty() ? 0 : POLLOUT)), 0},
                     {signals, POLLIN, 0},
                     {untilEof ? STDIN_FILENO : -1, POLLIN, 0}};
    const int ready = poll(fds, 3, timeout);
    if (ready < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) break;
    if (fds[2].revents != 0) {
      char ignored[512];
      const ssize_t n = read(STDIN_FILENO, ignored, sizeof ignored);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
    }
    if (fds[0].revents & POLLIN) {
      char buffer[512];
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0) output += modem.Receive(std::string_view(buffer, static_cast<size_t>(n)), Now());
    }
    output += modem.Poll(Now());
    if (output.size() > MaxPendingOutput) output.erase(0, output.size() - MaxPendingOutput);
    if (!output.empty()) {
      const ssize_t n = write(master, output.data(), output.size());
      if (n > 0) output.erase(0, static_cast<size_t>(n));
    }
  }
  close(slave);
  close(master);
  if (log != STDERR_FILENO) close(log);
  return 0;
}
