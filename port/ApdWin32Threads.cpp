// The read, write and status threads.
#include "port/ApdWin32Threads.h"

#include <cstring>
#include <new>

#include "platform/win32/LastError.h"
#include "platform/win32/PlatformFamily.h"
#include "platform/win32/Sync.h"

namespace {

constexpr DWORD BlockSize = 256;
// A read left pending has no event of its own: it is looked at this often.
constexpr DWORD ReadWakeSliceMs = 50;
// While bytes keep coming the reader looks again after 1 ms instead of waiting for the
// status thread's wake-up, which lags behind a busy line; after 20 empty looks it
// waits for that wake-up alone, so an idle port does not wake it.
constexpr DWORD StreamingSliceMs = 1;
constexpr int StreamingLooks = 20;
constexpr int DeviceReadError = -161;
constexpr int DeviceWriteError = -160;
constexpr int NoMemory = -13868;
constexpr int FlushRequested = -1;
// Every requested event but EV_RXCHAR.
constexpr DWORD StatusEvents = 0x21F8;
constexpr WORD LineStatusRegister = 5;
constexpr BYTE TransmitterEmpty = 0x40;

TDataBuffer* NewBlock() {
  try {
    return new TDataBuffer(BlockSize);
  } catch (...) {
    return nullptr;
  }
}

void AbortRead(HANDLE h) { ::PurgeComm(h, PURGE_RXABORT); }
void AbortWrite(HANDLE h) { ::PurgeComm(h, PURGE_TXABORT); }
void EndWait(HANDLE h) { ::SetCommMask(h, 0); }

}  // namespace

TOverlappedIO::TOverlappedIO(bool withEvent) {
  if (withEvent) Ov.hEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
}

TOverlappedIO::~TOverlappedIO() {
  if (Ov.hEvent > 0) CloseHandle(Ov.hEvent);
}

// ---- The common base ----

TApdWin32Thread::TApdWin32Thread(TApdWin32Dispatcher* Disp) : TApdDispatcherThread(Disp), win32_(Disp) {}

int TApdWin32Thread::WaitForOverlapped(OVERLAPPED* Overlapped) {
  const HANDLE events[2] = {Overlapped->hEvent, StopEvent()};
  for (;;) {
    const DWORD w = WaitForMultipleObjects(2, events, FALSE, INFINITE);
    if (w == WAIT_OBJECT_0 + 1) {
      if (Stopped()) return 0;
      continue;
    }
    if (w != WAIT_OBJECT_0) return DeviceReadError;
    DWORD count = 0;
    if (!GetOverlappedResult(ComHandle(), Overlapped, &count, TRUE)) return DeviceReadError;
    ResetEvent(Overlapped->hEvent);
    return static_cast<int>(count);
  }
}

void TApdWin32Thread::Fail(int Code) {
  // A call that fails once a stop is under way failed because of the stop (a cleared
  // event mask, a closed device): only the first error is the thread's result.
  if (Code < 0 && !Stopped()) ReturnValue = Code;
  RequestStop();
}

bool TApdWin32Thread::Pending(TOverlappedIO& Io) {
  DWORD count = 0;
  if (GetOverlappedResult(ComHandle(), &Io.Ov, &count, FALSE)) return false;
  return GetLastError() == ERROR_IO_INCOMPLETE;
}

void TApdWin32Thread::SettleAndFree(std::unique_ptr<TOverlappedIO>& Io, void (*Cancel)(HANDLE)) {
  if (!Io) return;
  if (Pending(*Io)) {
    Cancel(ComHandle());
    // The device would still write into the record or read from its block.
    if (Pending(*Io)) {
      win32_->KeepUntilClosed(std::move(Io));
      return;
    }
  }
  Io.reset();
}

// ---- Read thread ----

int TReadThread::ReadOverlapped(BYTE* Data, DWORD Size, TOverlappedIO& Io) {
  DWORD count = 0;
  if (ReadFile(ComHandle(), Data, Size, &count, &Io.Ov)) return static_cast<int>(count);
  if (GetLastError() != ERROR_IO_PENDING) return DeviceReadError;
  // A read left pending after all has no event to wait on: its end is looked for
  // whenever characters arrive, and at least every slice.
  for (;;) {
    if (GetOverlappedResult(ComHandle(), &Io.Ov, &count, FALSE)) return static_cast<int>(count);
    const DWORD error = GetLastError();
    // An input purge aborted the read: nothing was read.
    if (error == ERROR_OPERATION_ABORTED) return 0;
    if (error != ERROR_IO_INCOMPLETE) return DeviceReadError;
    // Still pending: the thread's end settles it.
    if (Stopped()) return 0;
    const HANDLE events[2] = {ReadWakeEvent(), StopEvent()};
    WaitForMultipleObjects(2, events, FALSE, ReadWakeSliceMs);
  }
}

