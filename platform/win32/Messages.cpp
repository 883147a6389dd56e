/*
 * Implements window classes, windows and per-thread message queues on the thread states that
 * CoreLock guards. A window belongs to the thread that created it, and only that thread destroys
 * it or dispatches to it. A post appends an MSG to the owner's posted list. A send from another
 * thread queues a shared SendRecord in the owner's sends. The owner runs that record inside
 * peekCore, or inside a send of its own, while the sender waits on its own condition variable for
 * Done, Failed or its deadline. Wake hooks tell an outer loop when an empty queue gets something.
 * ReleaseThreadMessagesLocked undoes a thread's share of this state when the thread ends.
 */
#include "platform/win32/Messages.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/win32/Clock.h"
#include "platform/win32/LastError.h"
#include "platform/win32/Sync.h"
#include "platform/win32/ThreadCore.h"

using platform::detail::CoreLock;
using platform::detail::CurrentThread;
using platform::detail::FindThreadLocked;
using platform::detail::SendRecord;
using platform::detail::SendState;
using platform::detail::ThreadState;

namespace {

// Keeps the name as registered for GetClassInfo, while the map key is the lower-cased name.
struct WindowClass {
  std::string name;
  UINT style = 0;
  WNDPROC proc = nullptr;
};

// thread is the owner's id. destroying makes a repeated DestroyWindow return TRUE without sending
// the messages again, even from inside WM_DESTROY.
struct Window {
  WNDPROC proc = nullptr;
  DWORD thread = 0;
  // The one value reachable through GWLP_USERDATA.
  LONG_PTR userData = 0;
  std::string classKey;
  bool destroying = false;
};

using Hook = std::shared_ptr<std::function<void()>>;

// Guarded by CoreLock().
struct Tables {
  std::map<std::string, WindowClass> classes;  // key: lower-case name
  std::unordered_map<HWND, Window> windows;
  std::unordered_map<DWORD, Hook> wakeHooks;
  HWND next = 0x100;  // never reused, so a stale HWND never meets a new window
};

// The tables are never freed, so they stay valid while static destructors run at exit.
Tables& tables() {
  static Tables* t = new Tables;
  return *t;
}

// 0 means no cap; any other value caps the time-out of every cross-thread SendMessageTimeout.
std::atomic<UINT> sendTimeoutLimit{0};

std::string classKey(const char* name) {
  std::string key(name);
  // The cast to unsigned char keeps std::tolower defined for bytes above 127.
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

// The pointer is valid only while the lock is held and the entry has not been erased.
Window* findWindowLocked(HWND hwnd) {
  auto& windows = tables().windows;
  auto it = windows.find(hwnd);
  return it == windows.end() ? nullptr : &it->second;
}

// Empty means no posts, no sends and no pending quit. Only a transition from empty fires a wake
// hook.
bool queueEmptyLocked(const ThreadState& t) {
  return t.posted.empty() && t.sends.empty() && !t.quitPending;
}

Hook hookLocked(DWORD threadId) {
  auto& hooks = tables().wakeHooks;
  auto it = hooks.find(threadId);
  return it == hooks.end() ? nullptr : it->second;
}

// Lock held. Returns the wake hook to call once the lock is released: only a
// post into an empty queue wakes the thread's outer loop.
// The time is read before the lock: a test clock may take locks of its own.
Hook postLocked(ThreadState& t, const MSG& m) {
  const bool wasEmpty = queueEmptyLocked(t);
  t.posted.push_back(m);
  // The arrivals counter lets a blocked peekCore notice any new post, even one outside its filter.
  ++t.arrivals;
  // The condition variable is notified only when its owner is blocked in peekCore, which sets
  // wantsPosts.
  if (t.wantsPosts) t.cv.notify_one();
  return wasEmpty ? hookLocked(t.id) : nullptr;
}

void callHook(const Hook& hook) {
  // The hook is a shared_ptr copy, so a SetQueueWakeHook that replaces it meanwhile does not free
  // the function while it runs.
  if (hook && *hook) (*hook)();
}

void finishSendLocked(SendRecord& rec, SendState state, LRESULT result) {
  rec.state = state;
  rec.result = result;
  // The sender re-checks the state in its loop, so a spurious wake does no harm.
  rec.sender->cv.notify_one();
}

// Lock held: fails every send queued at t for hwnd (all of them for hwnd 0).
void failSendsLocked(ThreadState& t, HWND hwnd) {
  auto& sends = t.sends;
  for (auto it = sends.begin(); it != sends.end();) {
    if (hwnd == 0 || (*it)->hwnd == hwnd) {
      finishSendLocked(**it, SendState::Failed, 0);
      it = sends.erase(it);
    } else {
      ++it;
    }
  }
}

// hwnd 0 accepts every window, and min = max = 0 means no range. For example, with a range of
// 0x100–0x108, message 0x102 matches and 0x200 does not.
bool matches(const MSG& m, HWND hwnd, UINT filterMin, UINT filterMax) {
  if (hwnd != 0 && m.hwnd != hwnd) return false;
  if (filterMin == 0 && filterMax == 0) return true;
  return m.message >= filterMin && m.message <= filterMax;
}

// The common part of PeekMessage and GetMessage: 1 a message, 0 WM_QUIT (as
// GetMessage reports it), -1 a bad window filter, 2 nothing (only without block).
int peekCore(MSG* out, HWND hwnd, UINT filterMin, UINT filterMax, bool remove, bool block) {
  auto self = CurrentThread();
  std::unique_lock lock(CoreLock());
  if (hwnd != 0 && !findWindowLocked(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  for (;;) {
    // All queued sends are served before any posted message is looked at. Each handler runs with
    // the lock released.
    while (platform::detail::ServeOneSendLocked(lock, *self)) {
    }
    auto& posted = self->posted;
    // The first matching message in arrival order is taken; non-matching ones keep their places.
    auto it = std::find_if(posted.begin(), posted.end(),
                           [&](const MSG& m) { return matches(m, hwnd, filterMin, filterMax); });
    if (it != posted.end()) {
      if (out) *out = *it;
      const bool quit = it->message == WM_QUIT;
      if (remove) posted.erase(it);
      return quit ? 0 : 1;
    }
    // A pending quit comes after every matching posted message, and only when the range admits
    // WM_QUIT.
    const bool quitInRange =
        (filterMin == 0 && filterMax == 0) || (WM_QUIT >= filterMin && WM_QUIT <= filterMax);
    if (self->quitPending && quitInRange) {
      const WPARAM code = static_cast<WPARAM>(self->quitCode);
      if (remove) self->quitPending = false;
      // The lock is released before timeGetTime, because a test clock may take locks of its own.
      lock.unlock();
      if (out) *out = MSG{0, WM_QUIT, code, 0, timeGetTime()};
      return 0;
    }
    if (!block) return 2;
    // The predicate wakes on a new send or on any post. The outer loop then serves the sends and
    // scans the queue again.
    const unsigned seen = self->arrivals;
    self->wantsPosts = true;
    // servesSends tells a sender that it must notify this condition variable.
    self->servesSends = true;
    self->cv.wait(lock, [&] { return !self->sends.empty() || self->arrivals != seen; });
    self->wantsPosts = false;
    self->servesSends = false;
  }
}

// A send to a window of another thread; ok tells success apart from a result of 0.
LRESULT sendToOtherThread(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool timed,
                          UINT timeout, bool serveWhileWaiting, bool* ok) {
  using Clock = std::chrono::steady_clock;
  // The deadline is computed in every case but is read only when timed is set.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout);
  *ok = false;
  auto self = CurrentThread();
  std::unique_lock lock(CoreLock());
  Window* w = findWindowLocked(hwnd);
  // The target is the window's owning thread. A window whose thread has no state fails just like a
  // missing window.
  std::shared_ptr<ThreadState> target = w ? FindThreadLocked(w->thread) : nullptr;
  if (!target) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  auto rec = std::make_shared<SendRecord>();
  rec->hwnd = hwnd;
  rec->msg = msg;
  rec->wParam = wParam;
  rec->lParam = lParam;
  rec->sender = self;
  const bool wasEmpty = queueEmptyLocked(*target);
  target->sends.push_back(rec);
  // If the target is blocked where it serves sends, it is woken directly. The wake hook covers its
  // outer loop.
  if (target->servesSends) target->cv.notify_one();
  if (wasEmpty) {
    if (Hook hook = hookLocked(target->id)) {
      lock.unlock();
      callHook(hook);
      // While the lock was released the record may already have been served, so the loop below
      // checks its state first.
      lock.lock();
    }
  }
  for (;;) {
    if (rec->state == SendState::Done) {
      *ok = true;
      return rec->result;
    }
    if (rec->state == SendState::Failed) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    // Serving sends addressed to this thread while waiting lets two threads that send to each
    // other both make progress. SMTO_BLOCK turns this off.
    if (serveWhileWaiting && platform::detail::ServeOneSendLocked(lock, *self)) continue;
    if (timed && Clock::now() >= deadline) {
      if (rec->state == SendState::Pending) {
        // Not picked up yet: take it back, so the handler never runs.
        rec->state = SendState::Cancelled;
        auto& sends = target->sends;
        sends.erase(std::remove(sends.begin(), sends.end(), rec), sends.end());
      }
      // A send already running finishes on the target thread; the record is
      // shared, so its late result lands in memory that is still ours.
      SetLastError(ERROR_TIMEOUT);
      return 0;
    }
    // A send to this thread must wake this wait only when it is allowed to serve it.
    self->servesSends = serveWhileWaiting;
    if (timed)
      self->cv.wait_until(lock, deadline);
    else
      self->cv.wait(lock);
    self->servesSends = false;
  }
}

// The window's procedure in *proc when the calling thread owns the window, null when
// another thread does; false, with the error set, when there is no such window.
bool ownProcedure(HWND hwnd, WNDPROC* proc) {
  const DWORD self = GetCurrentThreadId();
  std::lock_guard lock(CoreLock());
  Window* w = findWindowLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  *proc = w->thread == self ? w->proc : nullptr;
  return true;
}

// The window whose stored value `index` names; null, with the error set, when the
// window or the index does not exist.
Window* userDataWindowLocked(HWND hwnd, int index) {
  Window* w = findWindowLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // GWLP_USERDATA is the only index this store supports.
  if (index != GWLP_USERDATA) {
    SetLastError(ERROR_INVALID_INDEX);
    return nullptr;
  }
  return w;
}

}  // namespace

namespace platform::detail {

// Pops records until one runs. Cancelled and already-finished records are dropped. A record whose
// window is gone, or now belongs to another thread, fails. Returns true after exactly one handler
// has run and false when the queue holds nothing runnable.
bool ServeOneSendLocked(std::unique_lock<std::mutex>& lock, ThreadState& t) {
  while (!t.sends.empty()) {
    std::shared_ptr<SendRecord> rec = t.sends.front();
    t.sends.pop_front();
    if (rec->state != SendState::Pending) continue;
    Window* w = findWindowLocked(rec->hwnd);
    if (!w || w->thread != t.id) {
      finishSendLocked(*rec, SendState::Failed, 0);
      continue;
    }
    rec->state = SendState::Running;
    // serving works as a stack, because a handler may itself serve nested sends. Each finish
    // therefore pops the record it pushed.
    t.serving.push_back(rec);
    const WNDPROC proc = w->proc;
    lock.unlock();
    LRESULT result = 0;
    // A send failed meanwhile, as its thread ended, stays failed.
    const auto finish = [&](SendState state) {
      t.serving.pop_back();
      if (rec->state == SendState::Running) finishSendLocked(*rec, state, result);
    };
    try {
      result = proc(rec->hwnd, rec->msg, rec->wParam, rec->lParam);
    } catch (...) {
      lock.lock();
      finish(SendState::Failed);
      throw;
    }
    lock.lock();
    finish(SendState::Done);
    return true;
  }
  return false;
}

void ReleaseThreadMessagesLocked(ThreadState& t) {
  auto& windows = tables().windows;
  // Every window owned by the ending thread disappears, so later posts and sends to it fail as for
  // a missing window.
  for (auto it = windows.begin(); it != windows.end();) {
    if (it->second.thread == t.id)
      it = windows.erase(it);
    else
      ++it;
  }
  failSendsLocked(t, 0);
  // A thread that ends inside procedures it runs for senders (exit() called in one)
  // never returns to them: the senders go on as if the window had gone.
  for (const auto& rec : t.serving)
    if (rec->state == SendState::Running) finishSendLocked(*rec, SendState::Failed, 0);
  // Posts and a pending quit are dropped, and the thread's wake hook is removed with them.
  t.posted.clear();
  t.quitPending = false;
  tables().wakeHooks.erase(t.id);
}

}  // namespace platform::detail

BOOL RegisterClass(const WNDCLASS* wc) {
  // A class needs a name and a procedure.
  if (!wc || !wc->lpszClassName || !wc->lpfnWndProc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(CoreLock());
  // Keys are lower-cased, so registering "Foo" and then "FOO" fails with
  // ERROR_CLASS_ALREADY_EXISTS.
  auto [it, added] = tables().classes.try_emplace(classKey(wc->lpszClassName));
  if (!added) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return FALSE;
  }
  it->second = WindowClass{wc->lpszClassName, wc->style, wc->lpfnWndProc};
  return TRUE;
}

BOOL UnregisterClass(const char* className) {
  if (!className) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string key = classKey(className);
  std::lock_guard lock(CoreLock());
  auto& t = tables();
  auto it = t.classes.find(key);
  if (it == t.classes.end()) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  // A class cannot be removed while any window of it exists.
  for (const auto& [h, w] : t.windows) {
    if (w.classKey == key) {
      SetLastError(ERROR_CLASS_HAS_WINDOWS);
      return FALSE;
    }
  }
  t.classes.erase(it);
  return TRUE;
}

BOOL GetClassInfo(const char* className, WNDCLASS* wc) {
  if (!className || !wc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(CoreLock());
  auto& classes = tables().classes;
  auto it = classes.find(classKey(className));
  if (it == classes.end()) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  wc->style = it->second.style;
  wc->lpfnWndProc = it->second.proc;
  // The name points into the table's string and stays valid until the class is unregistered.
  wc->lpszClassName = it->second.name.c_str();
  return TRUE;
}

HWND CreateWindowEx(DWORD, const char* className, const char* windowName, DWORD, int, int, int,
                    int, HWND parent, void*, void*, void* param) {
  if (!className) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::string key = classKey(className);
  auto self = CurrentThread();
  HWND hwnd = 0;
  WNDPROC proc = nullptr;
  {
    std::lock_guard lock(CoreLock());
    auto& t = tables();
    auto it = t.classes.find(key);
    if (it == t.classes.end()) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return 0;
    }
    proc = it->second.proc;
    // The window enters the table before WM_NCCREATE, so the procedure can already use the HWND.
    hwnd = t.next++;
    t.windows[hwnd] = Window{proc, self->id, 0, key, false};
  }
  // cs lives on this stack only for the two creation calls.
  CREATESTRUCT cs{param, parent, windowName, className};
  // A refusal in WM_NCCREATE removes the window silently, without WM_DESTROY.
  if (proc(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) == 0) {
    std::lock_guard lock(CoreLock());
    tables().windows.erase(hwnd);
    return 0;
  }
  if (proc(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(hwnd);
    return 0;
  }
  // The procedure may have destroyed the window during WM_CREATE, in which case the result is 0.
  return IsWindow(hwnd) ? hwnd : 0;
}

BOOL DestroyWindow(HWND hwnd) {
  auto self = CurrentThread();
  WNDPROC proc = nullptr;
  {
    std::lock_guard lock(CoreLock());
    Window* w = findWindowLocked(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    // Only the owning thread can destroy a window.
    if (w->thread != self->id) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    if (w->destroying) return TRUE;
    w->destroying = true;
    proc = w->proc;
  }
  // Both procedure calls run without the lock. The window is still in the table, so lookups made
  // by the procedure succeed.
  proc(hwnd, WM_DESTROY, 0, 0);
  proc(hwnd, WM_NCDESTROY, 0, 0);
  std::lock_guard lock(CoreLock());
  tables().windows.erase(hwnd);
  auto& posted = self->posted;
  // Posts always land in the owner's queue, so purging this thread's list removes every post for
  // the window.
  posted.erase(std::remove_if(posted.begin(), posted.end(),
                              [&](const MSG& m) { return m.hwnd == hwnd; }),
               posted.end());
  failSendsLocked(*self, hwnd);
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  std::lock_guard lock(CoreLock());
  return findWindowLocked(hwnd) ? TRUE : FALSE;
}

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId) {
  std::lock_guard lock(CoreLock());
  Window* w = findWindowLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // The process id comes from getpid.
  if (processId) *processId = static_cast<DWORD>(getpid());
  return w->thread;
}

LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value) {
  std::lock_guard lock(CoreLock());
  Window* w = userDataWindowLocked(hwnd, index);
  if (!w) return 0;
  SetLastError(ERROR_SUCCESS);  // a previous value of 0 is then no failure
  return std::exchange(w->userData, value);
}

LONG_PTR GetWindowLongPtr(HWND hwnd, int index) {
  std::lock_guard lock(CoreLock());
  Window* w = userDataWindowLocked(hwnd, index);
  if (!w) return 0;
  return w->userData;
}

LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM, LPARAM) {
  switch (msg) {
    case WM_NCCREATE:
      // Returning TRUE lets creation go on; WM_CLOSE destroys the window.
      return TRUE;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    default:
      return 0;
  }
}

LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // hwnd 0 posts to the calling thread's own queue.
  if (hwnd == 0) return PostThreadMessage(GetCurrentThreadId(), msg, wParam, lParam);
  // The time is read before the lock, because a test clock may take locks of its own.
  const MSG m{hwnd, msg, wParam, lParam, timeGetTime()};
  Hook hook;
  {
    std::lock_guard lock(CoreLock());
    Window* w = findWindowLocked(hwnd);
    std::shared_ptr<ThreadState> target = w ? FindThreadLocked(w->thread) : nullptr;
    if (!target) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    hook = postLocked(*target, m);
  }
  // The hook runs after the lock is released.
  callHook(hook);
  return TRUE;
}

BOOL PostThreadMessage(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
  const MSG m{0, msg, wParam, lParam, timeGetTime()};
  Hook hook;
  {
    std::lock_guard lock(CoreLock());
    std::shared_ptr<ThreadState> target = FindThreadLocked(threadId);
    if (!target) {
      SetLastError(ERROR_INVALID_THREAD_ID);
      return FALSE;
    }
    hook = postLocked(*target, m);
  }
  callHook(hook);
  return TRUE;
}

void PostQuitMessage(int exitCode) {
  auto self = CurrentThread();
  Hook hook;
  {
    std::lock_guard lock(CoreLock());
    // The emptiness test must come before quitPending is set, because setting it makes the queue
    // non-empty.
    if (queueEmptyLocked(*self)) hook = hookLocked(self->id);
    self->quitPending = true;
    self->quitCode = exitCode;
  }
  callHook(hook);
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc = nullptr;
  if (!ownProcedure(hwnd, &proc)) return 0;
  if (proc) return proc(hwnd, msg, wParam, lParam);
  bool ok = false;
  // The send is untimed and serves incoming sends while it waits. A failure and a result of 0
  // differ only in the last error.
  return sendToOtherThread(hwnd, msg, wParam, lParam, false, 0, true, &ok);
}

LRESULT SendMessageTimeout(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags,
                           UINT timeout, DWORD_PTR* result) {
  WNDPROC proc = nullptr;
  if (!ownProcedure(hwnd, &proc)) return 0;
  // Same-thread sends run at once and always succeed, whatever the time-out.
  if (proc) {
    const LRESULT r = proc(hwnd, msg, wParam, lParam);
    if (result) *result = static_cast<DWORD_PTR>(r);
    return TRUE;
  }
  // For example, a limit of 50 turns a time-out of 5000 into 50.
  if (const UINT limit = sendTimeoutLimit.load(); limit != 0) timeout = std::min(timeout, limit);
  bool ok = false;
  const LRESULT r = sendToOtherThread(hwnd, msg, wParam, lParam, true, timeout,
                                      (flags & SMTO_BLOCK) == 0, &ok);
  if (!ok) return 0;
  if (result) *result = static_cast<DWORD_PTR>(r);
  return TRUE;
}

BOOL PeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
  const int r = peekCore(msg, hwnd, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0, false);
  // A retrieved WM_QUIT is TRUE for PeekMessage. A bad window filter (-1) and an empty queue (2)
  // are both FALSE.
  return (r == 0 || r == 1) ? TRUE : FALSE;
}

