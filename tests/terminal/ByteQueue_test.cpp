// The byte queue: growth by doubling from whole granules, reads that ask too much,
// and a capacity that never drops to nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "terminal/ByteQueue.h"
#include "platform/vcl/SysUtils.h"

namespace {
// Byte i is i * 7 kept to its low 8 bits, so neighbouring bytes differ and memcmp catches a
// shifted read.
std::vector<uint8_t> Bytes(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7);
  return v;
}
}  // namespace

TEST(ByteQueue, GrowsByDoublingToWholeGranules) {
  struct Case {
    size_t put;
    size_t capacity;
  } cases[] = {{0, 64}, {64, 64}, {70, 128}, {1000, 1024}};
  for (const auto& c : cases) {
    TaaByteQueue q;
    auto data = Bytes(c.put);
    q.Put(data.data(), data.size());
    EXPECT_EQ(q.Capacity(), c.capacity) << c.put;
    ASSERT_EQ(q.Count(), c.put);
    if (c.put) {
      EXPECT_EQ(0, std::memcmp(q.Peek(c.put), data.data(), c.put));
    }
  }
}

TEST(ByteQueue, ReadingMoreThanQueuedRaisesAndChangesNothing) {
  TaaByteQueue q;
  const uint8_t three[] = {1, 2, 3};
  q.Put(three, 3);
  try {
    q.Peek(5);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Not enough data in queue (3 bytes) to satisfy read request (5 bytes)");
  }
  // A failed Peek or Remove leaves all 3 bytes queued. Removing 2 then leaves the byte 3 at the
  // front.
  EXPECT_THROW(q.Remove(4), Exception);
  EXPECT_EQ(q.Count(), 3u);
  q.Remove(2);
  ASSERT_EQ(q.Count(), 1u);
  EXPECT_EQ(*q.Peek(1), 3);
  q.Clear();
  // Zero-length reads are allowed on an empty queue.
  EXPECT_NO_THROW(q.Peek(0));
  EXPECT_NO_THROW(q.Remove(0));
}

TEST(ByteQueue, CapacityNeverBelowTheQueuedBytesNorOneGranule) {
  TaaByteQueue q;
  auto data = Bytes(100);
  q.Put(data.data(), data.size());
  // Asking for less than the 100 queued bytes still gives 128, the first doubling of 64 that holds
  // them; asking for 200 gives 256.
  q.SetCapacity(10);
  EXPECT_EQ(q.Capacity(), 128u);
  EXPECT_EQ(0, std::memcmp(q.Peek(100), data.data(), 100));
  q.SetCapacity(200);
  EXPECT_EQ(q.Capacity(), 256u);

  // A capacity of 0 would never grow by doubling: the next Put would spin.
  TaaByteQueue empty;
  // Zero and negative requests are raised to one granule.
  for (long long asked : {0LL, -5LL}) {
    empty.SetCapacity(asked);
    EXPECT_EQ(empty.Capacity(), 64u);
  }
  empty.Put(data.data(), 100);
  EXPECT_EQ(empty.Capacity(), 128u);
}

TEST(ByteQueue, ReservedBytesCountOnlyOnceCommittedAndClearKeepsTheStorage) {
  TaaByteQueue q;
  // Reserve makes room for 100 bytes and grows the capacity to 128, but Count stays 0 until
  // Commit.
  uint8_t* room = q.Reserve(100);
  EXPECT_EQ(q.Capacity(), 128u);
  EXPECT_EQ(q.Count(), 0u);
  std::memset(room, 0xAB, 100);
  q.Commit(100);
  EXPECT_EQ(q.Count(), 100u);
  EXPECT_EQ(q.Peek(100)[99], 0xAB);
  auto data = Bytes(1000);
  q.Put(data.data(), data.size());
  // 1100 bytes need the doubling to reach 2048.
  EXPECT_EQ(q.Capacity(), 2048u);
  q.Clear();
  EXPECT_EQ(q.Count(), 0u);
  EXPECT_EQ(q.Capacity(), 2048u);
}

TEST(ByteQueue, ASizeBeyondAnyStorageIsOutOfMemoryAndKeepsTheBytes) {
  TaaByteQueue q;
  const uint8_t one = 9;
  q.Put(&one, 1);
  // Both sizes exceed any possible storage, and the failures leave the one queued byte in place.
  EXPECT_THROW(q.Reserve(static_cast<size_t>(-1)), EOutOfMemory);
  EXPECT_THROW(q.SetCapacity(0x7FFFFFFFFFFFFFFFLL), EOutOfMemory);
  ASSERT_EQ(q.Count(), 1u);
  EXPECT_EQ(*q.Peek(1), 9);
}
