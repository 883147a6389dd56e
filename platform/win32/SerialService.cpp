#include "platform/win32/SerialService.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/win32/Clock.h"
#include "platform/win32/LastError.h"
#include "platform/win32/PlatformFamily.h"
#include "platform/win32/Sync.h"

namespace platform {

namespace {

constexpr DWORD kMaxDword = 0xFFFFFFFFu;
// OVERLAPPED::Internal while the operation is in flight; otherwise the error it ended with.
constexpr DWORD_PTR kPending = ERROR_IO_PENDING;
constexpr DWORD kValidEventMask = 0x3FFF;
constexpr DWORD kValidPurge = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
// Deadlines are compared by their signed distance, so they stay below half the clock's range.
constexpr uint64_t kLongestTimeout = 0x7FFFFFFF;

bool Reached(DWORD now, DWORD deadline) { return static_cast<int32_t>(now - deadline) >= 0; }

DWORD Remaining(DWORD now, DWORD deadline) {
  const int32_t d = static_cast<int32_t>(deadline - now);
  return d > 0 ? static_cast<DWORD>(d) : 0;
}

DWORD DeadlineAfter(DWORD now, uint64_t ms) {
  return now + static_cast<DWORD>(std::min<uint64_t>(ms, kLongestTimeout));
}

struct Op {
  enum Kind { kRead, kWrite, kWait };
  Kind kind;
  OVERLAPPED* ov = nullptr;
  HANDLE event = 0;
  BYTE* in = nullptr;
  const BYTE* out = nullptr;
  DWORD len = 0;
  DWORD done = 0;
  DWORD* mask = nullptr;
  DWORD resultMask = 0;
  bool immediate = false;  // read: return with whatever is there
  bool anyByte = false;    // read: return at the first byte
  bool hasTotal = false;
  DWORD totalDeadline = 0;
  DWORD interval = 0;  // read: 0 for none
  DWORD lastByte = 0;
  bool finished = false;
  DWORD error = 0;
  // An operation that completes on rec and sets its event.
  Op(Kind k, OVERLAPPED* rec) : kind(k), ov(rec), event(rec->hEvent) {}
};

using OpPtr = std::shared_ptr<Op>;

}  // namespace

class ServiceState : public std::enable_shared_from_this<ServiceState> {
 public:
  ServiceState(std::unique_ptr<CommLine> line, bool overlapped)
      : line_(std::move(line)), overlapped_(overlapped) {
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    epollFd_ = epoll_create1(EPOLL_CLOEXEC);
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = wakeFd_;
    if (epollFd_ < 0 || epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &e) != 0) {
      const int error = errno;
      if (epollFd_ >= 0) close(epollFd_);
      close(wakeFd_);
      throw std::system_error(error, std::generic_category(), "epoll");
    }
  }

  ~ServiceState() {
    if (!lineClosed_) line_->Close();
    if (arrivalFd_ >= 0) close(arrivalFd_);
    if (epollFd_ >= 0) close(epollFd_);
    if (wakeFd_ >= 0) close(wakeFd_);
  }

  void Start() {
    std::thread t([self = shared_from_this()] { self->Run(); });
    t.detach();
  }

  void Wake() {
    const uint64_t one = 1;
    ssize_t r = write(wakeFd_, &one, sizeof one);
    (void)r;  // a full counter still wakes the thread
  }

  // Holds the lock; on the way out sets the events of the operations completed meanwhile.
  // The events are set without the lock, so that nothing of ours is held while the
  // event layer takes its own locks.
  class Locked {
   public:
    explicit Locked(ServiceState& s) : s_(s), lk(s.mu_) {}
    ~Locked() { s_.FlushEvents(lk); }
    ServiceState& s_;
    std::unique_lock<std::mutex> lk;
  };

  BOOL Close();
  BOOL SetupComm(DWORD* err);
  BOOL GetCommState(DCB* dcb, DWORD* err);
  BOOL SetCommState(const DCB* dcb, DWORD* err);
  BOOL GetCommTimeouts(COMMTIMEOUTS* t, DWORD* err);
  BOOL SetCommTimeouts(const COMMTIMEOUTS* t, DWORD* err);
  BOOL SetCommMask(DWORD mask, DWORD* err);
  BOOL GetCommMask(DWORD* mask, DWORD* err);
  BOOL WaitCommEvent(DWORD* mask, OVERLAPPED* ov, DWORD* err);
  BOOL ClearCommError(DWORD* errors, COMSTAT* stat, DWORD* err);
  BOOL GetCommModemStatus(DWORD* status, DWORD* err);
  BOOL EscapeCommFunction(DWORD func, DWORD* err);
  BOOL PurgeComm(DWORD flags, DWORD* err);
  BOOL ReadFile(void* buffer, DWORD len, DWORD* read, OVERLAPPED* ov, DWORD* err);
  bool ReadAtOnce(void* buffer, DWORD len, DWORD* read, OVERLAPPED* ov);
  BOOL WriteFile(const void* buffer, DWORD len, DWORD* written, OVERLAPPED* ov, DWORD* err);
  BOOL GetOverlappedResult(OVERLAPPED* ov, DWORD* transferred, BOOL wait, DWORD* err);

  std::atomic<uint64_t> wakeups{0};
  std::atomic<bool> threadEnded{false};

