#pragma once
// Internal to the platform layer: the per-thread record behind waits and message
// queues, and the one lock that guards them. Not for use outside platform/win32.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/win32/Handles.h"
#include "platform/win32/Messages.h"

namespace platform::detail {

struct SendRecord;

// Everything below is guarded by CoreLock(); only the owning thread waits on cv.
struct ThreadState : std::enable_shared_from_this<ThreadState> {
  DWORD id = 0;
  std::condition_variable cv;
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SendRecord>> sends;  // sends addressed to this thread
  std::vector<std::shared_ptr<SendRecord>> serving;  // those its procedures run now, innermost last
  bool quitPending = false;
  int quitCode = 0;
  bool alive = true;
  unsigned arrivals = 0;     // bumped by every post, so filtered waits see news
  bool wantsPosts = false;   // blocked in a wait that a post ends
  bool servesSends = false;  // blocked in a wait that serves sends
};

enum class SendState { Pending, Running, Done, Failed, Cancelled };

// Shared by sender and target: a timed-out sender may return while the target
// still runs the handler, so neither side owns the record alone.
struct SendRecord {
  HWND hwnd = 0;
  UINT msg = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  SendState state = SendState::Pending;
  LRESULT result = 0;
  std::shared_ptr<ThreadState> sender;
};

std::mutex& CoreLock();

// The calling thread's record, created (and given its id) on first use.
std::shared_ptr<ThreadState> CurrentThread();
// Lock held; null for an id that names no live thread.
std::shared_ptr<ThreadState> FindThreadLocked(DWORD id);

// Lock held on entry and on return, released while the procedure runs.
// Serves the oldest pending send to t (the calling thread); false when none.
bool ServeOneSendLocked(std::unique_lock<std::mutex>& lock, ThreadState& t);
// Lock held: a thread ends. Its windows go, sends waiting for it fail.
void ReleaseThreadMessagesLocked(ThreadState& t);

// An object of the handle table that a wait can wait on. State and the waiter
// list are guarded by CoreLock().
class Waitable : public HandleObject {
 public:
  virtual bool IsSignaledLocked() const = 0;
  // Called when a wait is satisfied by this object (auto-reset clears itself).
  virtual void AcquireLocked() {}
  void NotifyWaitersLocked();
  std::vector<ThreadState*> waiters;
};

// The wait of WaitForMultipleObjects and MsgWaitForMultipleObjects. With
// serveSends the calling thread serves sends addressed to it while it waits; with
// wakeOnInput as well, a posted message or a served send ends the wait with
// WAIT_OBJECT_0 + count.
DWORD WaitCore(DWORD count, const HANDLE* handles, bool waitAll, DWORD milliseconds,
               bool serveSends, bool wakeOnInput);

}  // namespace platform::detail