void TReadThread::Execute() {
  ThreadStarted();
  auto io = std::make_unique<TOverlappedIO>(false);
  // A read returns at once with whatever the driver holds.
  COMMTIMEOUTS timeouts{0xFFFFFFFFu, 0, 0, 0, 0};
  SetCommTimeouts(ComHandle(), &timeouts);
  ReturnValue = 0;
  int emptyLooks = StreamingLooks;
  // The device is looked at before the first wait: bytes already in the driver at the
  // open were announced to nobody and bring no wake-up. After that every wake-up (a
  // latched event, so none is lost while reading) leads to reads until nothing is left.
  bool look = true;
  const HANDLE events[2] = {ReadWakeEvent(), StopEvent()};
  while (!Stopped()) {
    if (!look) {
      const DWORD w =
          WaitForMultipleObjects(2, events, FALSE, emptyLooks < StreamingLooks ? StreamingSliceMs : INFINITE);
      if (w == WAIT_OBJECT_0 + 1) continue;
      if (w != WAIT_OBJECT_0 && w != WAIT_TIMEOUT) {
        Fail(DeviceReadError);
        continue;
      }
    }
    look = false;
    // The block at hand lives in the record, so a read left pending keeps it alive.
    if (!io->Buffer) io->Buffer.reset(NewBlock());
    if (!io->Buffer) {
      Fail(NoMemory);
      continue;
    }
    auto* block = static_cast<TDataBuffer*>(io->Buffer.get());
    int n = ReadOverlapped(block->Data.get(), BlockSize, *io);
    emptyLooks = n > 0 ? 0 : (emptyLooks < StreamingLooks ? emptyLooks + 1 : StreamingLooks);
    while (n > 0) {
      block->Used = n;
      InputQueue()->Push(io->Buffer.release());
      io->Buffer.reset(NewBlock());
      if (!io->Buffer) {
        Fail(NoMemory);
        break;
      }
      block = static_cast<TDataBuffer*>(io->Buffer.get());
      n = ReadOverlapped(block->Data.get(), BlockSize, *io);
    }
    if (n < 0) {
      // Invalid handle: the device was closed under the read.
      Fail(GetLastError() == ERROR_INVALID_HANDLE ? 0 : DeviceReadError);
    }
  }
  SettleAndFree(io, AbortRead);
  ThreadGone();
}

// ---- Status thread ----

int TStatusThread::WaitEvent(TOverlappedIO& Io) {
  Io.Mask = 0;
  if (WaitCommEvent(ComHandle(), &Io.Mask, &Io.Ov)) return 0;
  DWORD error = GetLastError();
  if (error == ERROR_INVALID_PARAMETER && (EventMask & EV_RINGTE)) {
    // A driver that does not know the ring's trailing edge.
    EventMask &= ~EV_RINGTE;
    SetMask();
    Io.Mask = 0;
    if (WaitCommEvent(ComHandle(), &Io.Mask, &Io.Ov)) return 0;
    error = GetLastError();
  }
  if (error == ERROR_IO_PENDING) {
    const int r = TApdWin32Thread::WaitForOverlapped(&Io.Ov);
    return r < 0 ? r : 0;
  }
  SetLastError(error);
  return DeviceReadError;
}

void TStatusThread::SetMask() {
  SetCommMask(ComHandle(), EventMask);
  // A new mask forgets the arrivals before it: bytes that came meanwhile bring no
  // EV_RXCHAR, so the reader looks at the device once now.
  SetEvent(ReadWakeEvent());
}

void TStatusThread::Execute() {
  // The mask before the report: the open returns with events collected, so a line
  // error or change right after it is not lost.
  auto io = std::make_unique<TOverlappedIO>();
  EventMask = platform::IsNtFamily() ? 0x1F9 : 0x21F9;
  SetMask();
  ThreadStarted();
  ReturnValue = 0;
  while (!Stopped()) {
    const int r = WaitEvent(*io);
    if (r < 0) {
      Fail(GetLastError() == ERROR_INVALID_HANDLE ? 0 : r);
      continue;
    }
    // A wait left because of the stop may still be pending: its mask is not ours yet.
    if (Stopped()) break;
    const DWORD mask = io->Mask;
    if (mask & EV_RXCHAR) SetEvent(ReadWakeEvent());
    if (mask & StatusEvents) {
      auto* status = new (std::nothrow) TStatusBuffer;
      if (status == nullptr) {
        Fail(NoMemory);
        continue;
      }
      status->Status = mask;
      InputQueue()->Push(status);
    }
  }
  SettleAndFree(io, EndWait);
  ThreadGone();
}

// ---- Write thread ----

