/*
 * An in-memory pair of serial ports for tests: whatever one end's device writes lands in the other
 * end's receive queue. Both ends share one VirtualPair whose mutex guards all their state;
 * VirtualLine is the CommLine that a CommService drives for an opened end, and VirtualPort is the
 * test's handle to an end, to open it, inject data, line changes and errors, throttle writes or
 * make named calls fail. Each change is made under the mutex, which returns the affected end's
 * wake function, called only after the mutex is released so the service thread can take the mutex
 * itself.
 */
#include "platform/win32/VirtualPort.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <system_error>

#include "platform/win32/Handles.h"
#include "platform/win32/LastError.h"
#include "platform/win32/PlatformFamily.h"
#include "platform/win32/SerialService.h"

namespace platform {

namespace {

// One end of the pair. rx holds the bytes this end's device has yet to read, dtr, rts and ri are
// this end's own outputs, and failures maps a call name to its error and remaining count.
struct EndState {
  std::deque<BYTE> rx;
  bool open = false;
  bool dtr = false;
  bool rts = false;
  bool ri = false;
  DWORD events = 0;  // EV_ bits not yet taken by the open device
  DWORD errors = 0;  // CE_ bits not yet taken
  WORD uartBase = 0;
  bool limited = false;
  size_t budget = 0;
  std::map<std::string, std::pair<DWORD, int>> failures;
  DCB state{};
  std::function<void()> wake;  // the open device's service thread
};

}  // namespace

class VirtualPair {
 public:
  mutable std::mutex mu;
  EndState ends[2];

  // Each helper runs with mu held and returns whom to wake once it is released.
  std::function<void()> SetDtrLocked(int end, bool on) {
    if (ends[end].dtr == on) return nullptr;
    ends[end].dtr = on;
    ends[1 - end].events |= EV_DSR | EV_RLSD;
    return ends[1 - end].wake;
  }

  std::function<void()> SetRtsLocked(int end, bool on) {
    if (ends[end].rts == on) return nullptr;
    ends[end].rts = on;
    ends[1 - end].events |= EV_CTS;
    return ends[1 - end].wake;
  }

  // The ring indicator is an input of this end, so the event stays here: EV_RING when it comes on,
  // EV_RINGTE when it goes off.
  std::function<void()> SetRingLocked(int end, bool on) {
    if (ends[end].ri == on) return nullptr;
    ends[end].ri = on;
    ends[end].events |= on ? EV_RING : EV_RINGTE;
    return ends[end].wake;
  }

  // The wake is returned even when ce is zero; only frame, overrun and parity errors raise EV_ERR.
  std::function<void()> LineErrorsLocked(int end, DWORD ce) {
    ends[end].errors |= ce;
    if (ce & (CE_FRAME | CE_OVERRUN | CE_RXPARITY)) ends[end].events |= EV_ERR;
    if (ce & CE_BREAK) ends[end].events |= EV_BREAK;
    return ends[end].wake;
  }

  // A negative count fails the call on every use, since it is never decremented; a count of 2
  // fails twice and then the entry is erased.
  bool TakeFailure(int end, const std::string& call, DWORD* error) {
    std::lock_guard<std::mutex> lock(mu);
    auto& f = ends[end].failures;
    auto it = f.find(call);
    if (it == f.end() || it->second.second == 0) return false;
    *error = it->second.first;
    if (it->second.second > 0 && --it->second.second == 0) f.erase(it);
    return true;
  }
};

namespace {

void Call(const std::function<void()>& f) {
  if (f) f();
}

class VirtualLine : public CommLine {
 public:
  VirtualLine(std::shared_ptr<VirtualPair> pair, int end) : pair_(std::move(pair)), end_(end) {}
  // Close is idempotent through closed_, so an explicit Close followed by destruction lowers the
  // lines only once.
  ~VirtualLine() override { Close(); }

  void Prepare(DCB* initial) override {
    DCB d{};
    d.DCBlength = sizeof(DCB);
    d.BaudRate = 9600;
    d.Flags = DCB_fBinary | 0x0010 | 0x1000;  // DTR and RTS enabled: the open raised them
    d.ByteSize = 8;
    d.XonLim = 2048;
    d.XoffLim = 512;
    d.XonChar = 17;
    d.XoffChar = 19;
    std::lock_guard<std::mutex> lock(pair_->mu);
    // The stored state is what VirtualPort::State reports until the device applies another one.
    Me().state = d;
    *initial = d;
  }

