// The device layer over the platform's serial calls.
#include "port/ApdWin32Dispatcher.h"

#include "platform/win32/Clock.h"
#include "platform/win32/LastError.h"
#include "platform/win32/Messages.h"
#include "platform/win32/Sync.h"
#include "port/ApdWin32Threads.h"

namespace {

// How long a waiting loop of the stop blocks when it has no message to serve.
constexpr DWORD IdleServeMilliseconds = 5;
// How long the start waits for each worker to report, and the stop for the
// dispatcher thread before it waits without a limit.
constexpr DWORD WorkerStartMilliseconds = 3000;
constexpr int32_t DispatcherStopTicks = 36;
// How long a flush waits for the writer's answer, by the platform's clock.
constexpr DWORD FlushAnswerMilliseconds = 5000;
constexpr DWORD FlushTestClockSliceMs = 50;

int NegatedLastErrorOr(int fallback) {
  const DWORD e = GetLastError();
  return e != 0 ? -static_cast<int>(e) : fallback;
}

}  // namespace

TApdWin32Dispatcher::TApdWin32Dispatcher(TApdCustomComPort* Owner) : TApdBaseDispatcher(Owner) {
  ReadWakeEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  StopEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
}

TApdWin32Dispatcher::TApdWin32Dispatcher(TApdCustomComPort* Owner, HANDLE Handle)
    : TApdBaseDispatcher(Owner, Handle) {
  ReadWakeEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  StopEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
}

TApdWin32Dispatcher::~TApdWin32Dispatcher() {
  // Closes the port and waits until no worker runs: only then may the wake event go.
  PrepareDestroy();
  FreeKeptRecords();
  if (ReadWakeEvent > 0) CloseHandle(ReadWakeEvent);
  ReadWakeEvent = INVALID_HANDLE_VALUE;
  if (StopEvent > 0) CloseHandle(StopEvent);
  StopEvent = INVALID_HANDLE_VALUE;
}

void TApdWin32Dispatcher::KeepUntilClosed(std::unique_ptr<TOverlappedIO> Io) {
  std::lock_guard<std::mutex> lock(keptLock_);
  kept_.push_back(std::move(Io));
}

void TApdWin32Dispatcher::FreeKeptRecords() {
  std::vector<std::unique_ptr<TOverlappedIO>> gone;
  {
    std::lock_guard<std::mutex> lock(keptLock_);
    gone.swap(kept_);
  }
}

// ---- Device operations ----

int TApdWin32Dispatcher::EscapeComFunction(int Func) {
  if (!DeviceOpen()) return ecDeviceNotOpen;
  // The line function's own result is not reported.
  ::EscapeCommFunction(ComHandle, static_cast<DWORD>(Func));
  return 0;
}

int TApdWin32Dispatcher::FlushCom(int Queue) {
  if (Queue == 0) {
    if (WriteWorker.load() == nullptr) return 0;
    HANDLE flushEvent, readyEvent;
    {
      TSectionLock lock(OutSection);
      OutRingFull = false;
      OutHead = 0;
      OutTail = 0;
      flushEvent = OutFlushEvent;
      readyEvent = ReadyEvent;
    }
    const BOOL purged = ::PurgeComm(ComHandle, PURGE_TXABORT | PURGE_TXCLEAR);
    SetEvent(flushEvent);
    WaitForFlushAnswer(readyEvent);
    return purged ? 1 : 0;
  }
  const BOOL purged = ::PurgeComm(ComHandle, PURGE_RXABORT | PURGE_RXCLEAR);
  InputQueue->Clear();
  return purged ? 1 : 0;
}

