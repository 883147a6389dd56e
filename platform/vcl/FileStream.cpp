/*
 * Opens files with POSIX calls and keeps share modes within this process. A mutex-guarded map
 * keyed by device and inode counts, per file, the streams that write it and those that deny
 * writing; the constructor checks the counts and adds to them, the destructor takes its share off
 * and drops empty entries. Read and Write loop over partial transfers and keep errno, and the
 * Buffer forms turn a short count into an exception naming the file and the cause.
 */
#include "platform/vcl/FileStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "platform/vcl/OpenFile.h"

namespace {

// What the streams of this process hold of each file.
struct ShareCounts {
  // Per file: streams open for writing, and streams that deny others writing.
  int writers = 0;
  int denyWriters = 0;
};
std::mutex shareLock;
std::map<std::pair<uint64_t, uint64_t>, ShareCounts> shares;

String Cause(int err) { return std::strerror(err); }

// fmCreate sets every bit of the high byte, so all of them must be set; writing is wanted when
// creating or when the access bits are not read-only.
bool IsCreate(uint16_t mode) { return (mode & fmCreate) == fmCreate; }
bool WantsWrite(uint16_t mode) { return IsCreate(mode) || (mode & 3) != fmOpenRead; }
bool DeniesWrite(uint16_t mode) {
  // The share mode is bits 4 to 7; only exclusive and deny-write hold writers off, while deny-read
  // and deny-none are not enforced.
  const uint16_t share = mode & 0xF0;
  return share == fmShareDenyWrite || share == fmShareExclusive;
}

}  // namespace

TFileStream::TFileStream(const String& fileName, uint16_t mode) : fileName_(fileName) {
  const bool create = IsCreate(mode);
  writes_ = WantsWrite(mode);
  deniesWrite_ = DeniesWrite(mode);
  // Closes a descriptor already open and throws the create or open error for the mode.
  auto fail = [&](int err) -> void {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (create) throw EFCreateError(Format("Cannot create file \"%s\". %s", fileName.c_str(), Cause(err).c_str()));
    throw EFOpenError(Format("Cannot open file \"%s\". %s", fileName.c_str(), Cause(err).c_str()));
  };
  int flags = O_CLOEXEC;
  // No O_TRUNC: truncating waits until the share check has passed, so a file held here with
  // deny-write is not emptied before the open is refused.
  if (create)
    flags |= O_RDWR | O_CREAT;  // truncated below, once the share check passed
  else if ((mode & 3) == fmOpenWrite)
    flags |= O_WRONLY;
  else if ((mode & 3) == fmOpenReadWrite)
    flags |= O_RDWR;
  else
    flags |= O_RDONLY;
  fd_ = platform::vcl::OpenFileWithoutWaiting(fileName, flags, 0666);
  if (fd_ < 0) fail(errno);
  struct stat st {};
  if (::fstat(fd_, &st) != 0) fail(errno);
  // Opening a directory read-only succeeds on Linux, so it is refused here with EISDIR.
  if (S_ISDIR(st.st_mode)) fail(EISDIR);
  device_ = st.st_dev;
  inode_ = st.st_ino;
  {
    std::lock_guard<std::mutex> g(shareLock);
    ShareCounts& c = shares[{device_, inode_}];
    // Refused when this stream writes while another denies writing, or denies writing while
    // another writes. For example, a stream opened with fmOpenRead | fmShareDenyWrite makes a
    // later fmOpenReadWrite open fail with EACCES. The entry that operator[] has just made is
    // removed when empty.
    if ((writes_ && c.denyWriters > 0) || (deniesWrite_ && c.writers > 0)) {
      if (c.writers == 0 && c.denyWriters == 0) shares.erase({device_, inode_});
      fail(EACCES);  // the platform's sharing violation
    }
    if (writes_) ++c.writers;
    if (deniesWrite_) ++c.denyWriters;
  }
  // Only regular files are truncated; if that fails, the writer count just added is taken back
  // before the error is thrown.
  if (create && S_ISREG(st.st_mode) && ::ftruncate(fd_, 0) != 0) {
    const int err = errno;
    {
      std::lock_guard<std::mutex> g(shareLock);
      ShareCounts& c = shares[{device_, inode_}];
      --c.writers;
      if (c.writers == 0 && c.denyWriters == 0) shares.erase({device_, inode_});
    }
    fail(err);
  }
}

TFileStream::~TFileStream() {
  // A stream whose open failed holds no share counts.
  if (fd_ < 0) return;
  ::close(fd_);
  std::lock_guard<std::mutex> g(shareLock);
  auto it = shares.find({device_, inode_});
  if (it == shares.end()) return;
  if (writes_) --it->second.writers;
  if (deniesWrite_) --it->second.denyWriters;
  if (it->second.writers == 0 && it->second.denyWriters == 0) shares.erase(it);
}

int64_t TFileStream::Seek(int64_t offset, int origin) {
  // Unknown origins count from the beginning, and a failed seek returns -1.
  const int whence = origin == soFromEnd ? SEEK_END : origin == soFromCurrent ? SEEK_CUR : SEEK_SET;
  const off_t at = ::lseek(fd_, static_cast<off_t>(offset), whence);
  return at < 0 ? -1 : static_cast<int64_t>(at);
}

int64_t TFileStream::Position() const { return static_cast<int64_t>(::lseek(fd_, 0, SEEK_CUR)); }

int64_t TFileStream::Size() const {
  struct stat st {};
  return ::fstat(fd_, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// Retries on EINTR and stops at end of file or on error, returning the bytes read so far; an error
// is kept in lastErrno_.
int TFileStream::Read(void* buffer, int count) {
  int done = 0;
  auto* p = static_cast<char*>(buffer);
  while (done < count) {
    const ssize_t n = ::read(fd_, p + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) lastErrno_ = errno;
    if (n <= 0) break;
    done += static_cast<int>(n);
  }
  return done;
}

int TFileStream::Write(const void* buffer, int count) {
  int done = 0;
  const auto* p = static_cast<const char*>(buffer);
  while (done < count) {
    const ssize_t n = ::write(fd_, p + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes makes no progress and is recorded as ENOSPC, so the loop cannot spin.
    if (n <= 0) {
      lastErrno_ = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<int>(n);
  }
  return done;
}

void TFileStream::ReadBuffer(void* buffer, int count) {
  // Cleared first, so the message names a cause only from this read; a short read at end of file
  // gives a message without one.
  lastErrno_ = 0;
  if (count > 0 && Read(buffer, count) != count) {
    if (lastErrno_ != 0)
      throw EReadError(Format("Stream read error on \"%s\". %s", fileName_.c_str(), Cause(lastErrno_).c_str()));
    throw EReadError(Format("Stream read error on \"%s\".", fileName_.c_str()));
  }
}

void TFileStream::WriteBuffer(const void* buffer, int count) {
  lastErrno_ = 0;
  if (count > 0 && Write(buffer, count) != count)
    throw EWriteError(Format("Stream write error on \"%s\". %s", fileName_.c_str(), Cause(lastErrno_).c_str()));
}
