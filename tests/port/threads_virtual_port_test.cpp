// The worker threads of an open port on a virtual null-modem pair: comm events in
// order with the data, the event-mask retry, flushes during a stalled write, worker
// errors and what is left usable after them, the stop and its teardown.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/vcl/Dialogs.h"
#include "platform/win32/Clock.h"
#include "platform/win32/ComMap.h"
#include "platform/win32/LastError.h"
#include "platform/win32/Messages.h"
#include "platform/win32/PlatformFamily.h"
#include "platform/win32/VirtualPort.h"
#include "port/AdPort.h"
#include "port/ApdWin32Threads.h"
#include "port/support/ScratchFiles.h"

namespace {

constexpr int kCom = 6;
constexpr const char* kName = "\\\\.\\COM6";

// Polls until the condition holds; the guard only keeps a broken layer from hanging.
template <class Pred>
bool WaitUntil(Pred done, int guardMs = 20000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Answers every box and keeps what it said.
class Boxes {
 public:
  Boxes() {
    platform::vcl::SetModalResponder([this](const platform::vcl::TModalRequest& r) {
      std::lock_guard<std::mutex> lock(mutex_);
      shown_.push_back(r);
      return platform::vcl::TModalAnswer{IDOK, {}};
    });
  }
  ~Boxes() { platform::vcl::SetModalResponder({}); }
  std::vector<platform::vcl::TModalRequest> Shown() {
    std::lock_guard<std::mutex> lock(mutex_);
    return shown_;
  }
  size_t Count() { return Shown().size(); }

 private:
  std::mutex mutex_;
  std::vector<platform::vcl::TModalRequest> shown_;
};

// The device layer; without its dispatcher thread a test sees the input queue as the
// read and status threads fill it.
class Port : public TApdWin32Dispatcher {
 public:
  explicit Port(bool dispatcherThread = true, TApdCustomComPort* owner = nullptr)
      : TApdWin32Dispatcher(owner), dispatcherThread_(dispatcherThread) {}
  ~Port() override { PrepareDestroy(); }
  int Open() { return OpenPort(kName, 9600, 0, 8, 1, 4096, 4096, ooDTROn | ooRTSOn); }
  void StartDispatcher() override {
    if (dispatcherThread_) {
      TApdWin32Dispatcher::StartDispatcher();
      return;
    }
    TSectionLock lock(DispSection);
    ThreadsStarted = true;
    StopRequested = false;
    StartWorker(new TReadThread(this), ReadWorker);
    StartWorker(new TWriteThread(this), WriteWorker);
    StartWorker(new TStatusThread(this), StatusWorker);
  }
  bool AllEnded() const {
    return LiveThreads == 0 && !ThreadsStarted && !ReadWorker.load() && !DispatchWorker.load() &&
           !WriteWorker.load() && !StatusWorker.load();
  }

 private:
  bool dispatcherThread_;
};

// What the workers queued, in order: "bytes:<text>" for a run of data blocks and
// "mask:<hex>" for a comm-event mask, less the bytes-arrived bit, which a mask may
// carry along when bytes came just before.
void Collect(Port& p, std::vector<std::string>& out) {
  while (TIOBuffer* b = p.InputQueue->PopFirst()) {
    std::unique_ptr<TIOBuffer> owned(b);
    if (auto* s = dynamic_cast<TStatusBuffer*>(b)) {
      char text[32];
      snprintf(text, sizeof text, "mask:%x", s->Status & ~EV_RXCHAR);
      out.push_back(text);
    } else if (auto* d = dynamic_cast<TDataBuffer*>(b)) {
      const std::string bytes(reinterpret_cast<char*>(d->Data.get()), static_cast<size_t>(d->Used));
      if (!out.empty() && out.back().rfind("bytes:", 0) == 0)
        out.back() += bytes;
      else
        out.push_back("bytes:" + bytes);
    }
  }
}

std::string Joined(const std::vector<std::string>& items) {
  std::string s;
  for (const std::string& i : items) s += (s.empty() ? "" : " ") + i;
  return s;
}

class VirtualPortThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pair = platform::VirtualPort::CreatePair();
    mine = pair.first;
    far = pair.second;
    platform::RegisterVirtualComPort(kCom, mine);
  }
  void TearDown() override {
    platform::UnregisterVirtualComPort(kCom);
    platform::SetNtFamilyForTesting(true);
  }