 private:
  void Run();
  void Watch();
  bool BytesArrived();
  void Progress(DWORD now);
  void FlushEvents(std::unique_lock<std::mutex>& lk);
  void EnsurePrepared();
  void Complete(const OpPtr& op, DWORD error);
  void CompleteWaitIfDue();
  void NoteArrivals();
  void ForgetArrivals();
  void Consumed(DWORD n);
  void TakeLineChanges();
  // Reads until len bytes are taken or the line has no more; the last Read's result.
  long TakeFromLine(BYTE* into, DWORD len, DWORD* taken, DWORD* error);
  void ReadInto(Op& op, DWORD now);
  bool ClaimRx() {
    bool expected = false;
    return rxBusy_.compare_exchange_strong(expected, true);
  }
  void ReleaseRxLocked() {
    rxBusy_ = false;
    cv_.notify_all();
  }
  void ReleaseRxUnlocked();
  bool WaitForRx(std::unique_lock<std::mutex>& lk, bool closing);
  void ReadUnlocked(std::unique_lock<std::mutex>& lk, Op& op, DWORD now);
  void TookBytes(Op& op, DWORD n, DWORD now);
  void ReadFailed(Op& op, DWORD error);
  DWORD ReadVerdict(Op& op, DWORD now);
  void WriteFrom(Op& op);
  bool Satisfied(const Op& op, DWORD now) const;
  void MarkGone();
  void ReadyRecord(OVERLAPPED* rec);
  BOOL Submit(Locked& g, const OpPtr& op, bool sync, DWORD* err);
  BOOL Finished(const Op& op, DWORD* err) const;
  OpPtr Find(const OVERLAPPED* ov) const;
  DWORD PendingOutput() const;

  std::mutex mu_;
  std::condition_variable cv_;
  std::unique_ptr<CommLine> line_;
  const bool overlapped_;
  int wakeFd_ = -1;
  int epollFd_ = -1;
  // The line's descriptor is watched edge-triggered: every arrival of new bytes is an
  // edge, also while older bytes sit unread, which a level-triggered poll cannot tell.
  bool watching_ = false;
  uint32_t watched_ = 0;
  // A second epoll set holding the line's descriptor edge-triggered, never waited on:
  // an event on its ready list means bytes arrived since it was last looked at. Asking
  // it costs far less than the driver's count, whose ioctl holds off the driver's
  // input work and the readers.
  std::atomic<int> arrivalFd_{-1};  // also read by reads without the lock
  bool prepared_ = false;
  std::atomic<bool> closed_{false};  // also read by reads without the lock
  bool lineClosed_ = false;
  bool inPoll_ = false;
  // The right to call the line's Read, which runs without the lock: taken by a read,
  // and by an input clear or the close, which wait for it.
  std::atomic<bool> rxBusy_{false};
  std::atomic<int> rxWaiters_{0};   // clears and closes waiting for rxBusy_
  std::atomic<bool> rxWanted_{false};  // the service thread found it taken
  // A read takes the path without the lock with immediate time-outs, on a line with an
  // arrival set (its arrivals need no counting on every read).
  std::atomic<bool> immediateReads_{false};
  std::atomic<bool> readsQueued_{false};  // reads_ is not empty: reads keep their order
  // A wait for EV_RXCHAR is pending: a read without the lock that takes bytes wakes the
  // service thread, whose edge those bytes may have left with nothing to read.
  std::atomic<bool> rxWaitPending_{false};
  uint64_t rxAborts_ = 0;  // input purges that aborted reads
  // The descriptor reported a hang-up: it is polled no more and the lines read as 0.
  bool gone_ = false;
  // A read met the end of the far side; reported once by a read.
  std::atomic<bool> hungUp_{false};
  bool hangupUnreported_ = false;
  int inFlight_ = 0;  // event sets under way
  std::vector<HANDLE> toSet_;
  std::list<OpPtr> reads_;
  std::list<OpPtr> writes_;
  OpPtr wait_;
  DCB dcb_{};
  COMMTIMEOUTS timeouts_{};
  DWORD mask_ = 0;
  DWORD history_ = 0;      // events seen since the last wait ended or the mask was set
  DWORD errors_ = 0;       // CE_ bits since the last ClearCommError
  DWORD rxAnnounced_ = 0;  // bytes in the driver that EV_RXCHAR has announced
  // Lines with an arrival set: bytes every read took, and how many of them the last
  // look at arrivals had seen taken.
  std::atomic<uint64_t> readTotal_{0};
  uint64_t readMark_ = 0;
};

void ServiceState::FlushEvents(std::unique_lock<std::mutex>& lk) {
  if (toSet_.empty()) return;
  std::vector<HANDLE> events;
  events.swap(toSet_);
  ++inFlight_;
  lk.unlock();
  for (HANDLE h : events) ::SetEvent(h);
  lk.lock();
  if (--inFlight_ == 0) cv_.notify_all();
}

void ServiceState::EnsurePrepared() {
  if (prepared_) return;
  prepared_ = true;
  line_->Prepare(&dcb_);
  const int fd = line_->PollFd();
  if (fd < 0) return;
  int set = epoll_create1(EPOLL_CLOEXEC);
  epoll_event e{};
  e.events = EPOLLIN | EPOLLET;
  e.data.fd = fd;
  if (set >= 0 && epoll_ctl(set, EPOLL_CTL_ADD, fd, &e) != 0) {
    close(set);
    set = -1;  // the driver's count tells arrivals then
  }
  arrivalFd_ = set;
}

