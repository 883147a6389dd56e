#pragma once
// A locked first-in, first-out queue of owned I/O buffers: received data blocks and
// comm-event masks on their way to the dispatcher thread, or dispatch-log entries.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include "platform/win32/Sync.h"
#include "platform/win32/WinTypes.h"

class TIOBuffer {
 public:
  virtual ~TIOBuffer() = default;
  // Held by a consumer after PeekFirst: not returned by PeekFirst again, not freed by
  // Clear. The consumer releases it without the queue's lock, hence atomic.
  std::atomic<bool> InUse{false};
  // What the queue's BytesQueued counts for this buffer.
  int32_t Size = 0;
};

// One block of received bytes. Invariant: 0 <= ReadPos <= Used <= Size.
class TDataBuffer : public TIOBuffer {
 public:
  // Zero-filled; raises Exception "Insufficient memory to allocate I/O buffer." when
  // the block cannot be had.
  explicit TDataBuffer(int32_t size);
  std::unique_ptr<BYTE[]> Data;
  int32_t Used = 0;
  int32_t ReadPos = 0;
};

// One comm-event mask; counts 0 bytes.
class TStatusBuffer : public TIOBuffer {
 public:
  TStatusBuffer() = default;
  DWORD Status = 0;
};

// One dispatch-log entry with its own copy of the data bytes (none when Size is 0).
class TLogBuffer : public TIOBuffer {
 public:
  TLogBuffer(BYTE kind, WORD subKind, DWORD time, DWORD otherData, const void* data, DWORD size);
  BYTE Kind;
  WORD SubKind;
  DWORD Time;
  DWORD OtherData;
  std::unique_ptr<BYTE[]> Buffer;
};

class TIOQueue {
 public:
  TIOQueue();
  ~TIOQueue();
  TIOQueue(const TIOQueue&) = delete;
  TIOQueue& operator=(const TIOQueue&) = delete;

  // Appends Buffer, which the queue then owns, and sets DataEvent.
  void Push(TIOBuffer* Buffer);
  // The head, marked InUse; none when the queue is empty or its head is already held.
  TIOBuffer* PeekFirst();
  // Takes the head out whether held or not (InUse is left as it is); the caller frees it.
  TIOBuffer* PopFirst();
  // Frees every buffer that is not held.
  void Clear();
  // WAIT_OBJECT_0 at once when something is queued, else waits on DataEvent.
  DWORD WaitForData(DWORD Timeout);
  // Ends a wait on DataEvent although nothing was queued.
  void Wake() { SetEvent(DataEvent); }
  int Count() const { return count_.load(); }
  // Moves up to Len bytes out of the data buffers at the head, in order, and stops at a
  // queued comm-event mask, which the pass takes out itself; a buffer read to its end
  // is freed. The bytes taken.
  int TakeData(BYTE* Buffer, int Len);
  // Unread bytes of the head buffer when it holds data, else 0.
  DWORD HeadDataCount();

  CRITICAL_SECTION Lock{};
  HANDLE DataEvent = INVALID_HANDLE_VALUE;
  // Sum of the Size of the queued buffers; changed under Lock.
  std::atomic<DWORD> BytesQueued{0};

 private:
  std::deque<TIOBuffer*> items_;
  std::atomic<int> count_{0};  // read without the lock by WaitForData
};
