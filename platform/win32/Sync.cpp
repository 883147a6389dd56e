/*
 * Events, waits, critical sections and interlocked counters built on one process-wide lock,
 * CoreLock, and a condition variable per thread. An event is a Waitable kept in the handle table;
 * a wait looks up every handle first, then, under CoreLock, enters the calling thread in each
 * object's waiter list and sleeps on its own condition variable until a setter notifies it. Every
 * waiter list and signal state is read and changed only with CoreLock held, which makes the
 * check-then-sleep step in WaitCore free of lost wake-ups. Critical sections wrap a heap-allocated
 * recursive mutex, and the interlocked calls use the compiler's atomic builtins.
 */
#include "platform/win32/Sync.h"

#include <sched.h>

#include <algorithm>
#include <chrono>

#include "platform/win32/LastError.h"
#include "platform/win32/ThreadCore.h"

namespace platform::detail {

// Each waiter has its own condition variable that only its thread waits on, so notify_one wakes
// exactly that thread; it then rechecks every object itself.
void Waitable::NotifyWaitersLocked() {
  for (ThreadState* w : waiters) w->cv.notify_one();
}

namespace {

// A manual-reset event stays signaled until ResetEvent; an auto-reset one is cleared by the one
// wait it satisfies, through AcquireLocked.
class Event : public Waitable {
 public:
  Event(bool manualReset, bool initialState) : manual_(manualReset), signaled_(initialState) {}
  bool IsSignaledLocked() const override { return signaled_; }
  void AcquireLocked() override {
    if (!manual_) signaled_ = false;
  }
  void SetLocked(bool on) {
    signaled_ = on;
    if (on) NotifyWaitersLocked();
  }
  // Sets the signal without notifying; the caller must wake the waiter itself after releasing
  // CoreLock.
  void SetQuietlyLocked() { signaled_ = true; }

