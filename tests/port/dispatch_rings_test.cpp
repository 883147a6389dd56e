// The dispatch ring, the output ring and the all-or-nothing block reads and writes.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/Clock.h"
#include "port/support/TestDispatcher.h"

namespace {

// Tests the two rings of a TestDispatcher: the 8192-byte input ring that ReadIntoDispatchBuffer
// fills from the input queue and GetBlock empties, and the output ring that PutBlock fills and
// DrainOutput empties. A block that cannot be handled whole is refused and the ring is left as it
// was: -3007 for too few input bytes, -3006 for too little output room. Inside a dispatch, reads
// advance Taken instead of RingTail, so later handlers see the same bytes. Pattern makes
// repeatable bytes, (i * 7 + seed) & 0xFF, so slices of the input can be compared with what comes
// out.
std::string Pattern(size_t n, int seed = 0) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + seed) & 0xFF);
  return s;
}

// The raw GetBlock code goes back through result; the string holds only the r bytes reported, or
// nothing for 0 or an error.
std::string Get(TestDispatcher& d, DWORD len, int* result = nullptr) {
  std::string buf(len, '\0');
  const int r = d.GetBlock(reinterpret_cast<BYTE*>(buf.data()), len);
  if (result) *result = r;
  return r > 0 ? buf.substr(0, r) : std::string();
}

class DispatchRings : public ::testing::Test {
 protected:
  // The no-op sleep keeps waits from stalling; the 16 is the output ring size, which the PutBlock
  // tests fill exactly.
  void SetUp() override {
    platform::SetSleepForTesting([](DWORD) {});
    ASSERT_EQ(d.OpenDefault(16), 0);
  }
  void TearDown() override { platform::SetSleepForTesting({}); }

  void StartTrace(DWORD capacity) {
    d.TraceBuffer.reset(new TraceEntry[capacity]());
    d.TraceCapacity = capacity;
    d.TracingOn = true;
  }
  // Each entry becomes two characters, its Source and then its Value byte, so a trace reads as
  // pairs.
  std::string Traced() {
    std::string s;
    for (DWORD i = 0; i < d.TraceIndex; ++i) {
      s += d.TraceBuffer[i].Source;
      s += static_cast<char>(d.TraceBuffer[i].Value);
    }
    return s;
  }

  TestDispatcher d;
};

// The count is the first position minus the second, plus the ring size 8192 when that is negative:
// 100 - 8190 + 8192 = 102. Equal positions mean empty or full, and only the flag tells them apart.
TEST(RingCount, CountsAroundTheEnd) {
  EXPECT_EQ(RingCount(0, 0, false), 0u);
  EXPECT_EQ(RingCount(5, 5, true), 8192u);
  EXPECT_EQ(RingCount(10, 4, false), 6u);
  EXPECT_EQ(RingCount(100, 8190, false), 102u);
}

// Asking for 11 of 10 stored bytes fails like asking for 1 of none and consumes nothing; taking
// exactly 10 brings the tail to the head with RingFull still clear.
TEST_F(DispatchRings, GetBlockIsAllOrNothing) {
  int r = 0;
  Get(d, 1, &r);
  EXPECT_EQ(r, -3007);
  Get(d, 0, &r);
  EXPECT_EQ(r, 0);

  d.FeedInput("0123456789");
  EXPECT_TRUE(d.ReadIntoDispatchBuffer());
  EXPECT_EQ(d.InBuffUsed(), 10u);

  Get(d, 11, &r);
  EXPECT_EQ(r, -3007);
  EXPECT_EQ(d.InBuffUsed(), 10u);

  EXPECT_EQ(Get(d, 10, &r), "0123456789");
  EXPECT_EQ(r, 10);
  EXPECT_EQ(d.InBuffUsed(), 0u);
  EXPECT_EQ(d.RingTail, d.RingHead);
  EXPECT_FALSE(d.RingFull);
}

