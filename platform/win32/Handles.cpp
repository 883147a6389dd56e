#include "platform/win32/Handles.h"

#include <climits>
#include <mutex>
#include <unordered_map>

#include "platform/win32/LastError.h"

namespace {

constexpr HANDLE kFirstHandle = 0x100;

struct Entry {
  std::shared_ptr<platform::HandleObject> object;
  bool closing = false;
};

struct Table {
  std::mutex lock;
  std::unordered_map<HANDLE, Entry> entries;
  HANDLE next = kFirstHandle;
};

// Never destroyed: objects may be closed from static destructors at exit.
Table& table() {
  static Table* t = new Table;
  return *t;
}

}  // namespace

namespace platform {

HANDLE RegisterHandle(std::shared_ptr<HandleObject> object) {
  if (!object) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  Table& t = table();
  std::lock_guard lock(t.lock);
  // Values count upward and wrap only after 2^31 handles, so a stale handle
  // does not meet a new object soon; values still in use are skipped.
  for (;;) {
    const HANDLE h = t.next;
    t.next = (t.next == INT_MAX) ? kFirstHandle : t.next + 1;
    if (t.entries.find(h) == t.entries.end()) {
      t.entries.emplace(h, Entry{std::move(object), false});
      return h;
    }
  }
}

HANDLE RegisterOpened(std::shared_ptr<HandleObject> object) {
  const HANDLE h = RegisterHandle(object);
  if (h == INVALID_HANDLE_VALUE || h == 0) {
    const DWORD e = GetLastError();
    if (object) object->OnClose();
    SetLastError(e ? e : ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(ERROR_SUCCESS);
  return h;
}

std::shared_ptr<HandleObject> LookupHandle(HANDLE h) {
  Table& t = table();
  std::lock_guard lock(t.lock);
  auto it = t.entries.find(h);
  if (it == t.entries.end()) return nullptr;
  return it->second.object;
}

}  // namespace platform

BOOL CloseHandle(HANDLE h) {
  Table& t = table();
  std::shared_ptr<platform::HandleObject> object;
  {
    std::lock_guard lock(t.lock);
    auto it = t.entries.find(h);
    if (it == t.entries.end() || it->second.closing) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    // A second close while OnClose runs fails like a close of a stale handle.
    it->second.closing = true;
    object = it->second.object;
  }
  // Without the table lock: OnClose may wake operations that look handles up.
  object->OnClose();
  {
    std::lock_guard lock(t.lock);
    t.entries.erase(h);
  }
  return TRUE;
}