void ServiceState::ReleaseRxUnlocked() {
  rxBusy_ = false;
  if (rxWaiters_.load() > 0) {
    std::lock_guard<std::mutex> g(mu_);
    cv_.notify_all();
  }
  if (rxWanted_.exchange(false)) Wake();
}

// False when the handle was closed meanwhile: the close holds the right for good, so
// anybody else waiting for it gives up.
bool ServiceState::WaitForRx(std::unique_lock<std::mutex>& lk, bool closing) {
  ++rxWaiters_;
  cv_.wait(lk, [this, closing] { return (closed_ && !closing) || ClaimRx(); });
  --rxWaiters_;
  return closing || !closed_;
}

void ServiceState::Complete(const OpPtr& op, DWORD error) {
  op->finished = true;
  op->error = error;
  op->ov->Internal = error;
  op->ov->InternalHigh = op->kind == Op::kWait ? 0 : op->done;
  if (op->kind == Op::kWait && op->mask) *op->mask = op->resultMask;
  if (op->kind == Op::kWait) rxWaitPending_ = false;
  if (op->event) toSet_.push_back(op->event);
  cv_.notify_all();
}

void ServiceState::CompleteWaitIfDue() {
  if (!wait_ || !(history_ & mask_)) return;
  wait_->resultMask = history_ & mask_;
  history_ = 0;
  OpPtr w = std::move(wait_);
  wait_.reset();
  Complete(w, 0);
}

bool ServiceState::BytesArrived() {
  epoll_event e{};
  // A hung-up terminal reads as readable for good: that is no arrival.
  return epoll_wait(arrivalFd_, &e, 1, 0) > 0 && (e.events & EPOLLIN) && !(e.events & (EPOLLHUP | EPOLLERR));
}

void ServiceState::NoteArrivals() {
  if (hungUp_ || !(mask_ & EV_RXCHAR)) return;
  if (arrivalFd_ < 0) {
    const DWORD n = line_->InQueue();
    if (n > rxAnnounced_) history_ |= EV_RXCHAR;
    rxAnnounced_ = n;
    return;
  }
  // The total is read first: a read between the two looks can only make a later look
  // announce its bytes twice, never miss any.
  const uint64_t total = readTotal_.load();
  const uint64_t taken = total - readMark_;
  readMark_ = total;
  // Announced bytes that no read has taken yet.
  const DWORD left = taken >= rxAnnounced_ ? 0 : rxAnnounced_ - static_cast<DWORD>(taken);
  if (BytesArrived()) {
    const DWORD n = line_->InQueue();  // the count only once per edge
    // The driver also wakes its readers with nothing new (new line settings): an edge
    // is an arrival if the count grew, or if a read meanwhile keeps the count from telling.
    if (n > left || rxBusy_ || readTotal_.load() != total) history_ |= EV_RXCHAR;
    rxAnnounced_ = n;
  } else if (taken > rxAnnounced_) {
    // Bytes arrived and were read before anybody looked; none is left.
    history_ |= EV_RXCHAR;
    rxAnnounced_ = 0;
  } else {
    rxAnnounced_ = left;
  }
}

void ServiceState::ForgetArrivals() {
  if (arrivalFd_ >= 0) {
    BytesArrived();
    readMark_ = readTotal_.load();
  }
  rxAnnounced_ = hungUp_ ? 0 : line_->InQueue();
}

void ServiceState::Consumed(DWORD n) {
  if (arrivalFd_ >= 0) {
    readTotal_.fetch_add(n);
    return;
  }
  // The driver's count can lag behind what a read gets (a pty hands bytes over lazily):
  // bytes taken beyond those announced arrived unannounced.
  if (n > rxAnnounced_ && (mask_ & EV_RXCHAR)) history_ |= EV_RXCHAR;
  rxAnnounced_ = n >= rxAnnounced_ ? 0 : rxAnnounced_ - n;
}

void ServiceState::TakeLineChanges() {
  if (gone_) return;
  DWORD events = 0, errors = 0;
  line_->TakeLineChanges(&events, &errors);
  history_ |= events & mask_;
  errors_ |= errors;
}

void ServiceState::MarkGone() {
  if (gone_) return;
  gone_ = true;
  Wake();  // the service thread drops the descriptor from its poll set
}

void ServiceState::TookBytes(Op& op, DWORD n, DWORD now) {
  op.done += n;
  op.lastByte = now;
  Consumed(n);
}

void ServiceState::ReadFailed(Op& op, DWORD error) {
  if (error == ERROR_DEVICE_NOT_CONNECTED) {
    MarkGone();
    hungUp_ = true;
    hangupUnreported_ = true;
  } else if (op.done == 0) {
    op.error = error;  // after bytes were taken the error waits for the next read
  }
}

long ServiceState::TakeFromLine(BYTE* into, DWORD len, DWORD* taken, DWORD* error) {
  long n = 0;
  while (*taken < len) {
    n = line_->Read(into + *taken, len - *taken, error);
    if (n <= 0) break;
    *taken += static_cast<DWORD>(n);
  }
  return n;
}