TEST_F(DispatchRings, FillWrapsAtTheRingEndAndStopsWhenFull) {
  // Head 8190 and tail 100 leave 8192 - 8090 = 102 bytes free, read as 2 up to the ring's end and
  // 100 from the start; the head then meets the tail and RingFull is set.
  d.RingHead = 8190;
  d.RingTail = 100;
  const std::string input = Pattern(300, 3);
  d.FeedInput(input);

  EXPECT_TRUE(d.ReadIntoDispatchBuffer());
  EXPECT_EQ(d.ReadRequests, (std::vector<int>{2, 100}));
  EXPECT_EQ(d.RingHead, 100u);
  EXPECT_TRUE(d.RingFull);
  EXPECT_EQ(d.InBuffUsed(), 8192u);
  EXPECT_EQ(d.InQueueUsed(), 154u);  // the rest waits in the queue

  // A full ring reads nothing and says so in the log on every pass.
  d.LoggingOn = true;
  EXPECT_TRUE(d.ReadIntoDispatchBuffer());
  EXPECT_TRUE(d.ReadIntoDispatchBuffer());
  // No read is issued, so ReadRequests keeps two entries, yet the call returns true; each pass
  // logs kind 1, subkind 8.
  EXPECT_EQ(d.ReadRequests.size(), 2u);
  const auto log = TakeDispatchLog(d);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].Kind, 1);
  EXPECT_EQ(log[0].SubKind, 8);
  EXPECT_EQ(log[0].Data, "Dispatch buffer full.");

  // The newest 102 bytes came out of the queue in order, across the ring's end.
  std::string all = Get(d, 8192);
  ASSERT_EQ(all.size(), 8192u);
  // Before the fill the ring held 8090 bytes, from position 100 to 8190, so the 102 new bytes
  // begin at offset 8090 of the read.
  EXPECT_EQ(all.substr(8090), input.substr(0, 102));
  EXPECT_FALSE(d.RingFull);

  // With room again the fill goes on with the bytes that waited, across both blocks.
  EXPECT_TRUE(d.ReadIntoDispatchBuffer());
  EXPECT_EQ(Get(d, d.InBuffUsed()), input.substr(102));
}

TEST_F(DispatchRings, FillStopsAtAQueuedCommEvent) {
  d.FeedInput("ab");
  d.FeedStatus(EV_CTS);
  d.FeedInput("cd");

  EXPECT_TRUE(d.ReadIntoDispatchBuffer());
  EXPECT_EQ(Get(d, 2), "ab");
  // A queued status block halts the fill with bytes still behind it, and false tells the caller
  // that the queue head is not data.
  EXPECT_FALSE(d.ReadIntoDispatchBuffer());  // the mask is at the head now

  // The pass takes the mask out; then the bytes behind it follow.
  TIOBuffer* head = d.InputQueue->PeekFirst();
  ASSERT_NE(dynamic_cast<TStatusBuffer*>(head), nullptr);
  // PopFirst hands ownership of the status block to the caller, so the test deletes it.
  delete d.InputQueue->PopFirst();
  EXPECT_TRUE(d.ReadIntoDispatchBuffer());
  EXPECT_EQ(Get(d, 2), "cd");
}

TEST_F(DispatchRings, FillIsLoggedAndAFailedReadStoresNothing) {
  d.LoggingOn = true;
  d.FeedInput("OK\r\n");
  EXPECT_TRUE(d.ReadIntoDispatchBuffer());
  auto log = TakeDispatchLog(d);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].Kind, 1);
  EXPECT_EQ(log[0].SubKind, 1);
  EXPECT_EQ(log[0].OtherData, 4u);
  EXPECT_EQ(log[0].Data, "OK\r\n");

  d.FeedInput("more");
  // When the device read fails, the failure is counted, the head stays where it was, the call
  // still returns true and the fill record carries 0 bytes.
  d.ReadResult = -1;
  const DWORD head = d.RingHead;
  EXPECT_TRUE(d.ReadIntoDispatchBuffer());
  EXPECT_EQ(d.ReadFailures, 1);
  EXPECT_EQ(d.RingHead, head);
  log = TakeDispatchLog(d);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].OtherData, 0u);
  EXPECT_EQ(log[0].Data, "");
}

TEST_F(DispatchRings, ReadsInsideADispatchLookAheadWithoutConsuming) {
  d.FeedInput("0123456789");
  ASSERT_TRUE(d.ReadIntoDispatchBuffer());
  // During a data-available dispatch GetBlock reads at RingTail plus Taken and advances only
  // Taken, so InBuffUsed reports 10 minus Taken.
  d.InAvailDispatch = true;

  // First handler.
  d.Taken = 0;
  EXPECT_EQ(Get(d, 6), "012345");
  EXPECT_EQ(d.InBuffUsed(), 4u);
  int r = 0;
  Get(d, 5, &r);
  EXPECT_EQ(r, -3007);
  EXPECT_EQ(Get(d, 4), "6789");
  EXPECT_EQ(d.Taken, 10u);

  // The next handler sees the same bytes from the start.
  d.Taken = 0;
  EXPECT_EQ(Get(d, 4), "0123");
  EXPECT_EQ(d.RingTail, 0u);

  d.InAvailDispatch = false;
  EXPECT_EQ(d.InBuffUsed(), 10u);
}

