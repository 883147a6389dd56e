// The dispatch of one trigger message to the event, procedure and window handlers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/Clock.h"
#include "platform/win32/Messages.h"
#include "platform/win32/Sync.h"
#include "port/support/TestDispatcher.h"

namespace {

// Builds n bytes that cycle through 'A' to 'Z' by index, so any prefix of Bytes(20) equals Bytes
// of that length. This is what lets a read of the first 7 bytes be compared with Bytes(7).
std::string Bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + i % 26);
  return s;
}

using WindowProcFn = std::function<void(UINT msg, WPARAM wParam, LPARAM lParam)>;

// Each message at or above WM_USER goes to the WindowProcFn whose address arrived as the creation
// parameter and was stored in GWLP_USERDATA on WM_NCCREATE. Lower messages go to DefWindowProc,
// and so does any message that arrives while the slot still reads 0.
LRESULT TestWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCT*>(lParam);
    SetWindowLongPtr(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* fn = reinterpret_cast<WindowProcFn*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
  if (fn && msg >= WM_USER) {
    (*fn)(msg, wParam, lParam);
    return 0;
  }
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

// Registers the class once per process, then creates a window on the calling thread with fn as its
// creation parameter. Only fn's address is kept, so fn must outlive the window.
HWND CreateTestWindow(WindowProcFn* fn) {
  static std::once_flag registered;
  std::call_once(registered, [] {
    WNDCLASS wc{0, TestWindowProc, "DoruTriggerTestWindow"};
    RegisterClass(&wc);
  });
  return CreateWindowEx(0, "DoruTriggerTestWindow", "", 0, 0, 0, 0, 0, 0, nullptr, nullptr, fn);
}

// A window owned by a thread of its own, which serves its messages. With a gate the
// thread serves nothing until the gate is opened.
class WindowOnThread {
 public:
  // The thread creates the window itself, so the window belongs to that thread and its messages
  // are served there. The constructor blocks on the ready event, so hwnd() and id() are valid once
  // it returns. With a gate, the thread waits before pumping, so any message sent in the meantime
  // stays unserved. The thread starts in the constructor body, after every member is initialised,
  // so the default initialisers of hwnd_ and id_ cannot overwrite what the thread writes.
  explicit WindowOnThread(WindowProcFn fn, HANDLE gate = 0) : fn_(std::move(fn)) {
    HANDLE ready = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    thread_ = std::thread([this, ready, gate] {
      id_ = GetCurrentThreadId();
      hwnd_ = CreateTestWindow(&fn_);
      SetEvent(ready);
      if (gate != 0) WaitForSingleObject(gate, INFINITE);
      MSG m;
      while (GetMessage(&m, 0, 0, 0) > 0) DispatchMessage(&m);
      DestroyWindow(hwnd_);
    });
    WaitForSingleObject(ready, INFINITE);
    CloseHandle(ready);
  }
  // WM_QUIT is posted to the thread rather than the window because it ends the loop through
  // GetMessage, not through the window procedure. The join then waits until the window has been
  // destroyed.
  ~WindowOnThread() {
    PostThreadMessage(id_, WM_QUIT, 0, 0);
    thread_.join();
  }
  HWND hwnd() const { return hwnd_; }
  DWORD id() const { return id_; }

 private:
  // The window keeps the address of fn_, so this object must outlive the thread; the destructor's
  // join ensures it does.
  WindowProcFn fn_;
  std::thread thread_;
  HWND hwnd_ = 0;
  std::atomic<DWORD> id_{0};
};

class TriggerDispatch : public ::testing::Test {
 protected:
  // Sleeps requested through the platform layer become no-ops, so waits inside the dispatcher cost
  // nothing. TearDown restores the default sleep and the send timeout limit.
  void SetUp() override {
    platform::SetSleepForTesting([](DWORD) {});
    ASSERT_EQ(d.OpenDefault(), 0);
  }
  void TearDown() override {
    platform::SetSleepForTesting({});
    platform::SetSendTimeoutLimitForTesting(0);
  }
  // Puts bytes into the dispatch ring without announcing them.
  void Receive(const std::string& bytes) {
    // The loop moves everything fed into the input queue on into the dispatch ring and stops the
    // test if any move fails. No trigger is dispatched for these bytes.
    d.FeedInput(bytes);
    while (d.InputQueue->Count() > 0) ASSERT_TRUE(d.ReadIntoDispatchBuffer());
  }
  // Reads every byte still in the ring. Outside a dispatch the read consumes them, so InBuffUsed
  // is 0 afterwards. An empty ring skips the read.
  std::string Unread() {
    std::string s(d.InBuffUsed(), '\0');
    if (!s.empty()) d.GetBlock(reinterpret_cast<BYTE*>(s.data()), static_cast<DWORD>(s.size()));
    return s;
  }
  // Handlers receive the dispatcher handle in the upper 16 bits of their LONG data, with the
  // message's own data in the low word. For example, a status message with data 700 arrives as 700
  // + HighWord().
  LONG HighWord() const { return static_cast<LONG>(d.DispatcherHandle) << 16; }

  TestDispatcher d;
};

TEST_F(TriggerDispatch, EveryHandlerReadsTheSameBytesAndTheRingGivesUpTheLargestCount) {
  struct Case {
    DWORD takeA, takeB;
    bool result;  // true only when exactly the announced count was taken
  };
  // The dispatch returns true only when the larger of the two counts equals the 20 announced
  // bytes. For {5, 12}, the second handler rereads from the start and 12 is the most taken, so the
  // call returns false and bytes 12 to 19 stay in the ring.
  for (const Case c : {Case{20, 5, true}, Case{5, 12, false}, Case{0, 0, false},
                       Case{20, 20, true}}) {
    SCOPED_TRACE(testing::Message() << c.takeA << " and " << c.takeB);
    TestDispatcher disp;
    ASSERT_EQ(disp.OpenDefault(), 0);
    const std::string sent = Bytes(20);
    disp.FeedInput(sent);
    ASSERT_TRUE(disp.ReadIntoDispatchBuffer());
    TriggerRecorder a(disp, c.takeA), b(disp, c.takeB);
    disp.RegisterEventTriggerHandler(a.Event());
    disp.RegisterEventTriggerHandler(b.Event());

    EXPECT_EQ(disp.DispatchTrigger(TriggerAvailMessage, 20, 0), c.result);
    ASSERT_EQ(a.Calls.size(), 1u);
    ASSERT_EQ(b.Calls.size(), 1u);
    EXPECT_EQ(a.Calls[0].Bytes, sent.substr(0, c.takeA));
    EXPECT_EQ(b.Calls[0].Bytes, sent.substr(0, c.takeB));
    EXPECT_EQ(b.Calls[0].UnreadBefore, 20u) << "the second handler sees all bytes again";
    // The data argument was 0, so the handler's data is the handle in the high word alone.
    EXPECT_EQ(a.Calls[0].Data, static_cast<LONG>(disp.DispatcherHandle) << 16);
    EXPECT_FALSE(disp.InAvailDispatch);
    // Every handler read from the same start, so the ring gives up only the largest count, not the
    // sum.
    const DWORD taken = std::max(c.takeA, c.takeB);
    std::string rest(disp.InBuffUsed(), '\0');
    ASSERT_EQ(rest.size(), 20 - taken);
    if (!rest.empty())
      disp.GetBlock(reinterpret_cast<BYTE*>(rest.data()), static_cast<DWORD>(rest.size()));
    EXPECT_EQ(rest, sent.substr(taken));
  }
}

TEST_F(TriggerDispatch, StatusAndTimerMessagesCarryTheirDataAndMoveNoBytes) {
  Receive(Bytes(6));
  TriggerRecorder r(d);
  r.OnCall = [&](const TriggerRecorder::Call& c) {
    BYTE buf[6];
    // Only the status handler reads, and 6 bytes are queued, so GetBlock returns all 6. The timer
    // message moves no bytes.
    if (c.Msg == TriggerStatusMessage) {
      EXPECT_EQ(d.GetBlock(buf, 6), 6);
    }
  };
  d.RegisterEventTriggerHandler(r.Event());
  EXPECT_TRUE(d.DispatchTrigger(TriggerStatusMessage, 19, 700));
  EXPECT_TRUE(d.DispatchTrigger(TriggerTimerMessage, 8, 0));
  ASSERT_EQ(r.Calls.size(), 2u);
  EXPECT_EQ(r.Calls[0].Trigger, 19u);
  EXPECT_EQ(r.Calls[0].Data, 700 + HighWord());
  EXPECT_EQ(r.Calls[1].Msg, TriggerTimerMessage);
  EXPECT_EQ(d.InBuffUsed(), 0u) << "a read in a status handler consumes at once";
}

TEST_F(TriggerDispatch, ThePortWindowAloneIsServedOnlyWhileThePortHasHandlers) {
  std::vector<std::pair<UINT, WPARAM>> seen;
  // The window reads exactly the announced count, so once served it empties the ring. No
  // announcement here exceeds 20, which fits buf.
  WindowProcFn fn = [&](UINT msg, WPARAM wp, LPARAM lp) {
    seen.emplace_back(msg, wp);
    EXPECT_EQ(lp, HighWord());
    BYTE buf[20];
    d.GetBlock(buf, static_cast<DWORD>(wp));
  };
  const HWND portWindow = CreateTestWindow(&fn);
  Receive(Bytes(20));
  d.RegisterWndTriggerHandler(portWindow);
  EXPECT_TRUE(d.ServiceNeeded);
  // A lone registered window is not served before the handler flags are updated, and the dispatch
  // reports false.
  EXPECT_FALSE(d.DispatchTrigger(TriggerAvailMessage, 20, 0)) << "nothing was taken";
  EXPECT_TRUE(seen.empty());

  // With 0, the service flag drops and the dispatch returns true. The window is still not called,
  // and all 20 bytes stay queued.
  d.UpdateHandlerFlags(0);
  EXPECT_FALSE(d.ServiceNeeded);
  EXPECT_TRUE(d.DispatchTrigger(TriggerAvailMessage, 20, 0));
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(d.InBuffUsed(), 20u);

  // With 1, the window is called once with the message and the count, reads all 20 bytes and
  // leaves the ring empty.
  d.UpdateHandlerFlags(1);
  EXPECT_TRUE(d.DispatchTrigger(TriggerAvailMessage, 20, 0));
  EXPECT_EQ(seen, (std::vector<std::pair<UINT, WPARAM>>{{TriggerAvailMessage, 20}}));
  EXPECT_EQ(d.InBuffUsed(), 0u);

  // ServiceNeeded is cleared again before the window is deregistered and destroyed.
  d.UpdateHandlerFlags(2);
  EXPECT_FALSE(d.ServiceNeeded);
  d.DeregisterWndTriggerHandler(portWindow);
  DestroyWindow(portWindow);
}

TEST_F(TriggerDispatch, HandlersAreCalledEventsFirstThenProceduresThenWindows) {
  // order is static so the captureless lambdas can append to it, and it is cleared because it
  // outlives each run.
  static std::vector<char> order;
  order.clear();
  WindowProcFn fn = [](UINT, WPARAM, LPARAM) { order.push_back('w'); };
  const HWND w1 = CreateTestWindow(&fn), w2 = CreateTestWindow(&fn);
  d.RegisterWndTriggerHandler(w1);
  d.RegisterWndTriggerHandler(w2);  // two windows are served without a port handler
  auto proc = std::make_unique<ProcHandler>();
  proc->Proc = [](DWORD, DWORD, LONG) { order.push_back('p'); };
  d.ProcHandlerList.push_back(std::move(proc));
  d.ProcHandlerList.push_back(std::make_unique<ProcHandler>());  // no procedure: skipped
  TriggerRecorder r(d);
  r.OnCall = [](const TriggerRecorder::Call&) { order.push_back('e'); };
  d.RegisterEventTriggerHandler(r.Event());
  d.UpdateHandlerFlags(0);
  EXPECT_TRUE(d.DispatchTrigger(TriggerTimerMessage, 8, 0));
  // Event handlers come first, then the one procedure that has a Proc, then both windows in
  // registration order.
  EXPECT_EQ(std::string(order.begin(), order.end()), "epww");
  DestroyWindow(w1);
  DestroyWindow(w2);
}

TEST_F(TriggerDispatch, AHandlerLeavingDuringADispatchIsGoneAfterItAndANewOneWaitsForTheNext) {
  Receive(Bytes(4));
  TriggerRecorder a(d), b(d), c(d);
  // a leaves and adds c while the list is being walked. a's record is only marked, and c's new
  // record must not be reached in this same pass.
  a.OnCall = [&](const TriggerRecorder::Call&) {
    d.DeregisterEventTriggerHandler(a.Event());
    d.RegisterEventTriggerHandler(c.Event());
  };
  d.RegisterEventTriggerHandler(a.Event());
  d.RegisterEventTriggerHandler(b.Event());
  d.DispatchTrigger(TriggerTimerMessage, 8, 0);
  EXPECT_EQ(a.Calls.size(), 1u);
  EXPECT_EQ(b.Calls.size(), 1u) << "a marked record does not hide the next one";
  EXPECT_TRUE(c.Calls.empty()) << "registered during the dispatch";
  // Once the dispatch ends, the marked record of a is dropped, leaving the records of b and c, and
  // nothing is left pending.
  EXPECT_EQ(d.EventHandlerList.size(), 2u);
  EXPECT_FALSE(d.RemovalPending);

  a.OnCall = nullptr;
  // Both remaining handlers leave during the second pass. Each still runs once, and the list ends
  // empty.
  b.OnCall = [&](const TriggerRecorder::Call&) { d.DeregisterEventTriggerHandler(b.Event()); };
  c.OnCall = [&](const TriggerRecorder::Call&) { d.DeregisterEventTriggerHandler(c.Event()); };
  d.DispatchTrigger(TriggerTimerMessage, 8, 0);
  EXPECT_EQ(a.Calls.size(), 1u);
  EXPECT_EQ(b.Calls.size(), 2u);
  EXPECT_EQ(c.Calls.size(), 1u);
  EXPECT_TRUE(d.EventHandlerList.empty());
  EXPECT_FALSE(d.ServiceNeeded) << "the flags are recomputed once the marked records go";
}

TEST_F(TriggerDispatch, RemovingOneObjectsHandlerNeverRemovesAnotherObjectsOfTheSameClass) {
  TriggerRecorder first(d), second(d);
  d.RegisterEventTriggerHandler(first.Event());
  d.RegisterEventTriggerHandler(second.Event());
  // Only second's record is removed; first's stays, even though both objects are TriggerRecorders.
  d.DeregisterEventTriggerHandler(second.Event());
  d.DispatchTrigger(TriggerTimerMessage, 8, 0);
  EXPECT_EQ(first.Calls.size(), 1u);
  EXPECT_TRUE(second.Calls.empty());

  // Registered twice and deregistered twice within one dispatch: both records go.
  d.RegisterEventTriggerHandler(second.Event());
  d.RegisterEventTriggerHandler(second.Event());
  // Both deregistrations hit second's two records before this pass reaches them, so neither is
  // called. Afterwards only first's record remains.
  first.OnCall = [&](const TriggerRecorder::Call&) {
    d.DeregisterEventTriggerHandler(second.Event());
    d.DeregisterEventTriggerHandler(second.Event());
  };
  d.DispatchTrigger(TriggerTimerMessage, 8, 0);
  EXPECT_TRUE(second.Calls.empty());
  ASSERT_EQ(d.EventHandlerList.size(), 1u);
  EXPECT_EQ(d.EventHandlerList[0]->Handler.Object, &first);
}

TEST_F(TriggerDispatch, ACloseDuringADispatchStopsItAfterTheCurrentHandler) {
  Receive(Bytes(20));
  TriggerRecorder a(d, 20), b(d, 20);
  // ClosePort inside a handler takes effect after that handler returns. b is skipped, and the
  // dispatch reports false even though a read all 20 announced bytes.
  a.OnCall = [&](const TriggerRecorder::Call&) { d.ClosePort(); };
  d.RegisterEventTriggerHandler(a.Event());
  d.RegisterEventTriggerHandler(b.Event());
  EXPECT_FALSE(d.DispatchTrigger(TriggerAvailMessage, 20, 0));
  EXPECT_EQ(a.Calls.size(), 1u);
  EXPECT_TRUE(b.Calls.empty());
  EXPECT_TRUE(d.ClosePending);
  EXPECT_FALSE(d.Dispatching);
  EXPECT_EQ(d.RingTail, 0u) << "the ring is left as it was";
  EXPECT_TRUE(d.DispatchRing != nullptr) << "freed only when the deferred close finishes";
  EXPECT_EQ(d.ComHandle.load(), INVALID_HANDLE_VALUE);
}

TEST_F(TriggerDispatch, AHandlerThatRaisesStillEndsTheReadingAheadAndGivesUpWhatItRead) {
  Receive(Bytes(20));
  TriggerRecorder a(d, 8);
  // The exception escapes DispatchTrigger, yet the dispatch state is still cleared. The 8 bytes
  // already read count as taken, so 12 remain.
  a.OnCall = [](const TriggerRecorder::Call&) { throw std::runtime_error("handler failed"); };
  d.RegisterEventTriggerHandler(a.Event());
  EXPECT_THROW(d.DispatchTrigger(TriggerAvailMessage, 20, 0), std::runtime_error);
  EXPECT_FALSE(d.InAvailDispatch);
  EXPECT_FALSE(d.Dispatching);
  // Block reads consume again, and the count is right.
  EXPECT_EQ(d.InBuffUsed(), 12u);
  EXPECT_EQ(Unread(), Bytes(20).substr(8));
  EXPECT_EQ(d.InBuffUsed(), 0u);
}

TEST_F(TriggerDispatch, AWindowOnAnotherThreadGetsTheMessageThroughTheSendAndReadsAhead) {
  std::atomic<DWORD> ranOn{0};
  std::string read;
  LPARAM gotParam = 0;
  WindowOnThread window([&](UINT msg, WPARAM wp, LPARAM lp) {
    // Only the trigger message is recorded, so other messages at or above WM_USER cannot overwrite
    // ranOn or read.
    if (msg != TriggerAvailMessage) return;
    ranOn = GetCurrentThreadId();
    gotParam = lp;
    EXPECT_EQ(wp, 10u);
    read.assign(7, '\0');
    EXPECT_EQ(d.GetBlock(reinterpret_cast<BYTE*>(read.data()), 7), 7);
  });
  Receive(Bytes(10));
  TriggerRecorder r(d, 4);
  d.RegisterEventTriggerHandler(r.Event());
  d.RegisterWndTriggerHandler(window.hwnd());
  // The flags are set to 1, the value that let the lone window be served in the earlier test.
  d.UpdateHandlerFlags(1);

  // The event handler takes 4 bytes and the window takes 7, both from the start of the ring. So 7
  // are given up, the call returns false and 3 bytes remain.
  EXPECT_FALSE(d.DispatchTrigger(TriggerAvailMessage, 10, 0)) << "7 of 10 taken";
  EXPECT_EQ(ranOn, window.id());
  EXPECT_EQ(gotParam, HighWord());
  EXPECT_EQ(read, Bytes(7)) << "the window reads from the start, as the event handler did";
  EXPECT_EQ(Unread(), Bytes(10).substr(7));
}

TEST_F(TriggerDispatch, AWindowClosingThePortStopsTheWindowsAfterIt) {
  std::atomic<int> secondCalls{0};
  WindowOnThread closer([&](UINT msg, WPARAM, LPARAM) {
    if (msg == TriggerAvailMessage) d.ClosePort();
  });
  WindowOnThread later([&](UINT, WPARAM, LPARAM) { ++secondCalls; });
  Receive(Bytes(5));
  d.RegisterWndTriggerHandler(closer.hwnd());
  // Here two windows are served with no flag update, unlike a lone window. The closer runs first,
  // and its ClosePort stops the dispatch before the later window is reached.
  d.RegisterWndTriggerHandler(later.hwnd());
  EXPECT_FALSE(d.DispatchTrigger(TriggerAvailMessage, 5, 0));
  EXPECT_TRUE(d.ClosePending);
  EXPECT_EQ(secondCalls, 0);
}

TEST_F(TriggerDispatch, AWindowThatDoesNotAnswerIsGivenUp) {
  // Sets the send timeout limit for this test only; TearDown resets it.
  platform::SetSendTimeoutLimitForTesting(20);
  HANDLE gate = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> calls{0};
  {
    // The bool adds 1 only for the timer message, so calls counts the timer messages that were
    // delivered.
    WindowOnThread stuck([&](UINT msg, WPARAM, LPARAM) { calls += msg == TriggerTimerMessage; },
                         gate);
    d.RegisterWndTriggerHandler(stuck.hwnd());
    d.UpdateHandlerFlags(1);
    // The window thread is held at the gate, so the send is never picked up. The dispatch still
    // returns true and ends.
    EXPECT_TRUE(d.DispatchTrigger(TriggerTimerMessage, 8, 0));
    EXPECT_FALSE(d.Dispatching);
    // Opening the gate starts the loop. The blocking SendMessage returns only after the window
    // thread has served everything queued ahead of it.
    SetEvent(gate);
    SendMessage(stuck.hwnd(), WM_USER, 0, 0);  // served after anything still queued
  }
  // The window thread was joined at the end of the scope, so calls can no longer change here.
  EXPECT_EQ(calls, 0) << "a send given up before it was picked up is dropped";
  CloseHandle(gate);
}

}  // namespace