void ServiceState::ReadInto(Op& op, DWORD now) {
  if (hungUp_) return;
  DWORD taken = 0, error = 0;
  const long n = TakeFromLine(op.in + op.done, op.len - op.done, &taken, &error);
  if (taken) TookBytes(op, taken, now);
  if (n < 0) ReadFailed(op, error);
}

// As ReadInto, with the right to read held and the lock released across the system
// calls, so that the other threads' calls do not queue behind a busy line.
void ServiceState::ReadUnlocked(std::unique_lock<std::mutex>& lk, Op& op, DWORD now) {
  if (hungUp_) {
    ReleaseRxLocked();
    return;
  }
  lk.unlock();
  DWORD taken = 0, error = 0;
  const long n = TakeFromLine(op.in + op.done, op.len - op.done, &taken, &error);
  lk.lock();
  ReleaseRxLocked();
  if (taken) TookBytes(op, taken, now);
  if (n < 0) ReadFailed(op, error);
  // Reads queued meanwhile wait for the service thread, and so does a pending wait
  // that the bytes just taken may concern.
  if (!reads_.empty() || (taken && wait_)) Wake();
}

DWORD ServiceState::ReadVerdict(Op& op, DWORD now) {
  if (op.error) return op.error;
  if (hungUp_) {
    if (op.done > 0) return ERROR_SUCCESS;
    if (hangupUnreported_) {
      hangupUnreported_ = false;
      return ERROR_DEVICE_NOT_CONNECTED;
    }
  }
  return Satisfied(op, now) ? ERROR_SUCCESS : ERROR_IO_PENDING;
}

void ServiceState::WriteFrom(Op& op) {
  while (op.done < op.len) {
    DWORD error = 0;
    const long n = line_->Write(op.out + op.done, op.len - op.done, &error);
    if (n > 0) {
      op.done += static_cast<DWORD>(n);
      continue;
    }
    if (n < 0) {
      if (error == ERROR_DEVICE_NOT_CONNECTED) MarkGone();
      op.error = error;
    }
    return;
  }
}

bool ServiceState::Satisfied(const Op& op, DWORD now) const {
  if (op.done == op.len || op.immediate) return true;
  if (op.anyByte && op.done > 0) return true;
  if (op.hasTotal && Reached(now, op.totalDeadline)) return true;
  if (op.interval && op.done > 0 && Reached(now, op.lastByte + op.interval)) return true;
  return false;
}

DWORD ServiceState::PendingOutput() const {
  DWORD n = 0;
  for (const OpPtr& op : writes_) n += op->len - op->done;
  return n;
}

void ServiceState::Progress(DWORD now) {
  if (!reads_.empty()) {
    bool claimed = ClaimRx();
    if (!claimed) {
      rxWanted_ = true;  // the read under way wakes this thread when it ends
      claimed = ClaimRx();
      if (claimed) rxWanted_ = false;
    }
    while (claimed && !reads_.empty()) {
      OpPtr op = reads_.front();
      ReadInto(*op, now);
      const DWORD verdict = ReadVerdict(*op, now);
      if (verdict == ERROR_IO_PENDING) break;
      reads_.pop_front();
      Complete(op, verdict);
    }
    readsQueued_ = !reads_.empty();
    if (claimed) ReleaseRxLocked();
  }
  // Arrivals are looked at for a pending wait only (the next wait looks at them itself),
  // and after the reads: bytes they took leave an edge that finds nothing to read.
  if (wait_) NoteArrivals();
  while (!writes_.empty()) {
    OpPtr op = writes_.front();
    if (gone_) {
      op->error = ERROR_DEVICE_NOT_CONNECTED;
    } else {
      WriteFrom(*op);
    }
    if (op->error) {
      writes_.pop_front();
      Complete(op, op->error);
      continue;
    }
    if (op->done < op->len && !(op->hasTotal && Reached(now, op->totalDeadline))) break;
    writes_.pop_front();
    Complete(op, 0);
  }
  TakeLineChanges();
  CompleteWaitIfDue();
}

void ServiceState::Watch() {
  const int fd = line_->PollFd();
  if (fd < 0) return;
  if (gone_) {
    if (watching_) epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
    watching_ = false;
    return;
  }
  // With nothing asked the descriptor stays watched: a hang-up is reported anyway.
  uint32_t want = EPOLLET;
  if (prepared_) {
    const bool rxWait = wait_ && (mask_ & EV_RXCHAR);
    if ((!reads_.empty() || rxWait) && !hungUp_) want |= EPOLLIN;
    if (!writes_.empty()) want |= EPOLLOUT;
  }
  if (watching_ && want == watched_) return;
  epoll_event e{};
  e.events = want;
  e.data.fd = fd;
  // Asking anew reports what holds now once: NoteArrivals tells new bytes from old.
  if (epoll_ctl(epollFd_, watching_ ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &e) == 0) {
    watching_ = true;
    watched_ = want;
  }
}