TEST_F(DispatchRings, FlushInsideADispatchGivesUpEverythingWhenItEnds) {
  d.FeedInput("0123456789");
  ASSERT_TRUE(d.ReadIntoDispatchBuffer());
  d.FeedInput("queued");
  d.InAvailDispatch = true;
  d.Taken = 3;

  // The input queue is emptied at once, but the ring bytes stay readable; MaxTaken records the
  // whole count, 10, as what the dispatch gives up when it ends.
  EXPECT_EQ(d.FlushInBuffer(), 1);
  EXPECT_EQ(d.MaxTaken, 10u);
  EXPECT_EQ(d.InputQueue->Count(), 0);
  d.Taken = 0;
  EXPECT_EQ(Get(d, 10), "0123456789");  // later handlers still read ahead
  EXPECT_EQ(d.RingTail, 0u);
}

TEST_F(DispatchRings, FlushInsideADispatchOverAFullRingStillShowsTheFollowingHandlersEveryByte) {
  d.FeedInput(Pattern(DispatchBufferSize + 10));
  while (!d.RingFull) ASSERT_TRUE(d.ReadIntoDispatchBuffer());
  d.InAvailDispatch = true;
  d.Taken = 0;
  EXPECT_EQ(d.FlushInBuffer(), 1);
  d.Taken = 0;  // the next handler
  // Head equals tail here, so the count is DispatchBufferSize rather than 0 only because RingFull
  // survives the flush.
  EXPECT_EQ(d.InBuffUsed(), DispatchBufferSize);
  EXPECT_EQ(Get(d, 4), Pattern(4));
}

TEST_F(DispatchRings, FlushOutsideADispatchEmptiesRingAndQueue) {
  d.FeedInput("0123456789");
  ASSERT_TRUE(d.ReadIntoDispatchBuffer());
  d.FeedInput("queued");

  // Outside a dispatch the ring and the queue are emptied at once, so the next fill finds nothing
  // and returns false.
  EXPECT_EQ(d.FlushInBuffer(), 1);
  EXPECT_EQ(d.InBuffUsed(), 0u);
  EXPECT_EQ(d.InputQueue->Count(), 0);
  EXPECT_FALSE(d.ReadIntoDispatchBuffer());
}

TEST_F(DispatchRings, BlockReadsAndWritesAreTraced) {
  StartTrace(32);
  d.FeedInput("OK");
  ASSERT_TRUE(d.ReadIntoDispatchBuffer());
  ASSERT_EQ(d.PutBlock("AT", 2), 0);
  Get(d, 2);
  // The pairs are T-A, T-T, R-O, R-K: the written "AT" under source T, then "OK" under R. The
  // input is traced when GetBlock takes it, since the fill came before the write.
  EXPECT_EQ(Traced(), "TATTRORK");
}

TEST_F(DispatchRings, PutBlockFillsTheRingExactlyAndRefusesMore) {
  const std::string block = Pattern(16);
  EXPECT_EQ(d.PutBlock(block.data(), 16), 0);
  EXPECT_TRUE(d.OutRingFull);
  EXPECT_EQ(d.OutBuffUsed(), 16u);
  EXPECT_EQ(d.OutBuffFree(), 0u);
  EXPECT_EQ(d.PutChar('x'), -3006);
  EXPECT_EQ(d.DrainOutput(), block);
}

TEST_F(DispatchRings, PutBlockWrapsAroundTheOutputRing) {
  ASSERT_EQ(d.PutBlock("0123456789", 10), 0);
  EXPECT_EQ(d.DrainOutput(10), "0123456789");
  ASSERT_EQ(d.PutBlock("abcdefghij", 10), 0);  // 6 to the end, 4 from the start
  // Head and tail both sat at 10 after the drain, so the wrap ends at OutHead 4 and leaves 16 - 10
  // = 6 free.
  EXPECT_EQ(d.OutHead, 4u);
  EXPECT_EQ(d.OutBuffUsed(), 10u);
  EXPECT_EQ(d.OutBuffFree(), 6u);
  EXPECT_EQ(d.DrainOutput(), "abcdefghij");
}

