/*
 * Holds a first-in, first-out queue of owned buffers that a producer fills with Push and consumers
 * drain with PeekFirst, PopFirst and TakeData. A consumer holds the head by setting its InUse flag
 * through PeekFirst, and then either pops and frees it or clears the flag to give it back. The
 * critical section guards the deque. count_ and BytesQueued are changed only under the critical
 * section but can be read without it. DataEvent is auto-reset and is set only when the queue goes
 * from empty to one buffer, so WaitForData checks the count before it waits.
 */
#include "port/IOQueue.h"

#include <cstring>
#include <new>
#include "platform/vcl/SysUtils.h"
#include "platform/win32/Handles.h"

// A negative size raises the same message as a failed allocation. new[]() zero-fills the block,
// and Size is assigned only after the allocation succeeds.
TDataBuffer::TDataBuffer(int32_t size) {
  constexpr const char* message = "Insufficient memory to allocate I/O buffer.";
  if (size < 0) throw Exception(message);
  try {
    Data.reset(new BYTE[size]());
  } catch (const std::bad_alloc&) {
    throw Exception(message);
  }
  Size = size;
}

TLogBuffer::TLogBuffer(BYTE kind, WORD subKind, DWORD time, DWORD otherData, const void* data,
                       DWORD size)
    : Kind(kind), SubKind(subKind), Time(time), OtherData(otherData) {
  // Buffer stays empty when size is 0, and no bytes are copied.
  Size = static_cast<int32_t>(size);
  if (size > 0) {
    Buffer.reset(new BYTE[size]);
    std::memcpy(Buffer.get(), data, size);
  }
}

namespace {
// Leaves the critical section on every return path of the queue methods.
struct QueueLock {
  explicit QueueLock(CRITICAL_SECTION& cs) : cs_(cs) { EnterCriticalSection(&cs_); }
  ~QueueLock() { LeaveCriticalSection(&cs_); }
  CRITICAL_SECTION& cs_;
};
}  // namespace

TIOQueue::TIOQueue() {
  InitializeCriticalSection(&Lock);
  // Auto-reset and unsignalled at first: a wait that succeeds consumes the signal.
  DataEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
}

TIOQueue::~TIOQueue() {
  Clear();
  // Nobody may hold a buffer now; free a forgotten one rather than leak it.
  for (TIOBuffer* b : items_) delete b;
  items_.clear();
  if (DataEvent != INVALID_HANDLE_VALUE) CloseHandle(DataEvent);
  DeleteCriticalSection(&Lock);
}

void TIOQueue::Push(TIOBuffer* Buffer) {
  QueueLock lock(Lock);
  items_.push_back(Buffer);
  // Stored under the lock after each change, so that a reader without the lock sees a count that
  // really occurred.
  count_.store(static_cast<int>(items_.size()));
  BytesQueued += static_cast<DWORD>(Buffer->Size);
  // The waiter waits only on an empty queue, so only the first buffer needs to
  // wake it; setting the event for every block costs the receive path dearly.
  if (items_.size() == 1) SetEvent(DataEvent);
}

TIOBuffer* TIOQueue::PeekFirst() {
  QueueLock lock(Lock);
  // Only one holder at a time: while the head is held, a second caller gets nullptr and stops
  // instead of sharing it.
  if (items_.empty() || items_.front()->InUse) return nullptr;
  items_.front()->InUse = true;
  return items_.front();
}

TIOBuffer* TIOQueue::PopFirst() {
  QueueLock lock(Lock);
  if (items_.empty()) return nullptr;
  TIOBuffer* b = items_.front();
  items_.pop_front();
  count_.store(static_cast<int>(items_.size()));
  BytesQueued -= static_cast<DWORD>(b->Size);
  return b;
}

void TIOQueue::Clear() {
  QueueLock lock(Lock);
  for (auto it = items_.begin(); it != items_.end();) {
    if ((*it)->InUse) {
      ++it;
      continue;
    }
    // Held buffers are skipped, so their Size stays counted in BytesQueued.
    BytesQueued -= static_cast<DWORD>((*it)->Size);
    delete *it;
    it = items_.erase(it);
  }
  count_.store(static_cast<int>(items_.size()));
}

int TIOQueue::TakeData(BYTE* Buffer, int Len) {
  int remaining = Len;
  while (remaining > 0) {
    TIOBuffer* head = PeekFirst();
    if (head == nullptr) break;
    auto* data = dynamic_cast<TDataBuffer*>(head);
    // A non-data head is given back and left queued; the bytes taken so far are returned.
    if (data == nullptr) {
      head->InUse = false;
      break;
    }
    // For example, with remaining 10, Used 6 and ReadPos 2, n is 4; the buffer is then read out
    // and freed, and the loop moves to the next head.
    const int n = remaining < data->Used - data->ReadPos ? remaining : data->Used - data->ReadPos;
    std::memcpy(Buffer, data->Data.get() + data->ReadPos, static_cast<size_t>(n));
    data->ReadPos += n;
    remaining -= n;
    Buffer += n;
    if (data->ReadPos >= data->Used) {
      delete PopFirst();
    } else {
      // The rest is still unread: releasing the buffer lets the next call resume at ReadPos.
      data->InUse = false;
    }
  }
  return Len - remaining;
}

DWORD TIOQueue::HeadDataCount() {
  TIOBuffer* head = PeekFirst();
  if (head == nullptr) return 0;
  DWORD n = 0;
  if (auto* data = dynamic_cast<TDataBuffer*>(head)) n = static_cast<DWORD>(data->Used - data->ReadPos);
  head->InUse = false;
  return n;
}

DWORD TIOQueue::WaitForData(DWORD Timeout) {
  // This check is needed because only the first Push signals. With buffers already queued and that
  // signal consumed, a plain wait would block although data is there.
  if (count_.load() > 0) return WAIT_OBJECT_0;
  return WaitForSingleObject(DataEvent, Timeout);
}
