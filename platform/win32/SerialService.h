#pragma once
// What every kind of serial device shares: overlapped reads, writes and
// comm-event waits served by one thread per open handle, time-outs, purges, the comm
// event mask and the shadow of the device control block. What differs between a
// termios device and an in-memory port sits below it, in a CommLine.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include "platform/win32/Comm.h"

namespace platform {

// Events that come from the modem lines and the line status, not from data.
constexpr DWORD kLineEventMask = EV_CTS | EV_DSR | EV_RLSD | EV_BREAK | EV_ERR | EV_RING | EV_RINGTE;

// The device below a CommService. Every call but Read runs with the service's lock held,
// so an implementation needs no lock of its own for its own state. Read may run without
// that lock (the receive path must not hold it across the system call), but never
// alongside another Read, a Clear, a Close or after it; it touches nothing the other
// calls change.
class CommLine {
 public:
  virtual ~CommLine() = default;
  // The descriptor the service thread watches for input, output and hang-up; -1 for none
  // (such a line calls CommService::Wake when something changes).
  virtual int PollFd() const { return -1; }
  // Called once before the first operation; fills the device control block as the
  // device stands.
  virtual void Prepare(DCB* initial) = 0;
  // Bytes taken (0: nothing now), or -1 with *error set; ERROR_DEVICE_NOT_CONNECTED
  // means the far end is gone for good.
  virtual long Read(void* buffer, DWORD len, DWORD* error) = 0;
  virtual long Write(const void* buffer, DWORD len, DWORD* error) = 0;
  virtual DWORD InQueue() = 0;
  virtual DWORD OutQueue() = 0;
  // Discards the driver's received (PURGE_RXCLEAR) and unsent (PURGE_TXCLEAR) bytes.
  virtual void Clear(DWORD purgeFlags) = 0;
  // Applies a checked device control block; false with *error set.
  virtual bool ApplyState(const DCB& dcb, DWORD* error) = 0;
  // A line function; the result is what EscapeCommFunction returns, *error its error.
  virtual BOOL Escape(DWORD func, DWORD* error) = 0;
  virtual DWORD ModemStatus() = 0;
  // EV_ bits and CE_ bits that the lines produced since the last call.
  virtual void TakeLineChanges(DWORD* events, DWORD* errors) = 0;
  // Milliseconds between samples while a wait for line events is pending; 0 when the
  // line reports its changes itself through Wake.
  virtual DWORD LineSampleInterval() const { return 0; }
  // Releases the device; no other call follows.
  virtual void Close() = 0;
};

class ServiceState;

// A CommDevice over a CommLine. The service thread blocks in epoll on an eventfd and
// the line's descriptor; with nothing to do it does not wake.
class CommService : public CommDevice {
 public:
  // overlapped: the handle was opened with FILE_FLAG_OVERLAPPED; without it every
  // call with an OVERLAPPED completes before it returns, as on the platform.
  CommService(std::unique_ptr<CommLine> line, bool overlapped);
  ~CommService() override;

  BOOL SetupComm(DWORD inQueue, DWORD outQueue) override;
  BOOL GetCommState(DCB* dcb) override;
  BOOL SetCommState(const DCB* dcb) override;
  BOOL GetCommTimeouts(COMMTIMEOUTS* t) override;
  BOOL SetCommTimeouts(const COMMTIMEOUTS* t) override;
  BOOL SetCommMask(DWORD mask) override;
  BOOL GetCommMask(DWORD* mask) override;
  BOOL WaitCommEvent(DWORD* mask, OVERLAPPED* ov) override;
  BOOL ClearCommError(DWORD* errors, COMSTAT* stat) override;
  BOOL GetCommModemStatus(DWORD* status) override;
  BOOL EscapeCommFunction(DWORD func) override;
  BOOL PurgeComm(DWORD flags) override;
  BOOL ReadFile(void* buffer, DWORD len, DWORD* read, OVERLAPPED* ov) override;
  BOOL WriteFile(const void* buffer, DWORD len, DWORD* written, OVERLAPPED* ov) override;
  BOOL GetOverlappedResult(OVERLAPPED* ov, DWORD* transferred, BOOL wait) override;

  // Marks the device closed, completes every operation in flight with error 6 and
  // ends the service thread. After it returns no caller memory is touched any more.
  void OnClose() override;

  // Makes the service thread look at the line again.
  void Wake();
  // The same, as a function that may outlive this object (it then does nothing).
  std::function<void()> WakeFunction() const;

  // For tests: how often the service thread came back from epoll, and whether it ended.
  uint64_t ServiceWakeupsForTesting() const;
  bool ServiceThreadEndedForTesting() const;

 protected:
  // A subclass makes a named call fail (name as the platform call, e.g. "ReadFile");
  // true with *error set to fail it.
  virtual bool FailCall(const char* name, DWORD* error);

 private:
  bool Refused(const char* name);
  std::shared_ptr<ServiceState> state_;
};

}  // namespace platform
