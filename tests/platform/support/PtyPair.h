#pragma once
// Test helpers for the serial layer: a pseudo-terminal pair whose slave the layer opens
// while the test works the master directly, a child process that holds a device, a
// scratch folder and overlapped records with their events.
#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/support/PortHolder.h"
#include "platform/win32/Comm.h"

namespace serialtest {

// Line settings as the far end's termios shows them (a pty pair shares one termios;
// the kernel keeps a pty at 8 bits without parity, but keeps PARODD and CMSPAR).
struct FarSettings {
  unsigned baud = 0;
  int byteSize = 0;
  bool parodd = false;
  bool cmspar = false;
  bool twoStopBits = false;
  bool crtscts = false;
  bool ixon = false;
  bool ixoff = false;
  bool canonical = false;  // any line editing, echo or signal key left on
  bool outputProcessing = false;
  bool creadClocal = false;
  int vmin = -1;
  int vtime = -1;
};

class PtyPair {
 public:
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool ok() const { return master_ >= 0; }
  const std::string& SlavePath() const { return slave_; }
  int Master() const { return master_; }
  void CloseMaster();

  // Bounded by a generous guard so a broken layer fails the test instead of hanging it.
  bool WriteAll(const void* data, size_t len);
  bool WriteAll(const std::string& s) { return WriteAll(s.data(), s.size()); }
  bool ReadExactly(void* data, size_t len);
  bool Settings(FarSettings* s) const;

 private:
  int master_ = -1;
  std::string slave_;
};

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string Link(const std::string& name, const std::string& target) const;  // full path of the link
  std::string File(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

// Sets or clears an environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

// An OVERLAPPED with its own manual-reset event.
struct Overlapped {
  Overlapped();
  ~Overlapped();
  Overlapped(const Overlapped&) = delete;
  Overlapped& operator=(const Overlapped&) = delete;
  // Waits for the event; the cap only keeps a broken layer from hanging the test.
  bool Signalled(DWORD capMs = 10000);
  OVERLAPPED ov{};
};

// The service thread's counter of wake-ups, and a wait until it has ended.
uint64_t Wakeups(HANDLE device);
bool WaitServiceEnded(const std::shared_ptr<platform::HandleObject>& device);

// Opens the device for overlapped I/O.
HANDLE OpenOverlapped(const std::string& name);

// Bytes covering every value 0..255 in a pattern that does not repeat every 256 bytes.
std::vector<BYTE> Pattern(size_t len, unsigned seed);

}  // namespace serialtest
