// CreateFile for serial devices: "\\.\COMn" through the COM map, any other name as a
// device path. Every device is opened for reading and writing and exclusively, whatever
// the access and share arguments say.
#include <string>

#include "platform/win32/ComMap.h"
#include "platform/win32/Comm.h"
#include "platform/win32/Handles.h"
#include "platform/win32/LastError.h"
#include "platform/win32/SerialDevice.h"
#include "platform/win32/VirtualPort.h"

HANDLE CreateFile(const char* name, DWORD, DWORD, void*, DWORD disposition, DWORD flags, HANDLE) {
  if (!name || !*name) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  if (disposition != OPEN_EXISTING) {  // devices are never created
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const bool overlapped = (flags & FILE_FLAG_OVERLAPPED) != 0;
  std::string path = name;
  if (const int n = platform::ComNumberFromName(name)) {
    platform::ComTarget target = platform::ResolveComPort(n);
    if (target.port) return target.port->Open(overlapped);
    path = target.path;
  } else if (path.rfind("\\\\.\\", 0) == 0) {
    path.clear();  // the device namespace holds only COM ports here
  }
  if (path.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  DWORD error = 0;
  std::shared_ptr<platform::SerialDevice> device = platform::SerialDevice::Open(path, overlapped, &error);
  if (!device) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  return platform::RegisterOpened(device);
}