  // Takes up to len bytes from this end's queue and never fails; an empty queue yields 0.
  long Read(void* buffer, DWORD len, DWORD*) override {
    std::lock_guard<std::mutex> lock(pair_->mu);
    auto& rx = Me().rx;
    const size_t n = std::min<size_t>(len, rx.size());
    std::copy_n(rx.begin(), n, static_cast<BYTE*>(buffer));
    rx.erase(rx.begin(), rx.begin() + static_cast<long>(n));
    return static_cast<long>(n);
  }

  long Write(const void* buffer, DWORD len, DWORD*) override {
    std::function<void()> wake;
    size_t n = len;
    {
      std::lock_guard<std::mutex> lock(pair_->mu);
      EndState& me = Me();
      // With writes limited, only the remaining budget goes through: after AllowWrites(3), a
      // 5-byte write passes 3 bytes and leaves the budget at 0, so later writes return 0 until
      // more is allowed.
      if (me.limited) {
        n = std::min(n, me.budget);
        me.budget -= n;
      }
      const BYTE* p = static_cast<const BYTE*>(buffer);
      Peer().rx.insert(Peer().rx.end(), p, p + n);
      // The peer is woken only when bytes arrived, so a stalled write does not wake it.
      if (n) wake = Peer().wake;
    }
    Call(wake);
    return static_cast<long>(n);
  }

  DWORD InQueue() override {
    std::lock_guard<std::mutex> lock(pair_->mu);
    return static_cast<DWORD>(Me().rx.size());
  }

  // Writes land in the peer's queue at once, so nothing is ever waiting to be sent.
  DWORD OutQueue() override { return 0; }

  void Clear(DWORD flags) override {
    std::lock_guard<std::mutex> lock(pair_->mu);
    // Only received bytes can be discarded; PURGE_TXCLEAR has nothing to clear.
    if (flags & PURGE_RXCLEAR) Me().rx.clear();
  }

  bool ApplyState(const DCB& dcb, DWORD*) override {
    std::function<void()> a, b;
    {
      std::lock_guard<std::mutex> lock(pair_->mu);
      Me().state = dcb;
      // Any nonzero DTR control value counts as DTR raised.
      a = pair_->SetDtrLocked(end_, (dcb.Flags & DCB_fDtrControlMask) != 0);
      const DWORD rts = dcb.Flags & DCB_fRtsControlMask;
      // Toggle raises RTS only while sending, and sending takes no time here.
      b = pair_->SetRtsLocked(end_, rts == 0x1000 || rts == 0x2000);
    }
    Call(a);
    Call(b);
    return true;
  }

  BOOL Escape(DWORD func, DWORD* error) override {
    std::function<void()> wake;
    BOOL r = TRUE;
    {
      std::lock_guard<std::mutex> lock(pair_->mu);
      switch (func) {
        case SETRTS: wake = pair_->SetRtsLocked(end_, true); break;
        case CLRRTS: wake = pair_->SetRtsLocked(end_, false); break;
        case SETDTR: wake = pair_->SetDtrLocked(end_, true); break;
        case CLRDTR: wake = pair_->SetDtrLocked(end_, false); break;
        // A break sent from this end shows up as a break error at the peer.
        case SETBREAK: wake = pair_->LineErrorsLocked(1 - end_, CE_BREAK); break;
        case CLRBREAK:
        case SETXOFF:
        case SETXON: break;
        case kEscapeGetUartBase:
          // The base address is the result itself; a base of 0 makes the call return FALSE with
          // ERROR_INVALID_FUNCTION.
          r = Me().uartBase;
          if (!r) *error = ERROR_INVALID_FUNCTION;
          break;
        default:
          *error = ERROR_INVALID_PARAMETER;
          r = FALSE;
          break;
      }
    }
    Call(wake);
    return r;
  }

