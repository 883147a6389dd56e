#pragma once
// The benchmarks' data source: a pseudo-terminal whose master the benchmark writes,
// with its slave reachable as a COM port through a link in a temporary folder.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/win32/ComMap.h"

namespace bench {

struct PseudoTerminal {
  int master = -1;
  std::string slave;
  PseudoTerminal() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master < 0 || grantpt(master) || unlockpt(master) || ptsname_r(master, name, sizeof name)) {
      std::perror("pseudo-terminal");
      std::exit(1);
    }
    slave = name;
  }
  ~PseudoTerminal() { close(master); }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;
};

// A fresh folder under TMPDIR (or /tmp), removed with what is named in it.
class TempFolder {
 public:
  TempFolder() {
    const char* tmp = getenv("TMPDIR");
    path_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/doru-bench-XXXXXX";
    if (!mkdtemp(path_.data())) {
      std::perror("temporary folder");
      std::exit(1);
    }
  }
  ~TempFolder() {
    for (const std::string& f : files_) unlink(f.c_str());
    rmdir(path_.c_str());
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& Path() const { return path_; }
  // A path in the folder that goes with it.
  std::string File(const std::string& name) {
    files_.push_back(path_ + "/" + name);
    return files_.back();
  }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

// COM<number> names the device for this process while the link lives.
class ComLink {
 public:
  ComLink(int number, const std::string& device) {
    const std::string link = folder_.File("COM" + std::to_string(number));
    if (symlink(device.c_str(), link.c_str()) != 0) {
      std::perror("COM link");
      std::exit(1);
    }
    setenv(platform::kComMapVariable, folder_.Path().c_str(), 1);
  }
  TempFolder& Folder() { return folder_; }

 private:
  TempFolder folder_;
};

// Writes all of data into fd as fast as the far side takes it; with stop, without
// blocking, until stop is set or the far side hangs up.
inline void WriteAll(int fd, const char* data, size_t size, const std::atomic<bool>* stop = nullptr) {
  if (stop) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  size_t done = 0;
  while (done < size) {
    if (stop) {
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, 100) < 0 && errno != EINTR) return;
      if (stop->load() || (p.revents & (POLLHUP | POLLERR))) return;
      if (!(p.revents & POLLOUT)) continue;
    }
    const ssize_t w = write(fd, data + done, std::min<size_t>(65536, size - done));
    if (w > 0) {
      done += static_cast<size_t>(w);
    } else if (w < 0 && errno != EINTR && errno != EAGAIN) {
      std::perror("write");
      return;
    }
  }
}

}  // namespace bench
