// The worker thread base, the dispatcher thread and the worker error box.
#include "port/ApdDispatcherThread.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <exception>

#include "platform/vcl/Dialogs.h"
#include "platform/win32/Messages.h"
#include "platform/win32/Sync.h"

namespace {

// The program file's name, as the error box names the module.
String ProgramFileName() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return "program";
  path[n] = '\0';
  const String full(path);
  const size_t slash = full.rfind('/');
  return slash == String::npos ? full : full.substr(slash + 1);
}

}  // namespace

TApdDispatcherThread::TApdDispatcherThread(TApdBaseDispatcher* Disp) : TThread(false), Dispatcher(Disp) {
  FreeOnTerminate = true;
}

void TApdDispatcherThread::SynchronizeHandler(DWORD Msg, DWORD TriggerHandle, TTriggerEvent Handler,
                                              LONG lParam) {
  SyncMsg = Msg;
  SyncTrigger = TriggerHandle;
  SyncHandler = Handler;
  SyncParam = lParam;
  platform::vcl::RunOnMainThread([this] {
    if (SyncHandler) SyncHandler(SyncMsg, SyncTrigger, SyncParam);
  });
}

void SynchronizeOnDispatcher(TThread*, TThreadMethod Method) {
  platform::vcl::RunOnMainThread([&Method] {
    if (Method) Method();
  });
}

String WorkerExceptionText(const String& ClassName, const String& Message, const void* Where) {
  const bool period = !Message.empty() && Message.back() == '.';
  return Format("Exception %s in module %s at %p.\r\n%s%s\r\n", ClassName.c_str(),
                ProgramFileName().c_str(), Where, Message.c_str(), period ? "" : ".");
}

void PostWorkerFailed(const std::vector<HWND>& Windows, DWORD DispatcherHandle) {
  const LPARAM which = static_cast<LPARAM>(DispatcherHandle << 16);
  for (HWND w : Windows) PostMessage(w, WorkerFailedMessage, 0, which);
}

void ShowWorkerException(const String& ClassName, const String& Message, const void* Where) {
  ShowWorkerExceptionBox(WorkerErrorTitle, WorkerExceptionText(ClassName, Message, Where));
}

namespace {

constexpr DWORD StuckSliceMs = 50;

// What a pass can move: the queue's blocks and the dispatch ring's ends.
struct PassState {
  int queued;
  DWORD head, tail;
  bool full;
  bool operator==(const PassState&) const = default;
};

PassState StateOf(TApdBaseDispatcher* d) {
  TSectionLock lock(d->InSection);
  return {d->InputQueue->Count(), d->RingHead, d->RingTail, d->RingFull};
}

}  // namespace

void TDispThread::Execute() {
  TApdBaseDispatcher* d = Dispatcher;
  d->ThreadStarted();
  String failedClass, failedMessage;
  bool failed = false;
  try {
    // A pass that moved nothing although input waits (a full ring nobody reads) is
    // not run again at once: the next one waits until the ring is read, new input
    // comes, a trigger is armed or a slice has passed. Without input the wait lasts until the first armed
    // timer is due, or until a stop.
    bool stuck = false;
    for (;;) {
      if (stuck || d->InputQueue->Count() == 0) {
        const HANDLE events[2] = {d->InputQueue->DataEvent, d->StopEvent};
        // Stuck is not idle: input waits, and it is looked at again after a slice.
        const DWORD wait = stuck ? std::min<DWORD>(d->DispatcherWaitTime(), StuckSliceMs) : d->DispatcherWaitTime();
        const DWORD w = WaitForMultipleObjects(d->StopEvent > 0 ? 2 : 1, events, FALSE, wait);
        // A wait that ran out asks for a pass only when one came due by the platform's
        // clock: with a test clock the waits are slices, and that clock may stand still.
        if (w == WAIT_TIMEOUT && !stuck && !d->StopRequested && !d->PassDue()) continue;
      }
      if (d->StopRequested) break;
      d->BeginPass();
      const PassState before = StateOf(d);
      d->ProcessInput();
      d->ProcessTimers();
      if (d->StopRequested || d->ClosePending) break;
      stuck = before.queued > 0 && StateOf(d) == before;
    }
  } catch (const Exception& e) {
    failed = true;
    failedClass = e.ClassName();
    failedMessage = e.Message;
  } catch (const std::exception& e) {
    failed = true;
    failedClass = "Exception";
    failedMessage = e.what();
  } catch (...) {
    failed = true;
    failedClass = "Exception";
    failedMessage = "Unknown exception";
  }
  // An escaped exception is a worker error: the siblings stop too, rather than fill the
  // input queue with nobody taking it, and the one box below reports it.
  if (failed) d->RequestStop();
  d->DoneOnDispatcherExit = d->ClosePending || d->StopRequested;
  // The windows to tell after the box, taken while the dispatcher is surely there.
  std::vector<HWND> windows;
  const DWORD handle = static_cast<DWORD>(d->DispatcherHandle);
  if (failed) windows = d->TriggerWindows();
  d->ThreadGone(this);
  // The dispatcher may be gone from here on: the box needs only the copied text, and
  // the port finds out from the handle whether the message still concerns it.
  if (failed) {
    ShowWorkerException(failedClass, failedMessage, __builtin_return_address(0));
    PostWorkerFailed(windows, handle);
  }
}
