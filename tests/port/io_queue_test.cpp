// The I/O queue between the port's threads and its buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>

#include "platform/vcl/SysUtils.h"
#include "platform/win32/Sync.h"
#include "port/IOQueue.h"

namespace {

// Copies the bytes without a terminator and sets Used to their length. Push takes the raw pointer,
// and PopFirst hands it back for a unique_ptr to delete.
TDataBuffer* Data(int32_t size, const char* bytes = "") {
  auto* b = new TDataBuffer(size);
  const int32_t n = static_cast<int32_t>(std::strlen(bytes));
  std::memcpy(b->Data.get(), bytes, n);
  b->Used = n;
  return b;
}

TStatusBuffer* Status(DWORD mask) {
  auto* b = new TStatusBuffer;
  b->Status = mask;
  return b;
}

// BytesQueued adds each block's Size, not its Used. Blocks of 256 and 100 count 356 though they
// hold four bytes, and status entries add nothing while keeping their place.
TEST(IOQueue, KeepsDataAndStatusInArrivalOrderAndCountsOnlyData) {
  TIOQueue q;
  q.Push(Data(256, "ab"));
  q.Push(Status(0x08));
  q.Push(Data(100, "cd"));
  EXPECT_EQ(q.BytesQueued, 356u);
  EXPECT_EQ(q.Count(), 3);

  std::unique_ptr<TIOBuffer> first(q.PopFirst());
  ASSERT_NE(dynamic_cast<TDataBuffer*>(first.get()), nullptr);
  EXPECT_EQ(std::memcmp(static_cast<TDataBuffer*>(first.get())->Data.get(), "ab", 2), 0);
  EXPECT_EQ(q.BytesQueued, 100u);

  std::unique_ptr<TIOBuffer> second(q.PopFirst());
  ASSERT_NE(dynamic_cast<TStatusBuffer*>(second.get()), nullptr);
  EXPECT_EQ(static_cast<TStatusBuffer*>(second.get())->Status, 0x08u);
  EXPECT_EQ(q.BytesQueued, 100u);

  std::unique_ptr<TIOBuffer> third(q.PopFirst());
  EXPECT_NE(dynamic_cast<TDataBuffer*>(third.get()), nullptr);
  EXPECT_EQ(q.BytesQueued, 0u);
  EXPECT_EQ(q.PopFirst(), nullptr);
  EXPECT_EQ(q.PeekFirst(), nullptr);
}

// PeekFirst marks the head InUse and returns null while that mark stays, so one block is not
// handed out twice. Clearing InUse makes the head visible again.
TEST(IOQueue, AHeldHeadIsNotPeekedAgainUntilReleased) {
  TIOQueue q;
  q.Push(Data(256, "x"));
  q.Push(Data(256, "y"));
  TIOBuffer* head = q.PeekFirst();
  ASSERT_NE(head, nullptr);
  EXPECT_TRUE(head->InUse);
  EXPECT_EQ(q.PeekFirst(), nullptr);

  head->InUse = false;
  EXPECT_EQ(q.PeekFirst(), head);
}

// Clear removes everything except a head in use, leaving one entry with its 256 bytes counted.
TEST(IOQueue, ClearSparesTheHeldHead) {
  TIOQueue q;
  q.Push(Data(256, "held"));
  q.Push(Status(0x80));
  q.Push(Data(64, "gone"));
  TIOBuffer* head = q.PeekFirst();

  q.Clear();
  EXPECT_EQ(q.Count(), 1);
  EXPECT_EQ(q.BytesQueued, 256u);

  // The consumer that holds it takes it out; it stays marked.
  std::unique_ptr<TIOBuffer> popped(q.PopFirst());
  EXPECT_EQ(popped.get(), head);
  EXPECT_TRUE(popped->InUse);
  EXPECT_EQ(q.BytesQueued, 0u);
}

// WaitForData looks at the queue itself, so it returns WAIT_OBJECT_0 even after the data event has
// been consumed.
TEST(IOQueue, WaitForDataReturnsAtOnceWhileSomethingIsQueued) {
  TIOQueue q;
  EXPECT_EQ(q.WaitForData(0), WAIT_TIMEOUT);
  q.Push(Status(1));
  // Use up the event: the queue itself still says there is data.
  ASSERT_EQ(WaitForSingleObject(q.DataEvent, 0), WAIT_OBJECT_0);
  EXPECT_EQ(q.WaitForData(0), WAIT_OBJECT_0);
}

TEST(IOQueue, APushFromAnotherThreadWakesTheWaiter) {
  TIOQueue q;
  std::thread producer([&] { q.Push(Data(256, "z")); });
  EXPECT_EQ(q.WaitForData(10000), WAIT_OBJECT_0);
  producer.join();
  EXPECT_EQ(q.Count(), 1);
}

TEST(IOBuffers, DataBlocksStartZeroedAndEmpty) {
  TDataBuffer b(256);
  EXPECT_EQ(b.Size, 256);
  EXPECT_EQ(b.Used, 0);
  EXPECT_EQ(b.ReadPos, 0);
  EXPECT_FALSE(b.InUse);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(b.Data[i], 0) << i;
}

// A negative size cannot be allocated, so the constructor raises an Exception carrying the queue's
// own message.
TEST(IOBuffers, AnImpossibleBlockRaisesTheQueueMessage) {
  try {
    TDataBuffer b(-1);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Insufficient memory to allocate I/O buffer.");
  }
}

// The entry copies its bytes, so a later change to the source does not reach it. An entry without
// data has a null Buffer and adds nothing to BytesQueued.
TEST(IOBuffers, LogEntriesOwnACopyOfTheirData) {
  char bytes[] = "AT\r";
  TLogBuffer withData(1, 2, 1500, 3, bytes, 3);
  bytes[0] = 'X';
  ASSERT_NE(withData.Buffer, nullptr);
  EXPECT_EQ(std::memcmp(withData.Buffer.get(), "AT\r", 3), 0);
  EXPECT_EQ(withData.Size, 3);
  EXPECT_EQ(withData.Time, 1500u);

  TIOQueue q;
  q.Push(new TLogBuffer(2, 5, 0, 10, nullptr, 0));
  EXPECT_EQ(q.BytesQueued, 0u);
  std::unique_ptr<TIOBuffer> e(q.PopFirst());
  EXPECT_EQ(static_cast<TLogBuffer*>(e.get())->Buffer, nullptr);
}

}  // namespace
