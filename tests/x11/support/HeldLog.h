#pragma once
// A dispatch log that holds the program at its close until the test reads it: a named
// pipe in place of the log file, which this process keeps open at both ends and fills
// before the program writes. The program's first write of its log then waits for the
// test, so the program cannot end before the test drains the pipe, whoever else would
// wait for it (the shell it ran in, say) and however the machine is loaded; no process
// is stopped, so no shell sees a stopped job. Header-only.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>

#include "x11/support/Processes.h"

namespace x11test {

class HeldLog {
 public:
  explicit HeldLog(std::filesystem::path path) : path_(std::move(path)) {
    if (mkfifo(path_.c_str(), 0600) != 0) return;
    // Read and write: the program's open finds a reader, and this end never blocks.
    fd_ = open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return;
    const char filler[4096] = {};
    for (size_t chunk = sizeof filler; chunk > 0; chunk = chunk > 1 ? chunk / 2 : 0)
      for (ssize_t n; (n = write(fd_, filler, chunk)) > 0;) filled_ += static_cast<size_t>(n);
    skip_ = filled_;
  }
  ~HeldLog() {
    if (fd_ >= 0) close(fd_);
    std::error_code e;
    if (std::filesystem::is_fifo(path_, e)) std::filesystem::remove(path_, e);
  }
  HeldLog(const HeldLog&) = delete;
  HeldLog& operator=(const HeldLog&) = delete;

  // Whether the pipe is in place and full, so that it holds the program's first write.
  bool Holding() const {
    if (fd_ < 0 || filled_ == 0) return false;
    const char one = 0;
    return write(fd_, &one, 1) < 0 && errno == EAGAIN;
  }
  // Reads what is in the pipe so far: the filler first, then what the program wrote.
  void Drain() {
    char buf[4096];
    for (ssize_t n; fd_ >= 0 && (n = read(fd_, buf, sizeof buf)) > 0;) {
      const size_t skip = std::min(skip_, static_cast<size_t>(n));
      skip_ -= skip;
      text_.append(buf + skip, static_cast<size_t>(n) - skip);
    }
  }
  // Lets the program, this process's child `pid`, write its log and end, reading the
  // pipe until it has; false when it did not end. `status` takes its wait status.
  bool DrainUntilEnded(pid_t pid, int& status) {
    const bool ended = WaitFor([&] {
      Drain();
      return waitpid(pid, &status, WNOHANG) == pid;
    });
    Drain();
    return ended;
  }
  // What the program wrote of its log, as far as drained.
  const std::string& Text() const { return text_; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  size_t filled_ = 0;
  size_t skip_ = 0;  // of the filler, what is still to be read past
  std::string text_;
};

}  // namespace x11test
