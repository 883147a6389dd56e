// The device operations of the serial device layer, on a virtual port and without
// worker threads: the output ring, reads from the input queue, flushes, errors and the
// variant over a handle opened elsewhere.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/win32/ComMap.h"
#include "platform/win32/LastError.h"
#include "platform/win32/VirtualPort.h"
#include "port/ApdWin32Dispatcher.h"

namespace {

// Registered in SetUp, so opening kName reaches the virtual port mine.
constexpr int kCom = 5;
constexpr const char* kName = "\\\\.\\COM5";

// The device layer with no worker threads, so a test drives the rings and queues alone.
class QuietDispatcher : public TApdWin32Dispatcher {
 public:
  QuietDispatcher() : TApdWin32Dispatcher(nullptr) {}
  ~QuietDispatcher() override { PrepareDestroy(); }
  void StartDispatcher() override {}
};

class DeviceOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pair = platform::VirtualPort::CreatePair();
    mine = pair.first;
    far = pair.second;
    platform::RegisterVirtualComPort(kCom, mine);
  }
  void TearDown() override { platform::UnregisterVirtualComPort(kCom); }

  // An output ring of 16 bytes lets a case lay out the whole ring in a string.
  int Open(QuietDispatcher& d, DWORD outSize = 16) {
    return d.OpenPort(kName, 9600, 0, 8, 1, 4096, outSize, ooDTROn | ooRTSOn);
  }

  // A block holds 256 bytes, so bytes must not be longer than that.
  static void Feed(TApdBaseDispatcher& d, const std::string& bytes) {
    auto* block = new TDataBuffer(256);
    std::memcpy(block->Data.get(), bytes.data(), bytes.size());
    block->Used = static_cast<int32_t>(bytes.size());
    d.InputQueue->Push(block);
  }
  static void FeedStatus(TApdBaseDispatcher& d, DWORD mask) {
    auto* status = new TStatusBuffer;
    status->Status = mask;
    d.InputQueue->Push(status);
  }
  static std::string Read(TApdBaseDispatcher& d, int len) {
    std::string buf(static_cast<size_t>(len), '\0');
    const int n = d.ReadCom(reinterpret_cast<BYTE*>(buf.data()), len);
    // A negative result from ReadCom is treated as no bytes read.
    return buf.substr(0, static_cast<size_t>(n < 0 ? 0 : n));
  }

  std::shared_ptr<platform::VirtualPort> mine, far;
};

TEST_F(DeviceOperations, WriteComPlacesBytesAtTheHeadAndWrapsAtTheRingsEnd) {
  struct Case {
    DWORD head;
    std::string bytes;
    DWORD newHead;
    std::string ring;  // the whole 16-byte ring afterwards, '.' for untouched
  };
  // Head 2 plus 4 bytes gives 6; head 10 plus 6 reaches 16 and wraps to 0; head 12 puts abcd at
  // 12..15 and ef at 0..1, leaving head 2.
  const Case cases[] = {
      {2, "abcd", 6, "..abcd.........."},
      {10, "abcdef", 0, "..........abcdef"},  // exactly the room to the end
      {12, "abcdef", 2, "ef..........abcd"},  // across the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ring);
    QuietDispatcher d;
    ASSERT_EQ(Open(d), 0);
    {
      TSectionLock lock(d.OutSection);
      std::memset(d.OutRing.get(), '.', 16);
      // Head equal to tail with the full flag clear means empty, so the bytes used afterwards
      // equal the bytes written.
      d.OutHead = d.OutTail = c.head;
    }
    EXPECT_EQ(d.WriteCom(reinterpret_cast<const BYTE*>(c.bytes.data()), static_cast<int>(c.bytes.size())),
              static_cast<int>(c.bytes.size()));
    EXPECT_EQ(d.OutHead, c.newHead);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d.OutRing.get()), 16), c.ring);
    EXPECT_EQ(d.OutRingUsed(), c.bytes.size());
    // The writer is woken.
    EXPECT_EQ(WaitForSingleObject(d.OutputEvent, 0), WAIT_OBJECT_0);
  }
}

