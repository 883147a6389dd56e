#pragma once
// The read, write and status threads of an open port: they talk to the device with
// overlapped I/O and hand everything to the dispatcher thread through the input queue.
#include <memory>

#include "platform/win32/Comm.h"
#include "port/ApdDispatcherThread.h"
#include "port/ApdWin32Dispatcher.h"

// One overlapped operation's record and everything the device may still write into or
// read from while it is pending: the comm-event mask of a wait, the block being read
// into, the block being written.
struct TOverlappedIO {
  // With its own manual-reset event, unless told otherwise.
  explicit TOverlappedIO(bool withEvent = true);
  ~TOverlappedIO();  // closes the event
  TOverlappedIO(const TOverlappedIO&) = delete;
  TOverlappedIO& operator=(const TOverlappedIO&) = delete;
  OVERLAPPED Ov{};
  DWORD Mask = 0;
  std::unique_ptr<TIOBuffer> Buffer;
  std::unique_ptr<BYTE[]> Block;
};

class TApdWin32Thread : public TApdDispatcherThread {
 public:
  explicit TApdWin32Thread(TApdWin32Dispatcher* Disp);

  // Waits for the operation until it ends or a stop is asked for: the count
  // transferred, 0 when left because of a stop, -161 on failure.
  virtual int WaitForOverlapped(OVERLAPPED* Overlapped);

 protected:
  HANDLE ComHandle() const { return win32_->ComHandle; }
  HANDLE ReadyEvent() const { return win32_->ReadyEvent; }
  TIOQueue* InputQueue() const { return win32_->InputQueue.get(); }
  HANDLE ReadWakeEvent() const { return win32_->ReadWakeEvent; }
  bool StopRequested() const { return win32_->StopRequested; }
  HANDLE StopEvent() const { return win32_->StopEvent; }
  void RequestStop() { win32_->RequestStop(); }
  bool Stopped() const { return Terminated() || StopRequested(); }
  void ThreadStarted() { win32_->ThreadStarted(); }
  void ThreadGone() { win32_->ThreadGone(this); }
  // Ends the thread's loop; a negative Code becomes its result unless a stop was
  // already asked for. 0 ends it silently.
  void Fail(int Code);

  // Before the worker leaves: an operation of Io still pending is cancelled with
  // Cancel and waited for; one that cannot be ended is kept by the dispatcher until
  // the device closes. Io is gone afterwards either way.
  void SettleAndFree(std::unique_ptr<TOverlappedIO>& Io, void (*Cancel)(HANDLE ComHandle));
  // The operation of Io is still pending.
  bool Pending(TOverlappedIO& Io);

  TApdWin32Dispatcher* win32_;
};

// Takes received bytes in blocks of 256 and queues them.
class TReadThread : public TApdWin32Thread {
 public:
  using TApdWin32Thread::TApdWin32Thread;

 protected:
  void Execute() override;

 private:
  // The count read, 0 for none (or an aborted read), -161 on failure. The reads go
  // without a completion event: with the time-outs the thread sets they end at once,
  // and the event's reset and set were the dearest part of reading a block.
  int ReadOverlapped(BYTE* Data, DWORD Size, TOverlappedIO& Io);
};

// Drains the output ring to the device and answers flush requests.
class TWriteThread : public TApdWin32Thread {
 public:
  using TApdWin32Thread::TApdWin32Thread;
  // Also ends on a flush request: the count, -1 for a flush, -160 on failure or stop.
  int WaitForOverlapped(OVERLAPPED* Overlapped) override;

 protected:
  void Execute() override;

 private:
  // Writes what the ring holds, block by block: 0, or -160 on a failed write.
  int WriteAll();
  // Moves what the ring holds into the block at hand and empties the ring; Len 0 when
  // nothing waits. 0, or -13868 when no block could be had.
  int TakeOutput(DWORD& Len);
  void DrainRS485();
  std::unique_ptr<TOverlappedIO> io_;
};

// Waits for the device's comm events, queues them and wakes the reader.
class TStatusThread : public TApdWin32Thread {
 public:
  using TApdWin32Thread::TApdWin32Thread;
  // The comm event mask set on the device.
  DWORD EventMask = 0;

 protected:
  void Execute() override;

 private:
  // 0 (the mask in Io, empty after a stop), or -161.
  int WaitEvent(TOverlappedIO& Io);
  // Sets EventMask on the device and sends the reader to look.
  void SetMask();
};