void TApdWin32Dispatcher::WaitForFlushAnswer(HANDLE ReadyEvent) {
  // The writer answers once it has dropped what it was writing. One that stops (on the
  // device's failure, say) never answers: its stop ends the wait as well. Sends to this
  // thread are served meanwhile (a wake mask of 0 lets only the events end the wait).
  const HANDLE events[2] = {ReadyEvent, StopEvent};
  const DWORD start = timeGetTime();
  for (;;) {
    const DWORD waited = timeGetTime() - start;
    if (waited >= FlushAnswerMilliseconds) return;
    // A test clock may stand still or jump: it is looked at again now and then.
    const DWORD slice =
        platform::ClockSetForTesting() ? FlushTestClockSliceMs : FlushAnswerMilliseconds - waited;
    if (MsgWaitForMultipleObjects(2, events, FALSE, slice, 0) != WAIT_TIMEOUT) return;
  }
}

int TApdWin32Dispatcher::GetComError(COMSTAT& Stat) {
  DWORD errors = 0;
  if (!::ClearCommError(ComHandle, &errors, &Stat)) errors = 0;
  // What waits for output is what the ring holds, not what the driver holds.
  Stat.cbOutQue = OutRingUsed();
  return static_cast<int>(errors);
}

int TApdWin32Dispatcher::ComReadFailed(int) { return 0; }

int TApdWin32Dispatcher::GetComState(DCB& Dcb) { return ::GetCommState(ComHandle, &Dcb) ? 0 : -1; }

int TApdWin32Dispatcher::ReadCom(BYTE* Buffer, int Len) { return InputQueue->TakeData(Buffer, Len); }

int TApdWin32Dispatcher::SetComState(DCB& Dcb) {
  if (!DeviceOpen()) return ecDeviceNotOpen;
  if (!::SetCommState(ComHandle, &Dcb)) return NegatedLastErrorOr(-1);
  return 0;
}

int TApdWin32Dispatcher::WriteCom(const BYTE* Buffer, int Len) {
  HANDLE outputEvent;
  {
    TSectionLock lock(OutSection);
    // Nothing would ever send it.
    if (!DeviceOpen() || !OutRing) return ecDeviceNotOpen;
    CopyIntoOutRing(Buffer, static_cast<DWORD>(Len));
    outputEvent = OutputEvent;
  }
  SetEvent(outputEvent);
  return Len;
}

bool TApdWin32Dispatcher::QueryDevice(DWORD& Value) {
  Value = 0;
  return true;
}

bool TApdWin32Dispatcher::SetupCom(DWORD InSize, DWORD OutSize) {
  return ::SetupComm(ComHandle, InSize, OutSize) != 0;
}

DWORD TApdWin32Dispatcher::OutRingUsed() { return OutRingCount(); }

// Only the head block: input moves into the dispatch ring block by block.
DWORD TApdWin32Dispatcher::InQueueUsed() { return InputQueue->HeadDataCount(); }

HANDLE TApdWin32Dispatcher::OpenCom(const String& Name, DWORD, DWORD) {
  const HANDLE h = CreateFile(Name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, 0);
  // The last error tells why: 2 no such device, 5 held by another program.
  if (h == INVALID_HANDLE_VALUE || h == 0) return -1;
  ComHandle = h;
  return h;
}

int TApdWin32Dispatcher::Yield() {
  Sleep(0);
  return 0;
}

// ---- Threads ----

void TApdWin32Dispatcher::StartWorker(TApdDispatcherThread* Thread, std::atomic<TThread*>& Slot) {
  Slot = Thread;
  Thread->AfterConstruction();
  // A worker slow to start is not waited for any longer.
  WaitForSingleObject(ReadyEvent, WorkerStartMilliseconds);
}

void TApdWin32Dispatcher::StartDispatcher() {
  TSectionLock lock(DispSection);
  if (ThreadsStarted) throw Exception("Dispatcher already started.");
  ThreadsStarted = true;
  StopRequested = false;
  ResetEvent(StopEvent);
  // What the last session's workers queued and nobody took is not this session's input.
  InputQueue->Clear();
  ResetEvent(ReadWakeEvent);
  StartWorker(new TReadThread(this), ReadWorker);
  StartWorker(new TDispThread(this), DispatchWorker);
  StartWorker(new TWriteThread(this), WriteWorker);
  StartWorker(new TStatusThread(this), StatusWorker);
}