void ServiceState::Run() {
  std::unique_lock<std::mutex> lk(mu_);
  while (!closed_) {
    const DWORD now = timeGetTime();
    if (prepared_) Progress(now);
    if (!toSet_.empty()) {
      FlushEvents(lk);
      continue;
    }
    Watch();
    long timeout = -1;
    auto sooner = [&timeout](DWORD ms) {
      if (timeout < 0 || ms < static_cast<DWORD>(timeout)) timeout = ms;
    };
    if (!reads_.empty()) {
      const Op& r = *reads_.front();
      if (r.hasTotal) sooner(Remaining(now, r.totalDeadline));
      if (r.interval && r.done > 0) sooner(Remaining(now, r.lastByte + r.interval));
    }
    if (!writes_.empty() && writes_.front()->hasTotal) sooner(Remaining(now, writes_.front()->totalDeadline));
    if (wait_ && (mask_ & kLineEventMask) && !gone_ && line_->LineSampleInterval()) sooner(line_->LineSampleInterval());

    inPoll_ = true;
    lk.unlock();
    epoll_event events[2];
    const int r = epoll_wait(epollFd_, events, 2, static_cast<int>(timeout));
    wakeups.fetch_add(1, std::memory_order_relaxed);
    lk.lock();
    inPoll_ = false;
    cv_.notify_all();
    for (int i = 0; i < r; ++i) {
      if (events[i].data.fd == wakeFd_) {
        uint64_t v;
        while (read(wakeFd_, &v, sizeof v) > 0) {
        }
      } else if (events[i].events & (EPOLLHUP | EPOLLERR)) {
        // Unread bytes stay readable: reads drain them and then meet the hang-up. It is
        // announced once as an arrival, so that a reader waiting for arrivals alone
        // reads and hears of it.
        if (!gone_ && !hungUp_ && (mask_ & EV_RXCHAR)) history_ |= EV_RXCHAR;
        gone_ = true;
      }
    }
  }
  threadEnded = true;
  cv_.notify_all();
}

BOOL ServiceState::Close() {
  Locked g(*this);
  if (closed_) return FALSE;
  closed_ = true;
  for (const OpPtr& op : reads_) Complete(op, ERROR_INVALID_HANDLE);
  for (const OpPtr& op : writes_) Complete(op, ERROR_INVALID_HANDLE);
  reads_.clear();
  readsQueued_ = false;
  writes_.clear();
  if (wait_) {
    wait_->resultMask = 0;
    Complete(wait_, ERROR_INVALID_HANDLE);
    wait_.reset();
  }
  Wake();
  // The descriptor is released only once the service thread no longer polls it.
  cv_.wait(g.lk, [this] { return !inPoll_ || threadEnded.load(); });
  WaitForRx(g.lk, true);  // held for good: no read reaches the line any more
  lineClosed_ = true;
  line_->Close();
  return TRUE;
}

void ServiceState::ReadyRecord(OVERLAPPED* rec) {
  if (!rec->hEvent) return;
  {
    // An event set for an earlier operation on this record must not land after the reset.
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait(lk, [this] { return inFlight_ == 0 && toSet_.empty(); });
  }
  if (rec->hEvent) ::ResetEvent(rec->hEvent);
}

BOOL ServiceState::Finished(const Op& op, DWORD* err) const {
  *err = op.error;
  return op.error ? FALSE : TRUE;
}

BOOL ServiceState::Submit(Locked& g, const OpPtr& op, bool sync, DWORD* err) {
  op->ov->Internal = kPending;
  op->ov->InternalHigh = 0;
  Wake();
  if (!sync) {
    *err = ERROR_IO_PENDING;
    return FALSE;
  }
  cv_.wait(g.lk, [&op] { return op->finished; });
  return Finished(*op, err);
}

BOOL ServiceState::SetupComm(DWORD* err) {
  Locked g(*this);
  if (closed_) return *err = ERROR_INVALID_HANDLE, FALSE;
  EnsurePrepared();
  // The driver's queues keep their own sizes on Linux.
  return TRUE;
}

BOOL ServiceState::GetCommState(DCB* dcb, DWORD* err) {
  Locked g(*this);
  if (closed_) return *err = ERROR_INVALID_HANDLE, FALSE;
  if (!dcb) return *err = ERROR_INVALID_PARAMETER, FALSE;
  EnsurePrepared();
  *dcb = dcb_;
  return TRUE;
}

BOOL ServiceState::SetCommState(const DCB* dcb, DWORD* err) {
  Locked g(*this);
  if (closed_) return *err = ERROR_INVALID_HANDLE, FALSE;
  if (!dcb || dcb->BaudRate == 0 || dcb->ByteSize < 5 || dcb->ByteSize > 8 || dcb->Parity > 4 ||
      dcb->StopBits > 2) {
    return *err = ERROR_INVALID_PARAMETER, FALSE;
  }
  EnsurePrepared();
  if (!line_->ApplyState(*dcb, err)) return FALSE;
  dcb_ = *dcb;
  return TRUE;
}

BOOL ServiceState::GetCommTimeouts(COMMTIMEOUTS* t, DWORD* err) {
  Locked g(*this);
  if (closed_) return *err = ERROR_INVALID_HANDLE, FALSE;
  if (!t) return *err = ERROR_INVALID_PARAMETER, FALSE;
  *t = timeouts_;
  return TRUE;
}

BOOL ServiceState::SetCommTimeouts(const COMMTIMEOUTS* t, DWORD* err) {
  Locked g(*this);
  if (closed_) return *err = ERROR_INVALID_HANDLE, FALSE;
  if (!t) return *err = ERROR_INVALID_PARAMETER, FALSE;
  EnsurePrepared();
  timeouts_ = *t;
  immediateReads_ = t->ReadIntervalTimeout == kMaxDword && t->ReadTotalTimeoutMultiplier == 0 &&
                    t->ReadTotalTimeoutConstant == 0;
  return TRUE;
}