  std::string Received(size_t atLeast) {
    std::string got;
    WaitUntil([&] {
      for (BYTE b : far->TakeReceived()) got.push_back(static_cast<char>(b));
      return got.size() >= atLeast;
    });
    return got;
  }

  std::shared_ptr<platform::VirtualPort> mine, far;
  Boxes boxes;
};

TEST_F(VirtualPortThreads, LineChangesRingsErrorsAndBreaksReachTheInputQueueInOrderWithTheData) {
  Port p(false);
  ASSERT_EQ(p.Open(), 0);
  ASSERT_TRUE(WaitUntil([&] {
    DWORD mask = 0;
    return GetCommMask(p.ComHandle, &mask) && mask != 0;
  }));
  struct Step {
    std::function<void()> act;
    const char* queued;
  };
  const Step steps[] = {
      {[&] { far->Send("abc"); }, "bytes:abc"},
      {[&] { far->SetRts(true); }, "mask:8"},  // CTS
      {[&] { far->Send("def"); }, "bytes:def"},
      {[&] { far->SetDtr(true); }, "mask:30"},  // DSR and DCD
      {[&] { mine->Ring(); }, "mask:100"},      // the trailing edge is not asked for here
      {[&] { mine->InjectLineErrors(CE_FRAME); }, "mask:80"},
      {[&] { mine->InjectBreak(); }, "mask:40"},
      {[&] { far->Send("ghi"); }, "bytes:ghi"},
  };
  std::vector<std::string> got, expected;
  for (const Step& s : steps) {
    s.act();
    expected.push_back(s.queued);
    EXPECT_TRUE(WaitUntil([&] {
      Collect(p, got);
      return got.size() >= expected.size();
    }));
    ASSERT_EQ(Joined(got), Joined(expected));
  }
  EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(VirtualPortThreads, AMaskRefusedAsInvalidIsRetriedWithoutTheRingTrailingEdge) {
  struct Case {
    bool ntFamily;
    bool refuseFirstWait;
    bool trailingEdgeSeen;
    bool error;
  };
  const Case cases[] = {
      {false, false, true, false},
      {false, true, false, false},  // runs on without the trailing edge
      {true, true, false, true},    // nothing to leave out: a read error
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ntFamily << c.refuseFirstWait);
    platform::SetNtFamilyForTesting(c.ntFamily);
    if (c.refuseFirstWait) mine->FailCall("WaitCommEvent", ERROR_INVALID_PARAMETER);
    const size_t before = boxes.Count();
    Port p(false);
    ASSERT_EQ(p.Open(), 0);
    if (c.error) {
      EXPECT_TRUE(WaitUntil([&] { return p.AllEnded(); }));
      ASSERT_EQ(boxes.Count(), before + 1);
      EXPECT_NE(boxes.Shown().back().Text.find("Device read error."), std::string::npos);
      continue;
    }
    // Changes from before the status thread set its final mask are not its events.
    const DWORD finalMask = c.trailingEdgeSeen ? 0x21F9 : 0x1F9;
    ASSERT_TRUE(WaitUntil([&] {
      DWORD mask = 0;
      return GetCommMask(p.ComHandle, &mask) && mask == finalMask;
    }));
    mine->Ring();
    // Reported with or after both edges of the ring.
    mine->InjectLineErrors(CE_FRAME);
    std::vector<std::string> got;
    DWORD masks = 0;
    EXPECT_TRUE(WaitUntil([&] {
      Collect(p, got);
      masks = 0;
      for (const std::string& item : got)
        if (item.rfind("mask:", 0) == 0) masks |= static_cast<DWORD>(std::stoul(item.substr(5), nullptr, 16));
      return (masks & EV_ERR) != 0;
    })) << Joined(got);
    EXPECT_TRUE(masks & EV_RING) << Joined(got);
    EXPECT_EQ((masks & EV_RINGTE) != 0, c.trailingEdgeSeen) << Joined(got);
    EXPECT_EQ(boxes.Count(), before);
  }
}

