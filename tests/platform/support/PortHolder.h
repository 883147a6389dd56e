#pragma once
// Holds a device the way another program does: a child process opens it and keeps an
// exclusive flock on it, or puts it in exclusive mode without a flock, until the holder
// is destroyed. Root passes the exclusive-open ioctl, so this is how tests make a port
// read as held elsewhere. Header-only, as the tests of every area use it.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace serialtest {

class PortHolder {
 public:
  enum class Way { Flock, ExclusiveMode };

  explicit PortHolder(const std::string& path, Way way = Way::Flock) {
    int ready[2], release[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    if (pipe2(release, O_CLOEXEC) != 0) {
      close(ready[0]);
      close(ready[1]);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      // Only plain system calls in the child of a threaded program.
      close(ready[0]);
      close(release[1]);
      const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      const bool ok = fd >= 0 && (way == Way::Flock ? flock(fd, LOCK_EX | LOCK_NB) == 0
                                                     : ioctl(fd, TIOCEXCL) == 0);
      const char held = ok ? 1 : 0;
      if (write(ready[1], &held, 1) != 1) _exit(1);
      char c;
      while (read(release[0], &c, 1) > 0) {
      }
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char held = 0;
    // The bound only keeps a stuck child from hanging the test.
    pollfd pfd{ready[0], POLLIN, 0};
    if (pid_ > 0 && poll(&pfd, 1, kGuardMs) > 0 && read(ready[0], &held, 1) == 1) holding_ = held == 1;
    close(ready[0]);
  }
  ~PortHolder() {
    if (release_ >= 0) close(release_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;

  bool holding() const { return holding_; }

 private:
  static constexpr int kGuardMs = 10000;
  pid_t pid_ = -1;
  int release_ = -1;
  bool holding_ = false;
};

}  // namespace serialtest