BOOL ServiceState::SetCommMask(DWORD mask, DWORD* err) {
  Locked g(*this);
  if (closed_) return *err = ERROR_INVALID_HANDLE, FALSE;
  if ((mask & ~kValidEventMask) || ((mask & EV_RINGTE) && IsNtFamily())) {
    return *err = ERROR_INVALID_PARAMETER, FALSE;
  }
  EnsurePrepared();
  if (wait_) {
    wait_->resultMask = 0;
    OpPtr w = std::move(wait_);
    wait_.reset();
    Complete(w, 0);
  }
  // Changes from before the new mask are not events of it; their errors still count.
  TakeLineChanges();
  mask_ = mask;
  history_ = 0;
  ForgetArrivals();
  Wake();
  return TRUE;
}

BOOL ServiceState::GetCommMask(DWORD* mask, DWORD* err) {
  Locked g(*this);
  if (closed_) return *err = ERROR_INVALID_HANDLE, FALSE;
  if (!mask) return *err = ERROR_INVALID_PARAMETER, FALSE;
  *mask = mask_;
  return TRUE;
}

BOOL ServiceState::WaitCommEvent(DWORD* mask, OVERLAPPED* ov, DWORD* err) {
  if (!mask) return *err = ERROR_INVALID_PARAMETER, FALSE;
  OVERLAPPED own{};
  const bool sync = !ov || !overlapped_;
  OVERLAPPED* rec = ov ? ov : &own;
  ReadyRecord(rec);
  Locked g(*this);
  if (closed_) return *err = ERROR_INVALID_HANDLE, FALSE;
  EnsurePrepared();
  if (mask_ == 0 || wait_) return *err = ERROR_INVALID_PARAMETER, FALSE;
  auto op = std::make_shared<Op>(Op::kWait, rec);
  op->mask = mask;
  *mask = 0;
  // Before the look: a read without the lock either is seen by it or sees the flag.
  rxWaitPending_ = (mask_ & EV_RXCHAR) != 0;
  NoteArrivals();
  TakeLineChanges();
  if (history_ & mask_) {
    op->resultMask = history_ & mask_;
    history_ = 0;
    Complete(op, 0);
    return TRUE;
  }
  wait_ = op;
  return Submit(g, op, sync, err);
}

BOOL ServiceState::ClearCommError(DWORD* errors, COMSTAT* stat, DWORD* err) {
  Locked g(*this);
  if (closed_) return *err = ERROR_INVALID_HANDLE, FALSE;
  EnsurePrepared();
  TakeLineChanges();
  if (errors) *errors = errors_;
  errors_ = 0;
  if (stat) {
    stat->Flags = 0;
    stat->cbInQue = hungUp_ ? 0 : line_->InQueue();
    stat->cbOutQue = (gone_ ? 0 : line_->OutQueue()) + PendingOutput();
  }
  CompleteWaitIfDue();
  return TRUE;
}

BOOL ServiceState::GetCommModemStatus(DWORD* status, DWORD* err) {
  Locked g(*this);
  if (closed_) return *err = ERROR_INVALID_HANDLE, FALSE;
  if (!status) return *err = ERROR_INVALID_PARAMETER, FALSE;
  EnsurePrepared();
  *status = gone_ ? 0 : line_->ModemStatus();
  return TRUE;
}

BOOL ServiceState::EscapeCommFunction(DWORD func, DWORD* err) {
  Locked g(*this);
  if (closed_) return *err = ERROR_INVALID_HANDLE, FALSE;
  EnsurePrepared();
  const BOOL r = line_->Escape(func, err);
  if (r) *err = 0;
  return r;
}

BOOL ServiceState::PurgeComm(DWORD flags, DWORD* err) {
  Locked g(*this);
  if (closed_) return *err = ERROR_INVALID_HANDLE, FALSE;
  if (flags & ~kValidPurge) return *err = ERROR_INVALID_PARAMETER, FALSE;
  EnsurePrepared();
  if (flags & PURGE_RXABORT) {
    ++rxAborts_;
    for (const OpPtr& op : reads_) Complete(op, ERROR_OPERATION_ABORTED);
    reads_.clear();
    readsQueued_ = false;
  }
  if (flags & PURGE_TXABORT) {
    for (const OpPtr& op : writes_) Complete(op, ERROR_OPERATION_ABORTED);
    writes_.clear();
  }
  if (flags & (PURGE_RXCLEAR | PURGE_TXCLEAR)) {
    if (!WaitForRx(g.lk, false)) return *err = ERROR_INVALID_HANDLE, FALSE;
    line_->Clear(flags & (PURGE_RXCLEAR | PURGE_TXCLEAR));
    ReleaseRxLocked();
    if (flags & PURGE_RXCLEAR) {
      // Whatever the driver holds now came after the clear.
      ForgetArrivals();
      if (rxAnnounced_ && (mask_ & EV_RXCHAR)) history_ |= EV_RXCHAR;
    }
  }
  Wake();
  return TRUE;
}

