/*
 * Opens a pseudo-terminal master whose slave path the serial layer opens, moves bytes through the
 * master with polls bounded by a guard, and reads the shared termios back into FarSettings so a
 * test can check what the layer set. TempDir, ScopedEnv and Overlapped are tied to scope: each
 * destructor undoes what its constructor did, removing the folder, restoring or unsetting the
 * variable, or closing the event. Wakeups and WaitServiceEnded reach the layer's CommService
 * through its handle to watch its thread, and Pattern builds test data.
 */
#include "PtyPair.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/win32/SerialService.h"
#include "platform/win32/Sync.h"

namespace serialtest {

namespace {
// Milliseconds for each poll in WriteAll and ReadExactly; WaitServiceEnded also uses it as a count
// of 1 ms sleeps, so that wait lasts at least about ten seconds.
constexpr int kGuardMs = 10000;
}

PtyPair::PtyPair() {
  // The master is non-blocking, so read and write give EAGAIN instead of stalling, and the loops
  // below then poll with the guard.
  const int m = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (m < 0) return;
  char name[128];
  // grantpt and unlockpt must succeed before the slave can be opened. On any failure the master is
  // closed and master_ stays -1, so ok() reports false.
  if (grantpt(m) != 0 || unlockpt(m) != 0 || ptsname_r(m, name, sizeof name) != 0) {
    close(m);
    return;
  }
  master_ = m;
  slave_ = name;
}

PtyPair::~PtyPair() { CloseMaster(); }

// Resetting to -1 lets the destructor and any later call skip the close, so a test may close the
// master early.
void PtyPair::CloseMaster() {
  if (master_ >= 0) close(master_);
  master_ = -1;
}

// Loops over partial writes: a write that takes 4096 of 10000 bytes advances p and leaves len at
// 5904. A zero return, EAGAIN or EINTR leads to a poll for room; any other error, or a poll that
// fails or times out, returns false.
bool PtyPair::WriteAll(const void* data, size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    const ssize_t n = write(master_, p, len);
    if (n > 0) {
      p += n;
      len -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    pollfd pfd{master_, POLLOUT, 0};
    if (poll(&pfd, 1, kGuardMs) <= 0) return false;
  }
  return true;
}

// Returns true only once all len bytes have arrived; a silence longer than the guard, or a read
// error other than EAGAIN or EINTR, returns false.
bool PtyPair::ReadExactly(void* data, size_t len) {
  char* p = static_cast<char*>(data);
  while (len > 0) {
    const ssize_t n = read(master_, p, len);
    if (n > 0) {
      p += n;
      len -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    pollfd pfd{master_, POLLIN, 0};
    if (poll(&pfd, 1, kGuardMs) <= 0) return false;
  }
  return true;
}

// TCGETS2 fills a termios2 whose c_ospeed holds the rate as a plain number, so a rate without a
// standard Bxxx code still reads back.
bool PtyPair::Settings(FarSettings* s) const {
  termios2 t{};
  if (ioctl(master_, TCGETS2, &t) != 0) return false;
  s->baud = t.c_ospeed;
  // Any CSIZE value other than CS5, CS6 or CS7 is reported as 8.
  switch (t.c_cflag & CSIZE) {
    case CS5: s->byteSize = 5; break;
    case CS6: s->byteSize = 6; break;
    case CS7: s->byteSize = 7; break;
    default: s->byteSize = 8; break;
  }
  s->parodd = (t.c_cflag & PARODD) != 0;
  s->cmspar = (t.c_cflag & CMSPAR) != 0;
  s->twoStopBits = (t.c_cflag & CSTOPB) != 0;
  s->crtscts = (t.c_cflag & CRTSCTS) != 0;
  s->ixon = (t.c_iflag & IXON) != 0;
  s->ixoff = (t.c_iflag & IXOFF) != 0;
  // True if any line-editing, echo, signal or input-translation flag is left on; a raw setup has
  // to clear all of them for this to read false.
  s->canonical = (t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) != 0 ||
                 (t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP)) != 0;
  s->outputProcessing = (t.c_oflag & OPOST) != 0;
  // True only when both CREAD and CLOCAL are set.
  s->creadClocal = (t.c_cflag & (CREAD | CLOCAL)) == (CREAD | CLOCAL);
  s->vmin = t.c_cc[VMIN];
  s->vtime = t.c_cc[VTIME];
  return true;
}

// mkdtemp rewrites the XXXXXX in place. On failure path_ stays empty, and the destructor then
// skips the removal.
TempDir::TempDir() {
  char tmpl[] = "/tmp/serial-test-XXXXXX";
  if (mkdtemp(tmpl)) path_ = tmpl;
}

TempDir::~TempDir() {
  // rm -rf removes links themselves, not their targets.
  if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
}

// Any existing entry of that name is removed first so the link can be re-pointed; returns an empty
// string when symlink fails.
std::string TempDir::Link(const std::string& name, const std::string& target) const {
  const std::string p = path_ + "/" + name;
  unlink(p.c_str());
  if (symlink(target.c_str(), p.c_str()) != 0) return {};
  return p;
}

// Writes in binary mode, truncating any earlier file of that name.
std::string TempDir::File(const std::string& name, const std::string& content) const {
  const std::string p = path_ + "/" + name;
  std::ofstream(p, std::ios::binary) << content;
  return p;
}

// The old value is copied into old_ because the setenv or unsetenv below can change what getenv's
// pointer refers to. A null value unsets the variable.
ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* old = getenv(name)) {
    had_ = true;
    old_ = old;
  }
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

// A variable that did not exist before is removed again, whatever the scope set it to.
ScopedEnv::~ScopedEnv() {
  if (had_) {
    setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

// Manual-reset event that starts unsignalled.
Overlapped::Overlapped() { ov.hEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr); }

Overlapped::~Overlapped() { CloseHandle(ov.hEvent); }

// Only WAIT_OBJECT_0 counts; a timeout or a failed wait gives false.
bool Overlapped::Signalled(DWORD capMs) { return WaitForSingleObject(ov.hEvent, capMs) == WAIT_OBJECT_0; }

// Gives 0 when the handle is not a CommService, which reads the same as no wake-ups.
uint64_t Wakeups(HANDLE device) {
  auto s = platform::LookupHandleAs<platform::CommService>(device);
  return s ? s->ServiceWakeupsForTesting() : 0;
}

// Checks once per millisecond; false when the object is not a CommService or its thread is still
// running after the guard.
bool WaitServiceEnded(const std::shared_ptr<platform::HandleObject>& device) {
  auto s = std::dynamic_pointer_cast<platform::CommService>(device);
  if (!s) return false;
  for (int i = 0; i < kGuardMs; ++i) {
    if (s->ServiceThreadEndedForTesting()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// No sharing, an existing device only, and overlapped mode, so the test passes its own Overlapped
// records to each read and write.
HANDLE OpenOverlapped(const std::string& name) {
  return CreateFile(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OVERLAPPED, 0);
}

std::vector<BYTE> Pattern(size_t len, unsigned seed) {
  std::vector<BYTE> v(len);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < len; ++i) {
    // Every value appears in each run of 256; the order changes from run to run.
    v[i] = static_cast<BYTE>((i & 0xFF) ^ ((x >> 24) & 0xFF));
    // After the last byte of each 256-byte block, x takes an LCG step, so the next block gets a
    // new XOR mask. With seed 0, x starts at 1 with mask 0, so the first block runs 0..255 in
    // order; the second block's mask is 0x41.
    if ((i & 0xFF) == 0xFF) x = x * 1103515245u + 12345u;
  }
  return v;
}

}  // namespace serialtest
