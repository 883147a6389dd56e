#pragma once
// An in-memory null-modem pair behind the platform's serial calls. What one end writes
// the other reads; DTR of one end is DSR and DCD of the other, RTS is CTS. A test drives
// an end directly through the controls below (with or without the end open), and
// reaches an end as a COM number through RegisterVirtualComPort (ComMap.h).
//
// Opening an end raises its DTR and RTS and closing it lowers them, as a terminal
// device does on Linux. Bytes sent to an end wait there until it reads them.
#include <memory>
#include <string>
#include <utility>
#include <vector>
#include "platform/win32/Comm.h"

namespace platform {

class VirtualPair;

class VirtualPort {
 public:
  static std::pair<std::shared_ptr<VirtualPort>, std::shared_ptr<VirtualPort>> CreatePair();

  // Opens this end as a device handle, as CreateFile does for a COM number mapped to
  // it; INVALID_HANDLE_VALUE with error 5 while it is open already.
  HANDLE Open(bool overlapped = true);
  bool IsOpen() const;

  // Data, as if this end's own program sent and received it.
  void Send(const void* data, size_t len);
  void Send(const std::string& text) { Send(text.data(), text.size()); }
  std::vector<BYTE> TakeReceived();  // what arrived at this end and was not read yet
  size_t Unread() const;

  // This end's outputs.
  void SetDtr(bool on);
  void SetRts(bool on);
  bool Dtr() const;
  bool Rts() const;
  // This end's inputs: a ring (the indicator rises and falls), the ring indicator
  // held, line errors (CE_ bits) and a received break.
  void Ring();
  void SetRingIndicator(bool on);
  void InjectLineErrors(DWORD ceBits);
  void InjectBreak();
  // What EscapeCommFunction(kEscapeGetUartBase) answers; 0 for none.
  void SetUartBase(WORD base);

  // Makes the named call of this end ("ReadFile", "WaitCommEvent", "CreateFile", ...)
  // fail with the error, the next `times` times; a negative count until cleared.
  void FailCall(const std::string& call, DWORD error, int times = 1);
  void ClearFailures();

  // Writes of this end stay pending: StallWrites stops them, AllowWrites lets the next
  // `bytes` through and stalls again, ReleaseWrites lifts the limit.
  void StallWrites();
  void AllowWrites(size_t bytes);
  void ReleaseWrites();

  // The device control block last written to this end while open.
  DCB State() const;

  VirtualPort(std::shared_ptr<VirtualPair> pair, int end);

 private:
  std::shared_ptr<VirtualPair> pair_;
  int end_;
};

}  // namespace platform
