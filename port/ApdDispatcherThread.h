#pragma once
// The worker threads of an open port: their common base, the dispatcher thread, the
// calls that run a handler on the main thread, and the error box a worker shows.
#include <vector>

#include "platform/vcl/Classes.h"
#include "platform/vcl/SysUtils.h"
#include "platform/win32/WinTypes.h"
#include "port/ApdBaseDispatcher.h"

// A worker thread of one dispatcher. It runs as soon as it is whole and frees itself
// when its body ends; nobody else frees it. The dispatcher starts its workers in two
// steps (construct, publish, then AfterConstruction) so that the worker's reference is
// in place before the body can run and end.
class TApdDispatcherThread : public TThread {
 public:
  explicit TApdDispatcherThread(TApdBaseDispatcher* Disp);

  // Runs Handler(Msg, TriggerHandle, lParam) on the main thread and returns when it
  // has run.
  void SynchronizeHandler(DWORD Msg, DWORD TriggerHandle, TTriggerEvent Handler, LONG lParam);

  TApdBaseDispatcher* Dispatcher;
  DWORD SyncMsg = 0;
  DWORD SyncTrigger = 0;
  LONG SyncParam = 0;
  TTriggerEvent SyncHandler;
};

// The dispatcher thread: waits for input, runs the dispatcher pass and the timers.
class TDispThread : public TApdDispatcherThread {
 public:
  using TApdDispatcherThread::TApdDispatcherThread;

 protected:
  void Execute() override;
};

using TThreadMethod = TMethodPtr<>;

// Runs Method on the main thread on behalf of Thread and returns when it has run.
void SynchronizeOnDispatcher(TThread* Thread, TThreadMethod Method);

// Tells Windows, after the error box, that a worker error lost the device of the
// dispatcher with DispatcherHandle: the port there closes itself.
void PostWorkerFailed(const std::vector<HWND>& Windows, DWORD DispatcherHandle);

// Shows an exception that ended a worker's work in the platform's error box, on the
// calling thread, and returns when the box is closed. Where is the code address
// reported in the text.
void ShowWorkerException(const String& ClassName, const String& Message, const void* Where);

// The text of that box: "Exception <class> in module <program> at <address>." and the
// message, with a closing period when the message has none.
String WorkerExceptionText(const String& ClassName, const String& Message, const void* Where);

constexpr const char* WorkerErrorTitle = "Application Error";