int TWriteThread::WaitForOverlapped(OVERLAPPED* Overlapped) {
  const HANDLE events[3] = {Overlapped->hEvent, win32_->OutFlushEvent, StopEvent()};
  for (;;) {
    const DWORD w = WaitForMultipleObjects(3, events, FALSE, INFINITE);
    if (w == WAIT_OBJECT_0 + 2) {
      if (Stopped()) return DeviceWriteError;
      continue;
    }
    if (w == WAIT_OBJECT_0 + 1) return FlushRequested;
    if (w != WAIT_OBJECT_0) return DeviceWriteError;
    DWORD count = 0;
    if (!GetOverlappedResult(ComHandle(), Overlapped, &count, TRUE)) return DeviceWriteError;
    ResetEvent(Overlapped->hEvent);
    return static_cast<int>(count);
  }
}

int TWriteThread::TakeOutput(DWORD& Len) {
  TApdWin32Dispatcher* d = win32_;
  // Whether anything waits, how much, and the copy under one hold: a flush between a
  // look and the copy would leave equal indexes that read as a full ring.
  TSectionLock lock(d->OutSection);
  Len = 0;
  if (!d->OutRing || (!d->OutRingFull && d->OutHead == d->OutTail)) return 0;
  Len = d->OutHead > d->OutTail ? d->OutHead - d->OutTail : d->OutSize - d->OutTail + d->OutHead;
  // Copied out, so the ring takes new output while the block is written.
  io_->Block.reset(new (std::nothrow) BYTE[Len]);
  if (!io_->Block) return NoMemory;
  if (d->OutHead > d->OutTail) {
    std::memcpy(io_->Block.get(), d->OutRing.get() + d->OutTail, Len);
  } else {
    const DWORD first = d->OutSize - d->OutTail;
    std::memcpy(io_->Block.get(), d->OutRing.get() + d->OutTail, first);
    std::memcpy(io_->Block.get() + first, d->OutRing.get(), d->OutHead);
  }
  d->OutHead = 0;
  d->OutTail = 0;
  d->OutRingFull = false;
  return 0;
}

void TWriteThread::DrainRS485() {
  // The last character must have left the UART before RTS drops.
  BYTE status = 0;
  while (!Stopped()) {
    if (!platform::ReadHardwarePort(static_cast<WORD>(win32_->UartBase + LineStatusRegister), &status)) break;
    if (status & TransmitterEmpty) break;
  }
  win32_->SetRTS(0);
}

int TWriteThread::WriteAll() {
  TApdWin32Dispatcher* d = win32_;
  for (;;) {
    DWORD len = 0;
    if (const int r = TakeOutput(len); r != 0) return r;
    if (len == 0) return 0;

    DWORD sent = 0;
    while (sent < len) {
      DWORD count = 0;
      if (WriteFile(ComHandle(), io_->Block.get() + sent, len - sent, &count, &io_->Ov)) {
        sent += count;
        continue;
      }
      if (GetLastError() != ERROR_IO_PENDING) {
        io_->Block.reset();
        return DeviceWriteError;
      }
      // The ring was emptied meanwhile: output triggers may hold.
      d->WakeDispatcher();
      const int r = WaitForOverlapped(&io_->Ov);
      if (r >= 0) {
        sent += static_cast<DWORD>(r);
        continue;
      }
      const DWORD error = GetLastError();
      // The rest of the block is dropped; a write still in flight is ended first.
      SettleAndFree(io_, AbortWrite);
      io_ = std::make_unique<TOverlappedIO>();
      if (r == FlushRequested) {
        SetEvent(ReadyEvent());
        d->WakeDispatcher();
        return 0;
      }
      // A purge aborted the write, or the thread is stopping: neither is a failure.
      if (error == ERROR_OPERATION_ABORTED || Stopped()) return 0;
      SetLastError(error);
      return DeviceWriteError;
    }
    io_->Block.reset();
    // Output triggers look at the ring and at what was sent.
    d->WakeDispatcher();
    if (d->RS485Active && !platform::IsNtFamily()) DrainRS485();
  }
}

void TWriteThread::Execute() {
  ThreadStarted();
  io_ = std::make_unique<TOverlappedIO>();
  ReturnValue = 0;
  const HANDLE events[3] = {win32_->OutputEvent, win32_->OutFlushEvent, StopEvent()};
  while (!Stopped()) {
    const DWORD w = WaitForMultipleObjects(3, events, FALSE, INFINITE);
    if (w == WAIT_OBJECT_0 + 2) continue;
    if (w == WAIT_OBJECT_0) {
      if (StopRequested()) continue;
      const int r = WriteAll();
      if (r != 0) Fail(r == NoMemory ? NoMemory : GetLastError() == ERROR_INVALID_HANDLE ? 0 : DeviceWriteError);
    } else if (w == WAIT_OBJECT_0 + 1) {
      // A flush while nothing was being written.
      SetEvent(ReadyEvent());
      win32_->WakeDispatcher();
    } else {
      Fail(DeviceWriteError);
    }
  }
  SettleAndFree(io_, AbortWrite);
  ThreadGone();
}
