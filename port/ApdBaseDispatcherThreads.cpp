// The dispatcher's bookkeeping of its worker threads: start and end of each worker,
// and how a worker's error reaches the user.
#include "port/ApdBaseDispatcher.h"

#include "platform/win32/Sync.h"
#include "port/AdPort.h"
#include "port/ApdDispatcherThread.h"
#include "port/EAPDException.h"

namespace {

// Clears Slot when it refers to Thread; true when it did.
bool ClearWorker(std::atomic<TThread*>& Slot, TThread* Thread) {
  TThread* expected = Thread;
  return Slot.compare_exchange_strong(expected, nullptr);
}

}  // namespace

void TApdBaseDispatcher::ThreadStarted() {
  ++LiveThreads;
  SetEvent(ReadyEvent);
}

void TApdBaseDispatcher::ThreadGone(TThread* Thread) {
  if (Thread->ReturnValue < 0) {
    try {
      // Under the lock the port takes when it hands this dispatcher over on its way out.
      TSectionLock lock(DispSection);
      CheckResult(Owner, Thread->ReturnValue);
    } catch (const Exception& e) {
      // Shown on this worker; its siblings are already stopping.
      ShowWorkerException(e.ClassName(), e.Message, __builtin_return_address(0));
    }
    PostWorkerFailed(TriggerWindows(), static_cast<DWORD>(DispatcherHandle));
  }

  bool dispatcherThread;
  {
    // Under the lock that the start holds while it publishes the workers.
    TSectionLock lock(DispSection);
    ClearWorker(ReadWorker, Thread);
    ClearWorker(WriteWorker, Thread);
    ClearWorker(StatusWorker, Thread);
    dispatcherThread = ClearWorker(DispatchWorker, Thread);
  }
  if (dispatcherThread && DoneOnDispatcherExit) {
    DonePort();
    DoneOnDispatcherExit = false;
  }

  // The decrement is this worker's last touch of the dispatcher: the destructor waits
  // for the count to reach 0 and may free the object at once.
  int32_t live = LiveThreads.load();
  for (;;) {
    const bool last = live == 1;
    if (last) ThreadsStarted = false;
    if (LiveThreads.compare_exchange_weak(live, live - 1)) break;
    if (last) ThreadsStarted = true;  // the count moved meanwhile: look again
  }
}

std::vector<HWND> TApdBaseDispatcher::TriggerWindows() {
  TSectionLock lock(DispSection);
  std::vector<HWND> windows;
  for (const auto& h : WindowHandlerList)
    if (!h->Deleted) windows.push_back(h->Window);
  return windows;
}

void TApdBaseDispatcher::RequestStop() {
  StopRequested = true;
  if (StopEvent > 0) SetEvent(StopEvent);
}

void TApdBaseDispatcher::WakeDispatcher() {
  if (InputQueue) InputQueue->Wake();
}

void TApdBaseDispatcher::SetThreadBoost(BYTE Boost) {
  if (Boost == ThreadBoost) return;
  ThreadBoost = Boost;
  auto priority = [Boost](int extra) {
    // Beyond the top of the scale stays at the top.
    const int p = int(tpNormal) + int(Boost) + extra;
    return static_cast<TThreadPriority>(p > int(tpTimeCritical) ? int(tpTimeCritical) : p);
  };
  // Under the lock an ending worker takes to clear its reference, so none of them
  // frees itself meanwhile.
  TSectionLock lock(DispSection);
  if (TThread* t = ReadWorker.load()) t->SetPriority(priority(0));
  if (TThread* t = DispatchWorker.load()) t->SetPriority(priority(0));
  if (TThread* t = StatusWorker.load()) t->SetPriority(priority(0));
  if (TThread* t = WriteWorker.load()) t->SetPriority(priority(RS485Active ? 1 : 0));
}
