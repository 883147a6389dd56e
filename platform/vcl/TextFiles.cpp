/*
 * Opens, writes and closes CR LF text files and reports each outcome as the platform's I/O result
 * number instead of throwing. Rewrite and Append both go through Open, which first closes any file
 * still open on the record, then opens a descriptor and wraps it in a stdio stream. Write and
 * Writeln write through that stream, and CloseFile clears the handle before it closes. Two helpers
 * turn errno into result numbers: one for opening, one for writing and closing.
 */
#include "platform/vcl/TextFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/vcl/OpenFile.h"

namespace {

constexpr int kFileNotFound = 2;
constexpr int kPathNotFound = 3;
constexpr int kTooManyOpenFiles = 4;
constexpr int kAccessDenied = 5;
constexpr int kNotEnoughMemory = 8;
constexpr int kDiskWriteError = 101;
constexpr int kFileNotOpen = 103;

// The folder part of name must exist as a folder: '.' when there is no slash, '/' for a name right
// under the root. For 'logs/a.txt' it checks 'logs'.
bool ParentFolderExists(const String& name) {
  const auto slash = name.find_last_of('/');
  const String parent = slash == String::npos ? String(".")
                        : slash == 0            ? String("/")
                                                : name.substr(0, slash);
  struct stat st {};
  return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The one place that turns errno into an I/O result number. Linux says ENOENT
// both for a missing file and for a missing folder on its way; the folder decides.
int IoResultFromOpen(int err, const String& name) {
  switch (err) {
    case ENOENT:
      return ParentFolderExists(name) ? kFileNotFound : kPathNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case ENOMEM:
      return kNotEnoughMemory;
    case ENOSPC:
    case EDQUOT:
      return kDiskWriteError;
    default:  // EACCES, EPERM, EISDIR, EROFS, ETXTBSY, ...
      return kAccessDenied;
  }
}

int IoResultFromWrite(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
      return kAccessDenied;
    default:  // ENOSPC, EFBIG, EDQUOT, EIO, ...
      return kDiskWriteError;
  }
}

int Open(TextFile& f, int flags) {
  if (f.Handle != nullptr) CloseFile(f);
  if (f.Name.empty()) return kFileNotFound;
  // O_WRONLY is always added, so both modes open for writing only. When the file is created, the
  // umask narrows the 0666 mode.
  const int fd = platform::vcl::OpenFileWithoutWaiting(f.Name, flags | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return IoResultFromOpen(errno, f.Name);
  f.Handle = ::fdopen(fd, (flags & O_APPEND) ? "ab" : "wb");
  if (f.Handle == nullptr) {
    // errno is saved before close can change it.
    const int err = errno;
    ::close(fd);
    return err == ENOMEM ? kNotEnoughMemory : kTooManyOpenFiles;
  }
  return 0;
}

}  // namespace

void AssignFile(TextFile& f, const String& name) { f.Name = name; }

int Rewrite(TextFile& f) { return Open(f, O_CREAT | O_TRUNC); }

int Append(TextFile& f) { return Open(f, O_APPEND); }

int Write(TextFile& f, const std::string& text) {
  if (f.Handle == nullptr) return kFileNotOpen;
  if (text.empty()) return 0;
  // errno is cleared first, so a short write that leaves it unset maps to the default, disk write
  // error.
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), f.Handle) != text.size()) {
    const int err = errno;
    // Resetting the stream's error flag lets later writes on the same file be tried again.
    std::clearerr(f.Handle);
    return IoResultFromWrite(err);
  }
  return 0;
}

int Writeln(TextFile& f, const std::string& text) {
  if (f.Handle == nullptr) return kFileNotOpen;
  std::string line;
  line.reserve(text.size() + 2);
  line += text;
  line += "\r\n";
  return Write(f, line);
}

int CloseFile(TextFile& f) {
  if (f.Handle == nullptr) return kFileNotOpen;
  std::FILE* h = f.Handle;
  // The handle is cleared first, so the record counts as closed even when fclose fails.
  f.Handle = nullptr;
  errno = 0;
  if (std::fclose(h) != 0) return IoResultFromWrite(errno);
  return 0;
}