template <class Pred>
void TApdWin32Dispatcher::ServeMessagesUntil(Pred Done) {
  while (!Done()) {
    // Blocks briefly when there is nothing to serve, also while a quit is pending,
    // which ProcessOneMessage posts again every time.
    const DWORD served = ProcessOneMessage();
    if (served == 0 || LOWORD(served) == WM_QUIT)
      MsgWaitForMultipleObjects(0, nullptr, FALSE, IdleServeMilliseconds, QS_ALLINPUT);
  }
}

int TApdWin32Dispatcher::StopThreads() {
  {
    TSectionLock lock(DispSection);
    if (Stopping) return 0;
    Stopping = true;
  }
  auto finish = [this] {
    TSectionLock lock(DispSection);
    Stopping = false;
    if (releasePending_) ReleaseWhenWorkersGone();
  };
  int result = 0;
  try {
    if (ThreadsStarted) {
      RequestStop();
      if (StatusWorker.load()) {
        // Completes the status thread's pending wait.
        ::SetCommMask(ComHandle, 0);
        ServeMessagesUntil([this] { return StatusWorker.load() == nullptr; });
      }
      if (WriteWorker.load()) {
        SetEvent(OutFlushEvent);
        ServeMessagesUntil([this] { return WriteWorker.load() == nullptr; });
      }
      if (ReadWorker.load()) {
        SetEvent(ReadWakeEvent);
        ServeMessagesUntil([this] { return ReadWorker.load() == nullptr; });
      }
      for (int round = 0; round < 2 && DispatchWorker.load(); ++round) {
        TickTimer timer;
        StartTickTimer(timer, DispatcherStopTicks);
        ServeMessagesUntil([this, &timer] { return DispatchWorker.load() == nullptr || TickTimerExpired(timer); });
      }
      // A handler that does not return keeps it; it frees itself once it ends.
      ServeMessagesUntil([this] { return DispatchWorker.load() == nullptr; });
    }
    if (DeviceOpen()) {
      if (CloseHandle(ComHandle)) {
        ComHandle = INVALID_HANDLE_VALUE;
        // Closing completed every operation the workers left behind.
        FreeKeptRecords();
      } else {
        result = -1;
      }
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
  return result;
}

void TApdWin32Dispatcher::ReleaseWhenWorkersGone() {
  TSectionLock lock(DispSection);
  if (Stopping || ReadWorker.load() || DispatchWorker.load() || WriteWorker.load() || StatusWorker.load()) {
    releasePending_ = true;
    return;
  }
  releasePending_ = false;
  // Every user of the rings and events holds one of these sections.
  TSectionLock inLock(InSection);
  TSectionLock outLock(OutSection);
  ReleaseThreadEvents();
  ReleaseRings();
}

void TApdWin32Dispatcher::StopDispatcher() {
  if (ThreadsStarted) StopThreads();
  ReleaseWhenWorkersGone();
}

void TApdWin32Dispatcher::DonePort() {
  DoneOnDispatcherExit = false;
  if (ThreadsStarted)
    StopDispatcher();
  else
    ReleaseWhenWorkersGone();
}

// ---- Device opened elsewhere ----

TApdTAPI32Dispatcher::TApdTAPI32Dispatcher(TApdCustomComPort* Owner, HANDLE Handle)
    : TApdWin32Dispatcher(Owner, Handle) {}

HANDLE TApdTAPI32Dispatcher::OpenCom(const String&, DWORD, DWORD) {
  if (ComHandle > 0) return ComHandle;
  SetLastError(static_cast<DWORD>(-ecDeviceNotOpen));
  return ecDeviceNotOpen;
}