// The receive path's common case: a read that returns at once with what the driver
// holds, on a record without an event, while no other read is queued. It takes no
// lock, so a busy line does not make the other threads' calls queue behind it. Anything
// else, including every error, takes the full path.
bool ServiceState::ReadAtOnce(void* buffer, DWORD len, DWORD* read, OVERLAPPED* ov) {
  if (!ov || ov->hEvent || !immediateReads_ || arrivalFd_ < 0 || hungUp_ || closed_) return false;
  if (!ClaimRx()) return false;
  if (closed_ || hungUp_ || readsQueued_) {
    ReleaseRxUnlocked();
    return false;
  }
  DWORD taken = 0, error = 0;
  if (TakeFromLine(static_cast<BYTE*>(buffer), len, &taken, &error) < 0 && taken == 0) {
    ReleaseRxUnlocked();
    return false;  // the full path meets the error again and records it
  }
  if (taken) readTotal_.fetch_add(taken);
  ReleaseRxUnlocked();
  if (taken && rxWaitPending_) Wake();
  ov->Internal = 0;
  ov->InternalHigh = taken;
  if (read) *read = taken;
  return true;
}

BOOL ServiceState::ReadFile(void* buffer, DWORD len, DWORD* read, OVERLAPPED* ov, DWORD* err) {
  if (read) *read = 0;
  if (!buffer && len) return *err = ERROR_INVALID_PARAMETER, FALSE;
  if (overlapped_ && ReadAtOnce(buffer, len, read, ov)) return TRUE;
  OVERLAPPED own{};
  const bool sync = !ov || !overlapped_;
  OVERLAPPED* rec = ov ? ov : &own;
  ReadyRecord(rec);
  Locked g(*this);
  if (closed_) return *err = ERROR_INVALID_HANDLE, FALSE;
  EnsurePrepared();
  const DWORD now = timeGetTime();
  const COMMTIMEOUTS& t = timeouts_;
  auto op = std::make_shared<Op>(Op::kRead, rec);
  op->in = static_cast<BYTE*>(buffer);
  op->len = len;
  if (t.ReadIntervalTimeout == kMaxDword && t.ReadTotalTimeoutMultiplier == 0 &&
      t.ReadTotalTimeoutConstant == 0) {
    op->immediate = true;
  } else if (t.ReadIntervalTimeout == kMaxDword && t.ReadTotalTimeoutMultiplier == kMaxDword &&
             t.ReadTotalTimeoutConstant != 0 && t.ReadTotalTimeoutConstant != kMaxDword) {
    op->anyByte = true;
    op->hasTotal = true;
    op->totalDeadline = DeadlineAfter(now, t.ReadTotalTimeoutConstant);
  } else {
    if (t.ReadTotalTimeoutMultiplier || t.ReadTotalTimeoutConstant) {
      op->hasTotal = true;
      op->totalDeadline = DeadlineAfter(
          now, uint64_t{t.ReadTotalTimeoutMultiplier} * len + t.ReadTotalTimeoutConstant);
    }
    if (t.ReadIntervalTimeout != kMaxDword) op->interval = t.ReadIntervalTimeout;
  }
  bool tookFirst = false;
  if (reads_.empty() && ClaimRx()) {
    const uint64_t aborts = rxAborts_;
    ReadUnlocked(g.lk, *op, now);
    if (closed_) {
      // Closed while the bytes were being taken: they are this read's, nothing more.
      if (op->done == 0) return *err = ERROR_INVALID_HANDLE, FALSE;
      Complete(op, 0);
      if (read) *read = op->done;
      return TRUE;
    }
    const DWORD verdict = ReadVerdict(*op, now);
    if (verdict != ERROR_IO_PENDING) {
      if (verdict) return *err = verdict, FALSE;
      Complete(op, 0);
      if (read) *read = op->done;
      return TRUE;
    }
    if (rxAborts_ != aborts) {
      // An input purge came while the read was under way: it ends as the pending reads did.
      Complete(op, ERROR_OPERATION_ABORTED);
      if (read && sync) *read = op->done;
      return *err = sync ? ERROR_OPERATION_ABORTED : ERROR_IO_PENDING, FALSE;
    }
    tookFirst = true;
  }
  // A read that took bytes without the lock comes before the reads queued meanwhile.
  if (tookFirst) {
    reads_.push_front(op);
  } else {
    reads_.push_back(op);
  }
  readsQueued_ = true;
  const BOOL r = Submit(g, op, sync, err);
  if (sync && read) *read = op->done;
  return r;
}

BOOL ServiceState::WriteFile(const void* buffer, DWORD len, DWORD* written, OVERLAPPED* ov,
                             DWORD* err) {
  if (written) *written = 0;
  if (!buffer && len) return *err = ERROR_INVALID_PARAMETER, FALSE;
  OVERLAPPED own{};
  const bool sync = !ov || !overlapped_;
  OVERLAPPED* rec = ov ? ov : &own;
  ReadyRecord(rec);
  Locked g(*this);
  if (closed_) return *err = ERROR_INVALID_HANDLE, FALSE;
  EnsurePrepared();
  const DWORD now = timeGetTime();
  auto op = std::make_shared<Op>(Op::kWrite, rec);
  op->out = static_cast<const BYTE*>(buffer);
  op->len = len;
  const COMMTIMEOUTS& t = timeouts_;
  if (t.WriteTotalTimeoutMultiplier || t.WriteTotalTimeoutConstant) {
    op->hasTotal = true;
    op->totalDeadline =
        DeadlineAfter(now, uint64_t{t.WriteTotalTimeoutMultiplier} * len + t.WriteTotalTimeoutConstant);
  }
  if (writes_.empty()) {
    if (gone_) return *err = ERROR_DEVICE_NOT_CONNECTED, FALSE;
    WriteFrom(*op);
    if (op->error) return *err = op->error, FALSE;
    if (op->done == op->len) {
      Complete(op, 0);
      if (written) *written = op->done;
      return TRUE;
    }
  }
  writes_.push_back(op);
  const BOOL r = Submit(g, op, sync, err);
  if (sync && written) *written = op->done;
  return r;
}

