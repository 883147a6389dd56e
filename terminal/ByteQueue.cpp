/*
 * Keeps the queued bytes together from the start of one heap block. Put and Reserve grow the block
 * by doubling before writing at the tail, and Remove moves what is left back to the front, so the
 * oldest byte is always at offset zero.
 */
#include "terminal/ByteQueue.h"

#include <cstring>
#include <limits>
#include <new>

#include "platform/vcl/SysUtils.h"

namespace {
constexpr size_t kGranule = 64;
// Doubling from below this stays within a long long.
constexpr size_t kMaxCapacity = static_cast<size_t>(std::numeric_limits<long long>::max() / 2) & ~(kGranule - 1);
}  // namespace

TaaByteQueue::TaaByteQueue() { SetCapacity(kGranule); }

TaaByteQueue::~TaaByteQueue() = default;

void TaaByteQueue::SetCapacity(long long newCapacity) {
  // Never below the queued bytes nor below one granule: a capacity of 0 would
  // never grow by doubling.
  size_t want = newCapacity <= 0 ? 0 : static_cast<size_t>(newCapacity);
  if (want < count_) want = count_;
  if (want < kGranule) want = kGranule;
  if (want > kMaxCapacity) throw EOutOfMemory();
  // Rounds up to the next granule: a request of 100 becomes 128.
  want = (want + kGranule - 1) & ~(kGranule - 1);
  if (want == capacity_ && data_) return;
  // The new block is filled before it replaces the old one, so a failed allocation leaves the data
  // and the capacity as they were.
  std::unique_ptr<uint8_t[]> fresh(new (std::nothrow) uint8_t[want]);
  if (!fresh) throw EOutOfMemory();
  if (count_ > 0) std::memcpy(fresh.get(), data_.get(), count_);
  data_ = std::move(fresh);
  capacity_ = want;
}

void TaaByteQueue::Grow(size_t n) {
  // Checks the room without computing count_ + n, which could overflow. Past this check the
  // doubling below always ends, because the capacity is at least one granule.
  if (n > kMaxCapacity - count_) throw EOutOfMemory();
  size_t cap = capacity_;
  while (cap < count_ + n) cap *= 2;
  if (cap != capacity_) SetCapacity(static_cast<long long>(cap));
}

void TaaByteQueue::Put(const void* data, size_t n) {
  if (n == 0) return;
  Grow(n);
  std::memcpy(data_.get() + count_, data, n);
  count_ += n;
}

uint8_t* TaaByteQueue::Reserve(size_t n) {
  Grow(n);
  return data_.get() + count_;
}

void TaaByteQueue::CheckRead(size_t n) const {
  if (n > count_)
    throw Exception(Format("Not enough data in queue (%zu bytes) to satisfy read request (%zu bytes)", count_, n));
}

const uint8_t* TaaByteQueue::Peek(size_t n) const {
  CheckRead(n);
  return data_.get();
}

void TaaByteQueue::Remove(size_t n) {
  CheckRead(n);
  std::memmove(data_.get(), data_.get() + n, count_ - n);
  count_ -= n;
}
