#pragma once
// The process-wide handle table. Every kernel-like object (event, device, ...)
// lives behind a HANDLE of this table; values start well above 0.
#include <memory>
#include "platform/win32/WinTypes.h"

namespace platform {

class HandleObject {
 public:
  virtual ~HandleObject() = default;
  // Called once by CloseHandle, before the entry is removed from the table;
  // objects with operations in flight wake them here.
  virtual void OnClose() {}
};

HANDLE RegisterHandle(std::shared_ptr<HandleObject> object);
// For an object that has just opened something (a device): when the table refuses it,
// the object is closed again and INVALID_HANDLE_VALUE comes back with the error set;
// a handle comes back with the last error cleared.
HANDLE RegisterOpened(std::shared_ptr<HandleObject> object);
std::shared_ptr<HandleObject> LookupHandle(HANDLE h);

template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE h) {
  return std::dynamic_pointer_cast<T>(LookupHandle(h));
}

}  // namespace platform

// Removes the handle from the table and closes the object; false with error 6
// for a handle that is not in the table. While OnClose runs the handle still
// looks up (so operations in flight can see their object) but a second close fails.
BOOL CloseHandle(HANDLE h);
