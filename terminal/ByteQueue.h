#pragma once
// A growable first-in, first-out queue of bytes kept in one block from the front
// of its storage, so readers get a plain pointer to the oldest byte and writers
// one to the free room at the tail. Not safe for concurrent use: the owner
// serialises every call (the terminal with its QueueLock). A pointer from Reserve
// or Peek is valid until the next call that changes the queue.
#include <cstddef>
#include <cstdint>
#include <memory>

class TaaByteQueue {
 public:
  TaaByteQueue();
  ~TaaByteQueue();
  TaaByteQueue(const TaaByteQueue&) = delete;
  TaaByteQueue& operator=(const TaaByteQueue&) = delete;

  size_t Count() const { return count_; }
  size_t Capacity() const { return capacity_; }
  // At least Count and 64, rounded up to a multiple of 64; may shrink.
  // EOutOfMemory when the storage cannot be had; the queue is then unchanged.
  void SetCapacity(long long newCapacity);
  void Put(const void* data, size_t n);
  // Room for n more bytes at the tail; they count once committed.
  uint8_t* Reserve(size_t n);
  void Commit(size_t n) { count_ += n; }
  // The oldest byte; Exception when fewer than n are queued.
  const uint8_t* Peek(size_t n) const;
  void Remove(size_t n);
  void Clear() { count_ = 0; }

 private:
  void Grow(size_t n);
  void CheckRead(size_t n) const;
  std::unique_ptr<uint8_t[]> data_;
  size_t count_ = 0;
  size_t capacity_ = 0;
};
