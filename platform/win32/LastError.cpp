/*
 * Keeps one last-error value per thread, so a failure on one thread never overwrites another
 * thread's code. It also translates errno values into the platform error numbers.
 */
#include "platform/win32/LastError.h"

#include <cerrno>

namespace {
// Each new thread starts with ERROR_SUCCESS, whatever other threads have set.
thread_local DWORD lastError = ERROR_SUCCESS;
}

DWORD GetLastError() { return lastError; }

void SetLastError(DWORD code) { lastError = code; }

namespace platform {

// Several errno values share one result. For example, ENOENT and ENODEV both give
// ERROR_FILE_NOT_FOUND (2), and any value not listed gives ERROR_GEN_FAILURE (31).
DWORD ErrorFromErrno(int err) {
  switch (err) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case EIO:  // no hardware behind the node: reads as "not found" at open
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EBUSY:
    case EAGAIN:  // also EWOULDBLOCK: a lock held by another program
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EROFS:
      return ERROR_WRITE_PROTECT;
    case ENOTTY:
      return ERROR_INVALID_FUNCTION;
    case ENOSYS:
    case EOPNOTSUPP:
      return ERROR_NOT_SUPPORTED;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case EINVAL:
    case ERANGE:
      return ERROR_INVALID_PARAMETER;
    case EPIPE:
      return ERROR_BROKEN_PIPE;
    case ENOSPC:
      return ERROR_DISK_FULL;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case ECANCELED:
    // An interrupted call is reported as an aborted operation, not as a general failure.
    case EINTR:
      return ERROR_OPERATION_ABORTED;
    case ETIMEDOUT:
      return ERROR_TIMEOUT;
    default:
      return ERROR_GEN_FAILURE;
  }
}

}  // namespace platform