  DWORD ModemStatus() override {
    std::lock_guard<std::mutex> lock(pair_->mu);
    DWORD s = 0;
    // The lines are crossed: this end sees the peer's RTS as CTS and the peer's DTR as both DSR
    // and RLSD.
    if (Peer().rts) s |= MS_CTS_ON;
    if (Peer().dtr) s |= MS_DSR_ON | MS_RLSD_ON;
    if (Me().ri) s |= MS_RING_ON;
    return s;
  }

  // Events and errors are ORed into what the caller already holds and then cleared, so each change
  // is reported once.
  void TakeLineChanges(DWORD* events, DWORD* errors) override {
    std::lock_guard<std::mutex> lock(pair_->mu);
    *events |= Me().events;
    *errors |= Me().errors;
    Me().events = 0;
    Me().errors = 0;
  }

  void Close() override {
    if (closed_) return;
    closed_ = true;
    std::function<void()> a, b;
    {
      std::lock_guard<std::mutex> lock(pair_->mu);
      Me().open = false;
      // Clearing wake first means no later change on either end calls into a device that is going
      // away.
      Me().wake = nullptr;
      a = pair_->SetDtrLocked(end_, false);
      b = pair_->SetRtsLocked(end_, false);
    }
    Call(a);
    Call(b);
  }

 private:
  EndState& Me() { return pair_->ends[end_]; }
  EndState& Peer() { return pair_->ends[1 - end_]; }

  std::shared_ptr<VirtualPair> pair_;
  int end_;
  bool closed_ = false;
};

class VirtualPortDevice : public CommService {
 public:
  VirtualPortDevice(std::shared_ptr<VirtualPair> pair, int end, bool overlapped)
      : CommService(std::make_unique<VirtualLine>(pair, end), overlapped), pair_(std::move(pair)), end_(end) {}

 protected:
  // Routes the service's named-call failures to the failures map that VirtualPort::FailCall fills
  // for this end.
  bool FailCall(const char* name, DWORD* error) override { return pair_->TakeFailure(end_, name, error); }

 private:
  std::shared_ptr<VirtualPair> pair_;
  int end_;
};

}  // namespace

VirtualPort::VirtualPort(std::shared_ptr<VirtualPair> pair, int end) : pair_(std::move(pair)), end_(end) {}

std::pair<std::shared_ptr<VirtualPort>, std::shared_ptr<VirtualPort>> VirtualPort::CreatePair() {
  auto pair = std::make_shared<VirtualPair>();
  return {std::make_shared<VirtualPort>(pair, 0), std::make_shared<VirtualPort>(pair, 1)};
}

HANDLE VirtualPort::Open(bool overlapped) {
  DWORD err = 0;
  // A pending CreateFile failure is taken before the open check, so it applies even to an end that
  // is already open.
  if (pair_->TakeFailure(end_, "CreateFile", &err)) {
    SetLastError(err);
    return INVALID_HANDLE_VALUE;
  }
  std::function<void()> a, b;
  {
    std::lock_guard<std::mutex> lock(pair_->mu);
    EndState& me = pair_->ends[end_];
    // Only one device per end may be open at a time.
    if (me.open) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    me.open = true;
    me.events = 0;
    me.errors = 0;
    // Opening raises this end's DTR and RTS, which the peer sees as line events; the wake for this
    // end is not yet set, so nothing here reaches the new device.
    a = pair_->SetDtrLocked(end_, true);
    b = pair_->SetRtsLocked(end_, true);
  }
  Call(a);
  Call(b);
  std::shared_ptr<VirtualPortDevice> device;
  try {
    device = std::make_shared<VirtualPortDevice>(pair_, end_, overlapped);
  } catch (const std::system_error& e) {
    SetLastError(ErrorFromErrno(e.code().value()));  // the line has closed itself again
    return INVALID_HANDLE_VALUE;
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  {
    std::lock_guard<std::mutex> lock(pair_->mu);
    // Set only now that the device exists; changes before this point wake no one at this end.
    pair_->ends[end_].wake = device->WakeFunction();
  }
  return RegisterOpened(device);
}

bool VirtualPort::IsOpen() const {
  std::lock_guard<std::mutex> lock(pair_->mu);
  return pair_->ends[end_].open;
}

// Puts bytes straight into the peer's receive queue, ignoring any write limit, as if this end's
// device had written them.
void VirtualPort::Send(const void* data, size_t len) {
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> lock(pair_->mu);
    const BYTE* p = static_cast<const BYTE*>(data);
    auto& rx = pair_->ends[1 - end_].rx;
    rx.insert(rx.end(), p, p + len);
    wake = pair_->ends[1 - end_].wake;
  }
  Call(wake);
}

// Drains the bytes waiting for this end's device, the ones the peer wrote and this end has not
// read.
std::vector<BYTE> VirtualPort::TakeReceived() {
  std::lock_guard<std::mutex> lock(pair_->mu);
  auto& rx = pair_->ends[end_].rx;
  std::vector<BYTE> out(rx.begin(), rx.end());
  rx.clear();
  return out;
}

size_t VirtualPort::Unread() const {
  std::lock_guard<std::mutex> lock(pair_->mu);
  return pair_->ends[end_].rx.size();
}

void VirtualPort::SetDtr(bool on) {
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> lock(pair_->mu);
    wake = pair_->SetDtrLocked(end_, on);
  }
  Call(wake);
}