TEST_F(DeviceOperations, OutRingUsedCountsAroundTheRingAndAFullRing) {
  struct Case {
    DWORD head, tail;
    bool full;
    DWORD used;
  };
  // Equal head and tail give 0, or 16 when full; head 10, tail 3 gives 7; head 3, tail 10 wraps to
  // 16 - 7 = 9.
  const Case cases[] = {{5, 5, false, 0}, {5, 5, true, 16}, {10, 3, false, 7}, {3, 10, false, 9}};
  QuietDispatcher d;
  ASSERT_EQ(Open(d), 0);
  for (const Case& c : cases) {
    {
      TSectionLock lock(d.OutSection);
      d.OutHead = c.head;
      d.OutTail = c.tail;
      d.OutRingFull = c.full;
    }
    EXPECT_EQ(d.OutRingUsed(), c.used) << c.head << " " << c.tail << " " << c.full;
    COMSTAT stat{};
    d.GetComError(stat);
    // The out-queue count in COMSTAT matches OutRingUsed.
    EXPECT_EQ(stat.cbOutQue, c.used);
  }
}

TEST_F(DeviceOperations, ReadComStopsAtAQueuedEventMask) {
  QuietDispatcher d;
  ASSERT_EQ(Open(d), 0);
  Feed(d, "abc");
  FeedStatus(d, EV_CTS);
  Feed(d, "def");
  // The read stops at the queued EV_CTS mask, returning only the bytes before it.
  EXPECT_EQ(Read(d, 10), "abc");
  // The mask at the head holds back the bytes behind it until the pass takes it.
  EXPECT_EQ(Read(d, 10), "");
  EXPECT_EQ(d.InQueueUsed(), 0u);
  // The test removes the mask itself, which exposes the 3 bytes behind it.
  delete d.InputQueue->PopFirst();
  EXPECT_EQ(d.InQueueUsed(), 3u);
  EXPECT_EQ(Read(d, 10), "def");
  EXPECT_EQ(d.InputQueue->Count(), 0);
}

TEST_F(DeviceOperations, ReadComDrainsFollowingBlocksAndKeepsAPartlyReadOne) {
  QuietDispatcher d;
  ASSERT_EQ(Open(d), 0);
  Feed(d, std::string(256, 'x'));
  Feed(d, std::string(256, 'y'));
  Feed(d, std::string(100, 'z'));
  // Only the head block counts.
  EXPECT_EQ(d.InQueueUsed(), 256u);
  // 600 bytes take both full blocks (512) and 88 of the 100 z's, leaving 12 in the partly read
  // block.
  EXPECT_EQ(Read(d, 600), std::string(256, 'x') + std::string(256, 'y') + std::string(88, 'z'));
  ASSERT_EQ(d.InputQueue->Count(), 1);
  EXPECT_EQ(d.InQueueUsed(), 12u);
  EXPECT_EQ(Read(d, 600), std::string(12, 'z'));
  EXPECT_EQ(d.InputQueue->Count(), 0);
  // The queue's byte counter returns to 0 once every block is drained.
  EXPECT_EQ(d.InputQueue->BytesQueued.load(), 0u);
}

TEST_F(DeviceOperations, FlushesWithoutAWriterLeaveTheOutputRingAndClearTheInput) {
  QuietDispatcher d;
  ASSERT_EQ(Open(d), 0);
  ASSERT_EQ(d.PutBlock("abcd", 4), 0);
  // With no writer thread the output flush leaves the 4 put bytes in the ring.
  EXPECT_EQ(d.FlushCom(0), 0);
  EXPECT_EQ(d.OutRingUsed(), 4u);

  Feed(d, "abc");
  FeedStatus(d, EV_RING);
  far->Send("unread");
  // The input flush clears queued data, the status entry and the device's unread bytes, leaving
  // cbInQue at 0.
  EXPECT_NE(d.FlushCom(1), 0);
  EXPECT_EQ(d.InputQueue->Count(), 0);
  COMSTAT stat{};
  d.GetComError(stat);
  EXPECT_EQ(stat.cbInQue, 0u);
}

