#include "platform/vcl/OpenFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform::vcl {

int OpenFileWithoutWaiting(const String& name, int flags, mode_t mode) {
  struct stat st {};
  if (::stat(name.c_str(), &st) == 0 && S_ISFIFO(st.st_mode) && (flags & O_ACCMODE) == O_RDWR)
    flags = (flags & ~O_ACCMODE) | O_WRONLY;
  // Not blocking, so that a pipe's open does not wait for a reader.
  const int fd = ::open(name.c_str(), flags | O_NONBLOCK, mode);
  if (fd < 0) return -1;
  int err = 0;
  if (::fstat(fd, &st) != 0)
    err = errno;
  else if (S_ISFIFO(st.st_mode) && (flags & O_ACCMODE) == O_RDWR)
    err = ENXIO;  // became a pipe after the look above: it would be its own reader
  else if (const int fl = ::fcntl(fd, F_GETFL); fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0)
    err = errno;
  if (err != 0) {
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

}  // namespace platform::vcl