void VirtualPort::SetRts(bool on) {
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> lock(pair_->mu);
    wake = pair_->SetRtsLocked(end_, on);
  }
  Call(wake);
}

bool VirtualPort::Dtr() const {
  std::lock_guard<std::mutex> lock(pair_->mu);
  return pair_->ends[end_].dtr;
}

bool VirtualPort::Rts() const {
  std::lock_guard<std::mutex> lock(pair_->mu);
  return pair_->ends[end_].rts;
}

// A complete ring pulse: both EV_RING and EV_RINGTE are recorded before the one wake, which is the
// same function both calls return.
void VirtualPort::Ring() {
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> lock(pair_->mu);
    pair_->SetRingLocked(end_, true);
    wake = pair_->SetRingLocked(end_, false);
  }
  Call(wake);
}

void VirtualPort::SetRingIndicator(bool on) {
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> lock(pair_->mu);
    wake = pair_->SetRingLocked(end_, on);
  }
  Call(wake);
}

void VirtualPort::InjectLineErrors(DWORD ceBits) {
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> lock(pair_->mu);
    wake = pair_->LineErrorsLocked(end_, ceBits);
  }
  Call(wake);
}

void VirtualPort::InjectBreak() { InjectLineErrors(CE_BREAK); }

void VirtualPort::SetUartBase(WORD base) {
  std::lock_guard<std::mutex> lock(pair_->mu);
  pair_->ends[end_].uartBase = base;
}

// A times of 0 removes the entry; otherwise it replaces any earlier one for the same call.
void VirtualPort::FailCall(const std::string& call, DWORD error, int times) {
  std::lock_guard<std::mutex> lock(pair_->mu);
  if (times == 0) {
    pair_->ends[end_].failures.erase(call);
  } else {
    pair_->ends[end_].failures[call] = {error, times};
  }
}

void VirtualPort::ClearFailures() {
  std::lock_guard<std::mutex> lock(pair_->mu);
  pair_->ends[end_].failures.clear();
}

// Limits writes with a budget of 0, so every write takes nothing until AllowWrites.
void VirtualPort::StallWrites() {
  std::lock_guard<std::mutex> lock(pair_->mu);
  pair_->ends[end_].limited = true;
  pair_->ends[end_].budget = 0;
}

void VirtualPort::AllowWrites(size_t bytes) {
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> lock(pair_->mu);
    pair_->ends[end_].limited = true;
    // The budget adds up: two AllowWrites(2) let 4 bytes through; the wake lets the device retry a
    // write that took nothing.
    pair_->ends[end_].budget += bytes;
    wake = pair_->ends[end_].wake;
  }
  Call(wake);
}

void VirtualPort::ReleaseWrites() {
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> lock(pair_->mu);
    // Unlimits writes but keeps any budget left, which a later AllowWrites adds to.
    pair_->ends[end_].limited = false;
    wake = pair_->ends[end_].wake;
  }
  Call(wake);
}

DCB VirtualPort::State() const {
  std::lock_guard<std::mutex> lock(pair_->mu);
  return pair_->ends[end_].state;
}

}  // namespace platform