TEST_F(DeviceOperations, GetComErrorReportsTheDevicesLineErrors) {
  QuietDispatcher d;
  ASSERT_EQ(Open(d), 0);
  mine->InjectLineErrors(CE_FRAME | CE_OVERRUN);
  COMSTAT stat{};
  EXPECT_EQ(d.GetComError(stat), static_cast<int>(CE_FRAME | CE_OVERRUN));
  // Line errors are reported once and then cleared.
  EXPECT_EQ(d.GetComError(stat), 0);
}

TEST_F(DeviceOperations, FailedDeviceCallsGiveTheirResults) {
  QuietDispatcher d;
  ASSERT_EQ(Open(d), 0);
  DCB dcb{};
  ASSERT_EQ(d.GetComState(dcb), 0);
  mine->FailCall("GetCommState", ERROR_GEN_FAILURE);
  // A failed GetCommState gives -1, while a failed SetCommState gives the negated error code.
  EXPECT_EQ(d.GetComState(dcb), -1);
  mine->FailCall("SetCommState", ERROR_GEN_FAILURE);
  EXPECT_EQ(d.SetComState(dcb), -static_cast<int>(ERROR_GEN_FAILURE));
  // Both the SetupCom and the SetBufferSizes call below see the failure.
  mine->FailCall("SetupComm", ERROR_GEN_FAILURE, 2);
  EXPECT_FALSE(d.SetupCom(4096, 16));
  EXPECT_EQ(d.SetBufferSizes(4096, 16), -static_cast<int>(ERROR_GEN_FAILURE));
}

TEST_F(DeviceOperations, OpeningAMissingDeviceLeavesNothingOpen) {
  QuietDispatcher d;
  // COM49 is not registered, so the open fails with the negated error and nothing is left
  // allocated.
  EXPECT_EQ(d.OpenPort("\\\\.\\COM49", 9600, 0, 8, 1, 4096, 16, 0), -static_cast<int>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(d.ComHandle, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(d.OutRing);
  EXPECT_EQ(d.ReadyEvent, INVALID_HANDLE_VALUE);
  // With no device open, escape functions return ecDeviceNotOpen.
  EXPECT_EQ(d.EscapeComFunction(SETDTR), ecDeviceNotOpen);
}

TEST_F(DeviceOperations, ClosingReleasesTheDeviceRingsAndEvents) {
  QuietDispatcher d;
  ASSERT_EQ(Open(d), 0);
  EXPECT_TRUE(mine->IsOpen());
  d.ClosePort();
  EXPECT_FALSE(mine->IsOpen());
  EXPECT_EQ(d.ComHandle, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(d.OutRing);
  EXPECT_FALSE(d.DispatchRing);
  EXPECT_EQ(d.OutputEvent, INVALID_HANDLE_VALUE);
  // The wake event lives on for the next open.
  EXPECT_EQ(WaitForSingleObject(d.ReadWakeEvent, 0), WAIT_TIMEOUT);
  // Reopening on the same dispatcher must succeed after a close.
  ASSERT_EQ(Open(d), 0);
  EXPECT_TRUE(mine->IsOpen());
}

class TapiDispatcher : public TApdTAPI32Dispatcher {
 public:
  // Takes a device handle opened by the caller instead of opening one by name.
  explicit TapiDispatcher(HANDLE h) : TApdTAPI32Dispatcher(nullptr, h) {}
  ~TapiDispatcher() override { PrepareDestroy(); }
  void StartDispatcher() override {}
};

TEST_F(DeviceOperations, DispatcherOverAHandleOpenedElsewhereOwnsIt) {
  {
    TapiDispatcher none(0);
    // With a zero handle there is nothing to open, whatever the name.
    EXPECT_EQ(none.OpenPort("", 9600, 0, 8, 1, 4096, 16, 0), ecDeviceNotOpen);
  }
  const HANDLE h = mine->Open();
  ASSERT_GT(h, 0);
  TapiDispatcher d(h);
  EXPECT_EQ(d.ComHandle, h);
  // The name is empty; the line settings go to the handle given at construction, and ClosePort
  // then closes that device even though the test opened it.
  ASSERT_EQ(d.OpenPort("", 19200, 0, 8, 1, 4096, 16, ooDTROn), 0);
  EXPECT_EQ(mine->State().BaudRate, 19200u);
  d.ClosePort();
  EXPECT_FALSE(mine->IsOpen());
}

}  // namespace
