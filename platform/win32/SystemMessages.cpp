/*
 * Turns a platform error number into a fixed one-sentence English description for showing to the
 * user. The numbers are the error constants the platform layer sets through SetLastError, matched
 * one by one in a switch; unlisted numbers yield an empty string, so a caller can tell that no
 * text exists and fall back to showing the number. Some texts describe what the serial code means
 * by the error, such as ERROR_ACCESS_DENIED for a port another handle already holds.
 */
#include "platform/win32/SystemMessages.h"

#include "platform/win32/LastError.h"

namespace platform {

std::string SystemMessageText(DWORD code) {
  switch (code) {
    case ERROR_INVALID_FUNCTION: return "The device does not support this operation.";
    case ERROR_FILE_NOT_FOUND: return "The file or device was not found.";
    case ERROR_PATH_NOT_FOUND: return "The path was not found.";
    case ERROR_TOO_MANY_OPEN_FILES: return "Too many files or devices are open.";
    case ERROR_ACCESS_DENIED: return "Access was denied; the device may be in use by another program.";
    case ERROR_INVALID_HANDLE: return "The handle is not valid.";
    case ERROR_DEVICE_PERMISSION_DENIED: return "Permission to the device was denied.";
    case ERROR_NOT_ENOUGH_MEMORY: return "There is not enough memory for the operation.";
    case ERROR_WRITE_PROTECT: return "The medium is write-protected.";
    case ERROR_GEN_FAILURE: return "The device reported a failure.";
    case ERROR_NOT_SUPPORTED: return "The request is not supported.";
    case ERROR_FILE_EXISTS: return "The file already exists.";
    case ERROR_INVALID_PARAMETER: return "A parameter is not valid.";
    case ERROR_BROKEN_PIPE: return "The other end has been closed.";
    case ERROR_DISK_FULL: return "There is not enough space on the disk.";
    case ERROR_SEM_TIMEOUT: return "The device did not respond in time.";
    case ERROR_DIR_NOT_EMPTY: return "The folder is not empty.";
    case ERROR_ALREADY_EXISTS: return "The object already exists.";
    case ERROR_FILENAME_EXCED_RANGE: return "The file name is too long.";
    case ERROR_OPERATION_ABORTED: return "The operation was cancelled.";
    case ERROR_IO_INCOMPLETE: return "The operation has not completed yet.";
    case ERROR_IO_PENDING: return "The operation is still in progress.";
    case ERROR_DEVICE_NOT_CONNECTED: return "The device is no longer connected.";
    case ERROR_INVALID_WINDOW_HANDLE: return "The window handle is not valid.";
    case ERROR_CANNOT_FIND_WND_CLASS: return "The window class was not found.";
    case ERROR_CLASS_ALREADY_EXISTS: return "The window class is already registered.";
    case ERROR_CLASS_DOES_NOT_EXIST: return "The window class is not registered.";
    case ERROR_CLASS_HAS_WINDOWS: return "The window class still has windows.";
    case ERROR_INVALID_INDEX: return "The index is not valid.";
    case ERROR_INVALID_THREAD_ID: return "The thread identifier is not valid.";
    case ERROR_TIMEOUT: return "The operation timed out.";
    // An empty string, not a generic sentence, marks a number with no text.
    default: return {};
  }
}

}  // namespace platform