 private:
  const bool manual_;
  bool signaled_;
};

// Any handle that is not an Event, including other Waitables, fails with ERROR_INVALID_HANDLE.
// Resetting never notifies, since no wait can end on a cleared event.
BOOL SetEventState(HANDLE h, bool on) {
  auto event = LookupHandleAs<Event>(h);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // A lone waiter is woken once the lock is free, so that it does not wake only to
  // wait for the lock; the receive path sets events at a high rate.
  std::shared_ptr<ThreadState> waiter;
  {
    std::lock_guard lock(CoreLock());
    if (on && event->waiters.size() == 1) {
      // shared_from_this keeps the waiter's record alive after the lock is dropped, even if that
      // thread ends in between.
      waiter = event->waiters.front()->shared_from_this();
      event->SetQuietlyLocked();
    } else {
      event->SetLocked(on);
    }
  }
  if (waiter) waiter->cv.notify_one();
  return TRUE;
}

}  // namespace

// A count of zero is allowed only when serving sends, where the wait can still end on a served
// send, a posted message or the time-out.
DWORD WaitCore(DWORD count, const HANDLE* handles, bool waitAll, DWORD milliseconds,
               bool serveSends, bool wakeOnInput) {
  if (count > MAXIMUM_WAIT_OBJECTS || (count > 0 && !handles) || (count == 0 && !serveSends)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<Waitable>> objects;
  objects.reserve(count);
  // All handles are resolved before the lock is taken, so a bad handle fails without entering any
  // waiter list.
  for (DWORD i = 0; i < count; ++i) {
    auto object = LookupHandleAs<Waitable>(handles[i]);
    if (!object) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    objects.push_back(std::move(object));
  }

  // Time-outs run on the real monotonic clock, never on the test clock: a test
  // that stops or jumps its clock cannot make a wait hang or end early.
  using Clock = std::chrono::steady_clock;
  const bool timed = milliseconds != INFINITE;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);

  auto self = CurrentThread();
  std::unique_lock lock(CoreLock());
  // Registering under the same lock as the checks below means a setter that runs while this thread
  // sleeps always finds it in the list.
  for (auto& o : objects) o->waiters.push_back(self.get());
  // Runs with the lock held, also when a served send's procedure throws.
  struct Unregister {
    std::vector<std::shared_ptr<Waitable>>& objects;
    ThreadState* self;
    ~Unregister() {
      for (auto& o : objects) {
        auto& w = o->waiters;
        auto it = std::find(w.begin(), w.end(), self);
        if (it != w.end()) w.erase(it);
      }
    }
  } unregister{objects, self.get()};

  DWORD result = WAIT_TIMEOUT;
  bool served = false;
  for (;;) {
    // All or nothing: with two auto-reset events of which only one is signaled, neither is
    // acquired and neither is cleared.
    if (waitAll && count > 0) {
      if (std::all_of(objects.begin(), objects.end(),
                      [](const auto& o) { return o->IsSignaledLocked(); })) {
        for (auto& o : objects) o->AcquireLocked();
        result = WAIT_OBJECT_0;
        break;
      }
    } else {
      // The lowest signaled index wins: with handles 0 and 2 both signaled the result is
      // WAIT_OBJECT_0 and only the first is acquired.
      auto it = std::find_if(objects.begin(), objects.end(),
                             [](const auto& o) { return o->IsSignaledLocked(); });
      if (it != objects.end()) {
        (*it)->AcquireLocked();
        result = WAIT_OBJECT_0 + static_cast<DWORD>(it - objects.begin());
        break;
      }
    }
    // Serving drops the lock while the procedure runs, so the loop starts over and checks the
    // objects again before anything else.
    if (serveSends && ServeOneSendLocked(lock, *self)) {
      served = true;
      continue;
    }
    // served stays true once set, so a wait that has served a send ends at the first pass that
    // finds no object signaled.
    if (wakeOnInput && (served || !self->posted.empty())) {
      result = WAIT_OBJECT_0 + count;
      break;
    }
    // The deadline is tested after the objects, so an object signaled at the deadline still wins
    // and a time-out of 0 polls once.
    if (timed && Clock::now() >= deadline) {
      result = WAIT_TIMEOUT;
      break;
    }
    // These flags tell posters and senders that this thread is asleep in such a wait; they are
    // cleared on every wake-up, spurious ones included, which simply go round the loop again.
    self->wantsPosts = wakeOnInput;
    self->servesSends = serveSends;
    if (timed)
      self->cv.wait_until(lock, deadline);
    else
      self->cv.wait(lock);
    self->wantsPosts = false;
    self->servesSends = false;
  }

  return result;
}

}  // namespace platform::detail

HANDLE CreateEvent(void*, BOOL manualReset, BOOL initialState, const char*) {
  return platform::RegisterHandle(
      std::make_shared<platform::detail::Event>(manualReset != FALSE, initialState != FALSE));
}

BOOL SetEvent(HANDLE h) { return platform::detail::SetEventState(h, true); }

BOOL ResetEvent(HANDLE h) { return platform::detail::SetEventState(h, false); }

DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds) {
  return platform::detail::WaitCore(1, &h, FALSE, milliseconds, false, false);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                             DWORD milliseconds) {
  if (count == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  return platform::detail::WaitCore(count, handles, waitAll != FALSE, milliseconds, false, false);
}

// The mutex is recursive, so a thread may enter a section it already holds; it must leave as many
// times as it entered.
void InitializeCriticalSection(CRITICAL_SECTION* cs) { cs->mutex = new std::recursive_mutex; }

void DeleteCriticalSection(CRITICAL_SECTION* cs) {
  delete cs->mutex;
  cs->mutex = nullptr;
}

void EnterCriticalSection(CRITICAL_SECTION* cs) { cs->mutex->lock(); }

BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs) { return cs->mutex->try_lock() ? TRUE : FALSE; }

void LeaveCriticalSection(CRITICAL_SECTION* cs) { cs->mutex->unlock(); }

// The add and sub builtins return the new value, as the platform calls do; the exchange returns
// the old one.
LONG InterlockedIncrement(volatile LONG* value) {
  return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}

LONG InterlockedDecrement(volatile LONG* value) {
  return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST);
}

LONG InterlockedExchange(volatile LONG* target, LONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

BOOL SwitchToThread() {
  sched_yield();
  return TRUE;
}