OpPtr ServiceState::Find(const OVERLAPPED* ov) const {
  for (const OpPtr& op : reads_)
    if (op->ov == ov) return op;
  for (const OpPtr& op : writes_)
    if (op->ov == ov) return op;
  if (wait_ && wait_->ov == ov) return wait_;
  return nullptr;
}

BOOL ServiceState::GetOverlappedResult(OVERLAPPED* ov, DWORD* transferred, BOOL wait, DWORD* err) {
  if (!ov) return *err = ERROR_INVALID_PARAMETER, FALSE;
  Locked g(*this);
  OpPtr op = Find(ov);
  if (op) {
    if (!wait) return *err = ERROR_IO_INCOMPLETE, FALSE;
    // Returns once the operation has ended and its event is set.
    cv_.wait(g.lk, [this, &op] { return op->finished && inFlight_ == 0 && toSet_.empty(); });
  } else if (ov->Internal == kPending) {
    return *err = closed_ ? ERROR_INVALID_HANDLE : ERROR_IO_INCOMPLETE, FALSE;
  }
  if (transferred) *transferred = static_cast<DWORD>(ov->InternalHigh);
  *err = static_cast<DWORD>(ov->Internal);
  return *err ? FALSE : TRUE;
}

// --- CommService ---

CommService::CommService(std::unique_ptr<CommLine> line, bool overlapped)
    : state_(std::make_shared<ServiceState>(std::move(line), overlapped)) {
  state_->Start();
}

CommService::~CommService() { state_->Close(); }

void CommService::OnClose() { state_->Close(); }

void CommService::Wake() { state_->Wake(); }

std::function<void()> CommService::WakeFunction() const {
  std::weak_ptr<ServiceState> weak = state_;
  return [weak] {
    if (auto s = weak.lock()) s->Wake();
  };
}

uint64_t CommService::ServiceWakeupsForTesting() const { return state_->wakeups.load(); }

bool CommService::ServiceThreadEndedForTesting() const { return state_->threadEnded.load(); }

bool CommService::FailCall(const char*, DWORD*) { return false; }

bool CommService::Refused(const char* name) {
  DWORD err = 0;
  if (!FailCall(name, &err)) return false;
  ::SetLastError(err);
  return true;
}

namespace {
BOOL Result(BOOL r, DWORD err) {
  ::SetLastError(r ? ERROR_SUCCESS : err);
  return r;
}
}  // namespace

#define DORU_SERVE(name, ...)                 \
  if (Refused(#name)) return FALSE;           \
  DWORD err = 0;                              \
  const BOOL r = state_->name(__VA_ARGS__, &err); \
  return Result(r, err)

BOOL CommService::SetupComm(DWORD, DWORD) {
  if (Refused("SetupComm")) return FALSE;
  DWORD err = 0;
  const BOOL r = state_->SetupComm(&err);
  return Result(r, err);
}
BOOL CommService::GetCommState(DCB* dcb) { DORU_SERVE(GetCommState, dcb); }
BOOL CommService::SetCommState(const DCB* dcb) { DORU_SERVE(SetCommState, dcb); }
BOOL CommService::GetCommTimeouts(COMMTIMEOUTS* t) { DORU_SERVE(GetCommTimeouts, t); }
BOOL CommService::SetCommTimeouts(const COMMTIMEOUTS* t) { DORU_SERVE(SetCommTimeouts, t); }
BOOL CommService::SetCommMask(DWORD mask) { DORU_SERVE(SetCommMask, mask); }
BOOL CommService::GetCommMask(DWORD* mask) { DORU_SERVE(GetCommMask, mask); }
BOOL CommService::WaitCommEvent(DWORD* mask, OVERLAPPED* ov) { DORU_SERVE(WaitCommEvent, mask, ov); }
BOOL CommService::ClearCommError(DWORD* errors, COMSTAT* stat) { DORU_SERVE(ClearCommError, errors, stat); }
BOOL CommService::GetCommModemStatus(DWORD* status) { DORU_SERVE(GetCommModemStatus, status); }
BOOL CommService::EscapeCommFunction(DWORD func) { DORU_SERVE(EscapeCommFunction, func); }
BOOL CommService::PurgeComm(DWORD flags) { DORU_SERVE(PurgeComm, flags); }
BOOL CommService::ReadFile(void* buffer, DWORD len, DWORD* read, OVERLAPPED* ov) {
  DORU_SERVE(ReadFile, buffer, len, read, ov);
}
BOOL CommService::WriteFile(const void* buffer, DWORD len, DWORD* written, OVERLAPPED* ov) {
  DORU_SERVE(WriteFile, buffer, len, written, ov);
}
BOOL CommService::GetOverlappedResult(OVERLAPPED* ov, DWORD* transferred, BOOL wait) {
  DORU_SERVE(GetOverlappedResult, ov, transferred, wait);
}

#undef DORU_SERVE

}  // namespace platform