BOOL GetMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  // Passes on 1, 0 for WM_QUIT, or -1 for a bad window filter. Because it blocks, 2 never occurs.
  return peekCore(msg, hwnd, filterMin, filterMax, true, true);
}

BOOL WaitMessage() {
  platform::detail::WaitCore(0, nullptr, FALSE, INFINITE, true, true);
  return TRUE;
}

// Does nothing and reports FALSE.
BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessage(const MSG* msg) {
  // Thread messages (hwnd 0) are never dispatched.
  if (!msg || msg->hwnd == 0) return 0;
  const DWORD self = GetCurrentThreadId();
  WNDPROC proc = nullptr;
  {
    std::lock_guard lock(CoreLock());
    Window* w = findWindowLocked(msg->hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    // Dispatching is allowed only on the window's owning thread.
    if (w->thread != self) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
    proc = w->proc;
  }
  return proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                DWORD milliseconds, DWORD wakeMask) {
  // Only whether wakeMask is nonzero is passed on; its individual bits are not distinguished.
  return platform::detail::WaitCore(count, handles, waitAll != FALSE, milliseconds, true,
                                    wakeMask != 0);
}

namespace platform {

void SetQueueWakeHook(DWORD threadId, std::function<void()> hook) {
  std::lock_guard lock(CoreLock());
  auto& hooks = tables().wakeHooks;
  // An empty function removes the thread's hook.
  if (hook)
    hooks[threadId] = std::make_shared<std::function<void()>>(std::move(hook));
  else
    hooks.erase(threadId);
}

bool HasPendingMessages() {
  auto self = CurrentThread();
  std::lock_guard lock(CoreLock());
  // Pending means a post, a send or a quit is waiting.
  return !queueEmptyLocked(*self);
}

void SetSendTimeoutLimitForTesting(UINT milliseconds) { sendTimeoutLimit.store(milliseconds); }

}  // namespace platform