TEST_F(DispatchRings, RefusedOrEmptyBlocksLeaveNoTrace) {
  StartTrace(32);
  d.LoggingOn = true;
  ASSERT_EQ(d.PutBlock("0123456789", 10), 0);
  TakeDispatchLog(d);
  const DWORD traced = d.TraceIndex;
  d.OutputSent = false;

  EXPECT_EQ(d.PutBlock("abcdefg", 7), -3006);  // 6 free
  // An empty block returns 0. Neither it nor the refused block marks OutputSent, logs or traces.
  EXPECT_EQ(d.PutBlock("", 0), 0);
  EXPECT_FALSE(d.OutputSent);
  EXPECT_TRUE(TakeDispatchLog(d).empty());
  EXPECT_EQ(d.TraceIndex, traced);
  EXPECT_EQ(d.DrainOutput(), "0123456789");
}

TEST_F(DispatchRings, PutBlockLogsTheBytesAndMarksOutputSent) {
  d.LoggingOn = true;
  ASSERT_EQ(d.PutBlock("AT\r", 3), 0);
  EXPECT_TRUE(d.OutputSent);
  const auto log = TakeDispatchLog(d);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].Kind, 1);
  EXPECT_EQ(log[0].SubKind, 2);
  EXPECT_EQ(log[0].OtherData, 3u);
  EXPECT_EQ(log[0].Data, "AT\r");
}

TEST_F(DispatchRings, AFailedWriteReplacesTheLineErrorsAndChangesNothingElse) {
  StartTrace(32);
  d.LoggingOn = true;
  // 0 and a negative count alike; the block is exactly the free room.
  for (const int failure : {0, -16}) {
    SCOPED_TRACE(failure);
    d.LineErrors = 0x10;
    d.PendingLineErrors = 0x02;
    d.OutputSent = false;
    // A device write result of 0 or less makes PutBlock return -3004 and copy PendingLineErrors
    // over LineErrors, so 0x10 becomes 0x02. Nothing is stored, logged or traced.
    d.WriteResult = failure;
    const std::string block = Pattern(16);
    EXPECT_EQ(d.PutBlock(block.data(), 16), -3004);
    EXPECT_EQ(d.LineErrors, 0x02u);
    EXPECT_FALSE(d.OutRingFull);
    EXPECT_EQ(d.OutBuffUsed(), 0u);
    EXPECT_FALSE(d.OutputSent);
    EXPECT_TRUE(TakeDispatchLog(d).empty());
    EXPECT_EQ(d.TraceIndex, 0u);
  }
  d.WriteResult = 1;
  EXPECT_EQ(d.PutBlock("AT", 2), 0);  // the whole ring is still free
  EXPECT_EQ(d.DrainOutput(), "AT");
}

TEST_F(DispatchRings, OutputCountsCollectPendingLineErrors) {
  d.LineErrors = 0x01;
  d.PendingLineErrors = 0x04 | 0x08 | 0x20;  // 0x20 is no line-error bit
  d.OutBuffUsed();
  // Only line-error bits are ORed in: 0x01 | 0x04 | 0x08 = 0x0D, and OutBuffFree then adds 0x10
  // for 0x1D.
  EXPECT_EQ(d.LineErrors, 0x0Du);
  d.PendingLineErrors = 0x10;
  d.OutBuffFree();
  EXPECT_EQ(d.LineErrors, 0x1Du);
}

TEST_F(DispatchRings, TheCloseFreesTheRingsUnderTheLocksTheirUsersHold) {
  d.FeedInput(Pattern(2000));
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  // The thread keeps calling every ring method before and after the close. The test passes only if
  // those calls return instead of crashing; afterwards a write gives -3004 and the input count is
  // 0.
  std::thread user([&] {
    BYTE b = 0;
    while (!stop) {
      d.PutChar('x');
      d.DrainOutput();
      d.ReadIntoDispatchBuffer();
      d.GetBlock(&b, 1);
      d.InBuffUsed();
      ++rounds;
    }
  });
  while (rounds < 50) std::this_thread::yield();
  d.ClosePort();
  const int after = rounds.load();
  while (rounds < after + 50) std::this_thread::yield();  // the user goes on against the closed port
  stop = true;
  user.join();
  EXPECT_EQ(d.PutChar('x'), -3004);
  EXPECT_EQ(d.InBuffUsed(), 0u);
}

TEST_F(DispatchRings, BlockCallsAfterTheCloseFailCleanly) {
  // After the close each block call fails in its usual way: -3007 for a read, -3004 for a write,
  // false for a fill.
  d.ClosePort();
  int r = 0;
  Get(d, 1, &r);
  EXPECT_EQ(r, -3007);
  EXPECT_EQ(d.PutBlock("x", 1), -3004);
  EXPECT_FALSE(d.ReadIntoDispatchBuffer());
}

}  // namespace