TEST_F(VirtualPortThreads, AFlushDuringAStalledWriteDropsTheRestOfTheBlockAndLaterOutputGoesOut) {
  Port p;
  ASSERT_EQ(p.Open(), 0);
  mine->StallWrites();
  const std::string block(1000, 'A');
  ASSERT_EQ(p.PutBlock(block.data(), static_cast<DWORD>(block.size())), 0);
  mine->AllowWrites(100);
  ASSERT_TRUE(WaitUntil([&] { return far->Unread() == 100; }));

  EXPECT_EQ(p.FlushOutBuffer(), 1);
  EXPECT_EQ(p.OutBuffUsed(), 0u);
  // Answered once: no second answer is left for the next flush to take.
  EXPECT_EQ(WaitForSingleObject(p.ReadyEvent, 200), WAIT_TIMEOUT);

  mine->ReleaseWrites();
  ASSERT_EQ(p.PutBlock("tail", 4), 0);
  EXPECT_EQ(Received(104), std::string(100, 'A') + "tail");
  EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(VirtualPortThreads, OutputPutDuringAWriteGoesOutAfterIt) {
  Port p;
  ASSERT_EQ(p.Open(), 0);
  mine->StallWrites();
  ASSERT_EQ(p.PutBlock("first block ", 12), 0);
  ASSERT_TRUE(WaitUntil([&] { return p.OutBuffUsed() == 0; }));  // taken out for writing
  ASSERT_EQ(p.PutBlock("second", 6), 0);
  mine->ReleaseWrites();
  EXPECT_EQ(Received(18), "first block second");
}

TEST_F(VirtualPortThreads, AWorkerErrorIsShownOnceAndLeavesEveryOperationFailingCleanly) {
  struct Case {
    const char* call;
    std::function<void(Port&)> provoke;
    const char* text;
  };
  const Case cases[] = {
      {"ReadFile", [this](Port&) { far->Send("x"); }, "Device read error"},
      {"WaitCommEvent", [this](Port&) { far->SetRts(true); }, "Device read error"},
      {"WriteFile", [](Port& p) { p.PutBlock("x", 1); }, "Device write error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    const size_t before = boxes.Count();
    Port p;
    ASSERT_EQ(p.Open(), 0);
    mine->FailCall(c.call, ERROR_GEN_FAILURE);
    c.provoke(p);
    ASSERT_TRUE(WaitUntil([&] { return p.AllEnded(); }));
    ASSERT_EQ(boxes.Count(), before + 1);
    const platform::vcl::TModalRequest box = boxes.Shown().back();
    EXPECT_EQ(box.Caption, "Application Error");
    EXPECT_EQ(box.Flags & (MB_ICONERROR | MB_TASKMODAL), MB_ICONERROR | MB_TASKMODAL);
    EXPECT_EQ(box.Text.rfind("Exception EInOutError in module ", 0), 0u) << box.Text;
    EXPECT_NE(box.Text.find(std::string(".\r\n") + c.text + ".\r\n"), std::string::npos) << box.Text;

    // The port still reads as open; nothing may touch what the teardown released.
    BYTE byte = 0;
    EXPECT_LT(p.PutBlock("y", 1), 0);
    EXPECT_LT(p.GetBlock(&byte, 1), 0);
    EXPECT_EQ(p.SetLine(19200, 0, 8, 1), ecDeviceNotOpen);
    EXPECT_EQ(p.SetHWFlowOptions(1000, 500, 0), ecDeviceNotOpen);
    // The device is gone, which is what the lines report, not a bad argument.
    EXPECT_EQ(p.SetDTR(0), ecDeviceNotOpen);
    EXPECT_EQ(p.SetRTS(1), ecDeviceNotOpen);
    EXPECT_EQ(p.FlushOutBuffer(), 0);
    p.FlushInBuffer();
    p.ClosePort();
    EXPECT_FALSE(mine->IsOpen());
    EXPECT_EQ(boxes.Count(), before + 1);
  }
}

TEST_F(VirtualPortThreads, AWorkerErrorWithOutputQueuedLeavesNothingToDrainAndLineChangesFailAtOnce) {
  Port p;
  ASSERT_EQ(p.Open(), 0);
  mine->StallWrites();
  const std::string first(100, 'a'), queued(4000, 'b');
  ASSERT_EQ(p.PutBlock(first.data(), static_cast<DWORD>(first.size())), 0);
  ASSERT_TRUE(WaitUntil([&] { return p.OutBuffUsed() == 0; }));  // the writer holds it, stalled
  ASSERT_EQ(p.PutBlock(queued.data(), static_cast<DWORD>(queued.size())), 0);
  ASSERT_EQ(p.OutBuffUsed(), 4000u);

  mine->FailCall("ReadFile", ERROR_GEN_FAILURE);  // the far end is gone
  far->Send("x");
  ASSERT_TRUE(WaitUntil([&] { return p.AllEnded(); }));
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(p.OutBuffUsed(), 0u);
  EXPECT_EQ(p.InBuffUsed(), 0u);

  // No drain poll and no character-time wait: every sleep of this thread is counted.
  const DWORD self = GetCurrentThreadId();
  std::atomic<int> sleeps{0};
  platform::SetSleepForTesting([&](DWORD) {
    if (GetCurrentThreadId() == self) ++sleeps;
  });
  EXPECT_EQ(p.SetLine(19200, 0, 8, 1), ecDeviceNotOpen);
  EXPECT_EQ(p.SetLine(0, 2, 7, 2), ecDeviceNotOpen);
  EXPECT_EQ(p.SetHWFlowOptions(1000, 500, 2), ecDeviceNotOpen);
  platform::SetSleepForTesting({});
  EXPECT_EQ(sleeps.load(), 0);
  p.ClosePort();
}

TEST_F(VirtualPortThreads, TheOpenReturnsWithTheStatusWaitInPlaceSoAnEarlyLineErrorIsKept) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    Port p(false);
    ASSERT_EQ(p.Open(), 0);
    DWORD mask = 0;
    ASSERT_TRUE(GetCommMask(p.ComHandle, &mask));
    EXPECT_NE(mask, 0u);
    mine->InjectLineErrors(CE_FRAME);
    std::vector<std::string> got;
    EXPECT_TRUE(WaitUntil([&] {
      Collect(p, got);
      return !got.empty();
    }, 5000));
    EXPECT_EQ(Joined(got), "mask:80");
    p.ClosePort();
    ASSERT_TRUE(WaitUntil([&] { return p.AllEnded(); }));
  }
}

