#pragma once
// A named pipe that nobody reads, for the tests of the files the program writes.
// Header-only, as the tests of several areas use it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace filetest {

class PipeWithoutReader {
 public:
  explicit PipeWithoutReader(std::string path) : path_(std::move(path)) {
    ok_ = mkfifo(path_.c_str(), 0600) == 0;
  }
  ~PipeWithoutReader() { unlink(path_.c_str()); }
  PipeWithoutReader(const PipeWithoutReader&) = delete;
  PipeWithoutReader& operator=(const PipeWithoutReader&) = delete;
  bool ok() const { return ok_; }
  const std::string& Path() const { return path_; }

  // Runs `use` on a thread of its own; true when it returned while the pipe still had
  // no reader. Should it wait for one, a reader comes after a generous bound and drains
  // the pipe until `use` returns, so that the test fails instead of hanging.
  bool ReturnsWithoutAReader(const std::function<void()>& use) {
    std::packaged_task<void()> task(use);
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    const bool returned = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!returned) {
      const int reader = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      char buffer[4096];
      while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        while (reader >= 0 && read(reader, buffer, sizeof buffer) > 0) {
        }
      if (reader >= 0) close(reader);
    }
    runner.join();
    return returned;
  }

 private:
  std::string path_;
  bool ok_ = false;
};

}  // namespace filetest
