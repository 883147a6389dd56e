/*
 * Keeps the process-wide platform-family switch in an atomic and reads single bytes from a port
 * device file whose path tests can replace under a mutex. Each ReadHardwarePort call copies the
 * path under the lock, then opens the file, reads one byte with the port address as the file
 * offset, and closes it again.
 */
#include "platform/win32/PlatformFamily.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "platform/win32/LastError.h"

namespace platform {

namespace {
std::atomic<bool> g_ntFamily{true};
std::mutex g_portMutex;
std::string g_portPath = "/dev/port";
}  // namespace

bool IsNtFamily() { return g_ntFamily.load(); }

void SetNtFamilyForTesting(bool nt) { g_ntFamily = nt; }

void SetHardwarePortPathForTesting(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_portMutex);
  g_portPath = path.empty() ? "/dev/port" : path;
}

bool ReadHardwarePort(WORD address, BYTE* value) {
  std::string path;
  {
    std::lock_guard<std::mutex> lock(g_portMutex);
    // Copying the path lets the open and read run without holding the lock.
    path = g_portPath;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    SetLastError(e == ENOENT || e == ENXIO || e == ENODEV ? ERROR_FILE_NOT_FOUND
                 : e == EACCES || e == EPERM             ? ERROR_ACCESS_DENIED
                                                         : ErrorFromErrno(e));
    return false;
  }
  BYTE b = 0;
  const ssize_t n = pread(fd, &b, 1, address);
  // errno is saved before close, which could overwrite it.
  const int e = errno;
  close(fd);
  if (n != 1) {
    // A read of 0 bytes means the offset is past the end of the file. For example, a 16-byte test
    // file read at address 0x20 gives ERROR_GEN_FAILURE.
    SetLastError(n == 0 ? ERROR_GEN_FAILURE
                 : e == EACCES || e == EPERM ? ERROR_ACCESS_DENIED
                                             : ErrorFromErrno(e));
    return false;
  }
  if (value) *value = b;
  SetLastError(ERROR_SUCCESS);
  return true;
}

}  // namespace platform