TEST_F(VirtualPortThreads, AWorkerErrorIsCheckedAgainstItsPortAndShowsNothingWhileThePortLoads) {
  TApdComPort owner(nullptr);
  owner.SetLoading(true);
  {
    Port p(true, &owner);
    ASSERT_EQ(p.Open(), 0);
    mine->FailCall("ReadFile", ERROR_GEN_FAILURE);
    far->Send("x");
    ASSERT_TRUE(WaitUntil([&] { return p.AllEnded(); }));
  }
  owner.SetLoading(false);
  EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(VirtualPortThreads, AStopThatCannotEndTheStatusWaitShowsNoErrorAndKeepsItsRecordUntilTheClose) {
  // The status thread's wait cannot be ended: it leaves on the stop alone, its wait
  // still pending, while the dispatcher thread may have ended and asked for the teardown.
  Port p;
  ASSERT_EQ(p.Open(), 0);
  ASSERT_EQ(p.PutBlock("abc", 3), 0);
  ASSERT_TRUE(WaitUntil([&] {
    DWORD mask = 0;
    return GetCommMask(p.ComHandle, &mask) && mask != 0;
  }));
  mine->FailCall("SetCommMask", ERROR_GEN_FAILURE, -1);
  p.ClosePort();
  EXPECT_TRUE(WaitUntil([&] { return p.AllEnded(); }));
  mine->ClearFailures();
  EXPECT_FALSE(mine->IsOpen());
  EXPECT_FALSE(p.OutRing);
  EXPECT_EQ(p.OutFlushEvent, INVALID_HANDLE_VALUE);
  EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(VirtualPortThreads, ClosingAndPurgingInputShowNoError) {
  Port p;
  ASSERT_EQ(p.Open(), 0);
  far->Send(std::string(3000, 'z'));
  EXPECT_TRUE(WaitUntil([&] { return p.InBuffUsed() > 0; }));
  p.FlushInBuffer();
  p.ClosePort();
  EXPECT_TRUE(WaitUntil([&] { return p.AllEnded(); }));
  EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(VirtualPortThreads, StoppingServesMessagesAndKeepsAPendingQuit) {
  {
    Port p;
    ASSERT_EQ(p.Open(), 0);
    PostQuitMessage(7);
    p.ClosePort();
    EXPECT_TRUE(WaitUntil([&] { return p.AllEnded(); }));
  }
  MSG msg{};
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 7u);
}

TEST_F(VirtualPortThreads, StartingRunningThreadsAgainIsRefusedAndChangesNothing) {
  Port p;
  ASSERT_EQ(p.Open(), 0);
  TThread* const workers[] = {p.ReadWorker, p.DispatchWorker, p.WriteWorker, p.StatusWorker};
  for (TThread* w : workers) ASSERT_NE(w, nullptr);
  try {
    p.StartDispatcher();
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Dispatcher already started.");
  }
  EXPECT_EQ(p.LiveThreads, 4);
  const TThread* const after[] = {p.ReadWorker, p.DispatchWorker, p.WriteWorker, p.StatusWorker};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(after[i], workers[i]);
}

TEST_F(VirtualPortThreads, ThreadBoostRaisesTheWorkersAndTheRS485WriterOneMore) {
  Port p;
  ASSERT_EQ(p.Open(), 0);
  p.SetThreadBoost(1);
  for (TThread* w : {p.ReadWorker.load(), p.DispatchWorker.load(), p.WriteWorker.load(), p.StatusWorker.load()})
    EXPECT_EQ(w->Priority(), tpHigher);
  p.RS485Active = true;
  p.SetThreadBoost(2);
  EXPECT_EQ(p.ReadWorker.load()->Priority(), tpHighest);
  EXPECT_EQ(p.WriteWorker.load()->Priority(), tpTimeCritical);
  // The stored boost again changes nothing.
  p.ReadWorker.load()->SetPriority(tpLowest);
  p.SetThreadBoost(2);
  EXPECT_EQ(p.ReadWorker.load()->Priority(), tpLowest);
  p.RS485Active = false;
}

TEST_F(VirtualPortThreads, RS485OnTheOlderFamilyCanBeSwitchedWhileTheWriterTurnsTheTransmitterOff) {
  // The UART reports its transmitter empty at once.
  scratch::ScratchFolder dir;
  ASSERT_TRUE(dir.ok());
  std::string space(0x400, '\0');
  space[0x3F8 + 5] = 0x40;
  {
    std::ofstream(dir / "ports", std::ios::binary) << space;
  }
  platform::SetHardwarePortPathForTesting(dir / "ports");
  platform::SetNtFamilyForTesting(false);
  mine->SetUartBase(0x3F8);
  Port p;
  ASSERT_EQ(p.Open(), 0);
  std::string sent;
  for (int i = 0; i < 200; ++i) {
    p.SetRS485Mode(i % 4 != 3);
    if (p.PutChar(static_cast<BYTE>('a' + i % 26)) == 0) sent.push_back(static_cast<char>('a' + i % 26));
  }
  EXPECT_EQ(Received(sent.size()), sent);
  p.SetRS485Mode(false);
  p.ClosePort();
  platform::SetHardwarePortPathForTesting("");
  EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(VirtualPortThreads, AFullDispatchRingThatNobodyReadsDoesNotKeepTheDispatcherThreadBusy) {
  Port p;
  ASSERT_EQ(p.Open(), 0);
  // Every pass over a full ring logs one "Dispatch buffer full." entry.
  p.LoggingOn = true;
  const std::string sent(DispatchBufferSize + 2000, 'q');
  far->Send(sent);
  ASSERT_TRUE(WaitUntil([&] { return p.InBuffUsed() == DispatchBufferSize; }));
  auto fullPasses = [&] {
    size_t n = 0;
    while (TIOBuffer* b = p.LogQueue->PopFirst()) {
      std::unique_ptr<TIOBuffer> owned(b);
      auto* e = dynamic_cast<TLogBuffer*>(b);
      if (e && e->Size > 0 && std::string(reinterpret_cast<char*>(e->Buffer.get()), e->Size) == "Dispatch buffer full.")
        ++n;
    }
    return n;
  };
  fullPasses();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // A pass per new block or per 50 ms; a thread that spins makes thousands.
  EXPECT_LT(fullPasses(), 60u);
  p.LoggingOn = false;

  std::string got(sent.size(), '\0');
  size_t n = 0;
  EXPECT_TRUE(WaitUntil([&] {
    const DWORD avail = p.InBuffUsed();
    if (avail > 0 && p.GetBlock(reinterpret_cast<BYTE*>(got.data()) + n, avail) == static_cast<int>(avail)) n += avail;
    return n == sent.size();
  }));
  EXPECT_EQ(got, sent);
}

// Counts the status triggers' firings by handle; the ones listed in rearm are armed
// again by the handler, on the dispatcher thread and during the dispatch.
struct StatusFirings : TObject {
  TApdBaseDispatcher* port = nullptr;
  std::vector<DWORD> rearm;
  std::mutex mutex;
  std::map<DWORD, int> fired;
  void Handle(DWORD Msg, DWORD Trigger, LONG) {
    if (Msg != TriggerStatusMessage) return;
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++fired[Trigger];
    }
    if (std::find(rearm.begin(), rearm.end(), Trigger) != rearm.end()) port->SetStatusTrigger(Trigger, 0, true);
  }
  int Fired(DWORD Trigger) {
    std::lock_guard<std::mutex> lock(mutex);
    return fired[Trigger];
  }
};

// The writer waits on a stalled line and so tells nobody of the output put meanwhile:
// the put itself asks for the pass that fires the output-sent trigger.
TEST_F(VirtualPortThreads, OutputPutWhileTheWriterWaitsOnAStalledLineFiresTheOutputSentTrigger) {
  Port p;
  ASSERT_EQ(p.Open(), 0);
  StatusFirings firings;
  firings.port = &p;
  p.RegisterEventTriggerHandler(TTriggerEvent(&firings, &StatusFirings::Handle));
  const int sent = p.AddStatusTrigger(5);
  const int marker = p.AddStatusTrigger(3);
  ASSERT_GT(sent, 0);
  ASSERT_GT(marker, 0);
  firings.rearm = {static_cast<DWORD>(sent)};

  mine->StallWrites();
  ASSERT_EQ(p.PutBlock("first ", 6), 0);
  ASSERT_TRUE(WaitUntil([&] { return p.OutBuffUsed() == 0; }));  // the writer holds it
  ASSERT_EQ(p.SetStatusTrigger(sent, 0, true), 0);
  ASSERT_TRUE(WaitUntil([&] { return firings.Fired(sent) == 1; }));
  // A pass that fires the marker, armed only now, has seen to every wake-up before it:
  // from here on only a new one brings a pass.
  ASSERT_EQ(p.SetStatusTrigger(marker, 0, true), 0);
  ASSERT_TRUE(WaitUntil([&] { return firings.Fired(marker) == 1; }));
  ASSERT_EQ(firings.Fired(sent), 1);

  ASSERT_EQ(p.PutBlock("second", 6), 0);
  EXPECT_TRUE(WaitUntil([&] { return firings.Fired(sent) == 2; }));
  EXPECT_EQ(far->Unread(), 0u);  // the line was stalled all along
  mine->ReleaseWrites();
  EXPECT_EQ(Received(12), "first second");
  EXPECT_EQ(boxes.Count(), 0u);
}

// A handler that re-arms an output-count trigger whose count holds: the next pass
// comes only once the pass's 50 ms wait has passed on the platform's clock, which the
// test holds still and moves on by hand. A pass fires it at most twice (once in each
// of its two rounds over the status triggers), and the two wake-ups before the
// first firing (the handler's registration, the arming) bring two passes at most.
TEST_F(VirtualPortThreads, AnOutputCountTriggerReArmedByItsHandlerFiresAgainOnlyAfterThePassWait) {
  std::atomic<DWORD> now{100000};
  platform::SetClockForTesting([&now] { return now.load(); });
  struct RestoreClock {
    ~RestoreClock() { platform::SetClockForTesting(nullptr); }
  } restore;
  for (DWORD kind : {3u, 4u}) {
    SCOPED_TRACE(kind);
    Port p;
    ASSERT_EQ(p.Open(), 0);
    StatusFirings firings;
    firings.port = &p;
    p.RegisterEventTriggerHandler(TTriggerEvent(&firings, &StatusFirings::Handle));
    const int h = p.AddStatusTrigger(kind);
    ASSERT_GT(h, 0);
    const DWORD trigger = static_cast<DWORD>(h);
    firings.rearm = {trigger};
    // Free >= 0 and used <= 4096 hold all the time.
    ASSERT_EQ(p.SetStatusTrigger(trigger, kind == 3 ? 0 : 4096, true), 0);
    ASSERT_TRUE(WaitUntil([&] { return firings.Fired(trigger) >= 1; }));
    for (int waits = 0; waits < 3; ++waits) {
      // However long the test looks while the clock stands short of the next 50 ms,
      // no further pass comes.
      const int most = 2 * (2 + waits);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      now += 49;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const int fired = firings.Fired(trigger);
      ASSERT_LE(fired, most);
      now += 1;
      ASSERT_TRUE(WaitUntil([&] { return firings.Fired(trigger) > fired; }));
    }
    p.ClosePort();
  }
  EXPECT_EQ(boxes.Count(), 0u);
}

struct ThrowingHandler : TObject {
  std::atomic<int> calls{0};
  void Handle(DWORD, DWORD, LONG) {
    ++calls;
    throw Exception("Handler failed");
  }
};

TEST_F(VirtualPortThreads, AnExceptionFromAHandlerIsAWorkerErrorThatEndsEveryWorkerWithOneBox) {
  ThrowingHandler handler;
  Port p;
  ASSERT_EQ(p.Open(), 0);
  p.RegisterEventTriggerHandler(TTriggerEvent(&handler, &ThrowingHandler::Handle));
  p.SetAvailTriggerLength(1);
  far->Send("x");
  ASSERT_TRUE(WaitUntil([&] { return boxes.Count() == 1 && p.DispatchWorker.load() == nullptr; }));
  const std::string text = boxes.Shown().back().Text;
  EXPECT_EQ(text.rfind("Exception Exception in module ", 0), 0u) << text;
  EXPECT_NE(text.find("\r\nHandler failed.\r\n"), std::string::npos) << text;
  EXPECT_EQ(handler.calls, 1);

  // No worker is left to fill the input queue with nobody taking it.
  ASSERT_TRUE(WaitUntil([&] { return p.AllEnded(); }));
  EXPECT_EQ(p.SetLine(19200, 0, 8, 1), ecDeviceNotOpen);
  p.ClosePort();
  EXPECT_FALSE(mine->IsOpen());
  EXPECT_EQ(boxes.Count(), 1u);
}

}  // namespace
