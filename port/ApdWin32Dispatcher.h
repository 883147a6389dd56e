#pragma once
// The device layer over the platform's serial calls: the dispatcher a port creates for
// a COM device, and its variant for a device handle opened elsewhere.
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "port/ApdBaseDispatcher.h"

class TApdDispatcherThread;
struct TOverlappedIO;

// The result of every device operation on a dispatcher whose device is not open.
constexpr int ecDeviceNotOpen = -2007;

class TApdWin32Dispatcher : public TApdBaseDispatcher {
 public:
  // Owner: the port, or none for a probe.
  explicit TApdWin32Dispatcher(TApdCustomComPort* Owner);
  ~TApdWin32Dispatcher() override;

  int EscapeComFunction(int Func) override;
  int FlushCom(int Queue) override;
  int GetComError(COMSTAT& Stat) override;
  int ComReadFailed(int Code) override;
  int GetComState(DCB& Dcb) override;
  int ReadCom(BYTE* Buffer, int Len) override;
  int SetComState(DCB& Dcb) override;
  int WriteCom(const BYTE* Buffer, int Len) override;
  bool QueryDevice(DWORD& Value) override;
  bool SetupCom(DWORD InSize, DWORD OutSize) override;
  void DonePort() override;
  void StartDispatcher() override;
  void StopDispatcher() override;
  DWORD OutRingUsed() override;
  DWORD InQueueUsed() override;
  HANDLE OpenCom(const String& Name, DWORD InSize, DWORD OutSize) override;
  int StopThreads() override;
  int Yield() override;

  // Set by the status thread when characters arrive; wakes the read thread. Lives from
  // the constructor to the destructor, across opens and closes.
  HANDLE ReadWakeEvent = INVALID_HANDLE_VALUE;

  // A worker's overlapped operation that could not be ended when the worker left: its
  // record stays here until the device is closed, which completes it.
  void KeepUntilClosed(std::unique_ptr<TOverlappedIO> Io);

 protected:
  // For a device opened elsewhere: ComHandle holds Handle from the start.
  TApdWin32Dispatcher(TApdCustomComPort* Owner, HANDLE Handle);

  // Publishes Thread (constructed, not yet running) in Slot, lets it run and waits at
  // most 3000 ms for it to report that it started.
  void StartWorker(TApdDispatcherThread* Thread, std::atomic<TThread*>& Slot);
  // Serves the calling thread's messages until Done returns true.
  template <class Pred>
  void ServeMessagesUntil(Pred Done);
  // Releases the thread events and both rings once no worker and no stop in progress
  // can still use them; otherwise the stop that ends last does it.
  void ReleaseWhenWorkersGone();
  bool DeviceOpen() const { return ComHandle > 0; }
  // Waits, serving sends, until the writer answered a flush or stops; at most 5 s.
  void WaitForFlushAnswer(HANDLE ReadyEvent);

 private:
  void FreeKeptRecords();
  bool releasePending_ = false;  // under DispSection
  std::mutex keptLock_;
  std::vector<std::unique_ptr<TOverlappedIO>> kept_;
};

// The dispatcher over a device handle that the caller opened; it owns the handle from
// then on and closes it when the port closes.
class TApdTAPI32Dispatcher : public TApdWin32Dispatcher {
 public:
  TApdTAPI32Dispatcher(TApdCustomComPort* Owner, HANDLE Handle);

  HANDLE OpenCom(const String& Name, DWORD InSize, DWORD OutSize) override;
};
