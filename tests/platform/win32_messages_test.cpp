/*
 * Exercises the window and message layer: creation and destruction messages, posting order and
 * filters, quit handling, a queue wake hook, message waits, and synchronous sends on one thread
 * and across threads, including time-outs, sends in both directions at once, destroyed targets and
 * a thread that exits inside a handler. Every test window is made by CreateTestWindow, which
 * passes a WindowBehaviour as the creation parameter; TestWindowProc stores it in GWLP_USERDATA at
 * WM_NCCREATE and routes later messages through it. WindowThread hands a window to another thread
 * and returns only once that window exists, so a send from the test thread always has a target.
 * Event objects order the steps between threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/win32/LastError.h"
#include "platform/win32/Messages.h"
#include "platform/win32/Sync.h"

namespace {

// Both sit at or above WM_USER, so TestWindowProc hands them to onUser instead of logging them.
constexpr UINT kPing = WM_USER + 1;
constexpr UINT kOther = WM_USER + 2;

// What a test window does with messages from WM_USER up; lower ones it logs.
struct WindowBehaviour {
  // Receives every message from WM_USER up, and its return value becomes the procedure's result
  // without DefWindowProc being called.
  std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)> onUser;
  // When set, each message below WM_USER is appended in arrival order; the vector must outlive the
  // window.
  std::vector<UINT>* systemLog = nullptr;
};

LRESULT TestWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Storing the pointer before it is read back below lets WM_NCCREATE itself be logged, which the
  // creation test expects as the first entry.
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCT*>(lParam);
    SetWindowLongPtr(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  // Null for a window created without a behaviour; all of its messages then go straight to
  // DefWindowProc.
  auto* b = reinterpret_cast<WindowBehaviour*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
  if (b && msg >= WM_USER && b->onUser) return b->onUser(hwnd, msg, wParam, lParam);
  if (b && msg < WM_USER && b->systemLog) b->systemLog->push_back(msg);
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

HWND CreateTestWindow(WindowBehaviour* behaviour) {
  // call_once keeps registration to a single attempt even when several threads create their first
  // window at once; the class then stays registered, which the second RegisterClass in the
  // creation test relies on.
  static std::once_flag registered;
  std::call_once(registered, [] {
    WNDCLASS wc{0, TestWindowProc, "DoruTestWindow"};
    RegisterClass(&wc);
  });
  // The behaviour pointer travels as the creation parameter, reaching TestWindowProc as
  // lpCreateParams; the window belongs to the calling thread.
  return CreateWindowEx(0, "DoruTestWindow", "", 0, 0, 0, 0, 0, 0, nullptr, nullptr, behaviour);
}

void RunMessageLoop() {
  MSG m;
  // GetMessage returns 0 for WM_QUIT and -1 on failure, so testing for > 0 ends the loop in both
  // cases rather than spinning on an error.
  while (GetMessage(&m, 0, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessage(&m);
  }
}

// A thread that owns one test window and then runs `body` (a message loop unless told otherwise).
class WindowThread {
 public:
  // The constructor blocks on ready_, so hwnd() and id() are already set when it returns; a given
  // body replaces the message loop, and once it returns the window is destroyed on its own thread.
  explicit WindowThread(WindowBehaviour behaviour, std::function<void(HWND)> body = nullptr)
      : behaviour_(std::move(behaviour)), ready_(CreateEvent(nullptr, TRUE, FALSE, nullptr)) {
    // The thread captures this, so the object must stay where it is; id_ and hwnd_ are written
    // before SetEvent and read only after the wait on ready_, which orders the two threads.
    thread_ = std::thread([this, body = std::move(body)] {
      id_ = GetCurrentThreadId();
      hwnd_ = CreateTestWindow(&behaviour_);
      SetEvent(ready_);
      if (body)
        body(hwnd_);
      else
        RunMessageLoop();
      // A body may destroy the window itself, as the destroyed-window send test does, hence the
      // check.
      if (IsWindow(hwnd_)) DestroyWindow(hwnd_);
    });
    WaitForSingleObject(ready_, INFINITE);
  }
  ~WindowThread() {
    PostThreadMessage(id_, WM_QUIT, 0, 0);  // ends the default loop; fails once the thread is gone
    // Joining before the members go keeps behaviour_ alive for as long as the window can call into
    // it.
    thread_.join();
    CloseHandle(ready_);
  }
  HWND hwnd() const { return hwnd_; }
  DWORD id() const { return id_; }

 private:
  // Its address is stored in the window's user data, so it must outlive the window; the
  // destructor's join makes sure it does.
  WindowBehaviour behaviour_;
  HANDLE ready_;
  HWND hwnd_ = 0;
  DWORD id_ = 0;
  std::thread thread_;
};

// Manual-reset by default, so once set it stays signalled for every waiter; an auto-reset event
// (false) is cleared by the first successful wait, IsSet included.
struct Event {
  HANDLE h;
  explicit Event(bool manual = true) : h(CreateEvent(nullptr, manual, FALSE, nullptr)) {}
  ~Event() { CloseHandle(h); }
  void Set() const { SetEvent(h); }
  // A zero-time wait; on an auto-reset event a true result also consumes the signal.
  bool IsSet() const { return WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }
  void Wait() const { WaitForSingleObject(h, INFINITE); }
};

TEST(Windows, CreationDeliversCreateMessagesAndKeepsUserData) {
  std::vector<UINT> log;
  WindowBehaviour b{nullptr, &log};
  const HWND w = CreateTestWindow(&b);
  ASSERT_NE(w, 0);
  // Both creation messages arrive synchronously inside CreateWindowEx, before it returns.
  EXPECT_EQ(log, (std::vector<UINT>{WM_NCCREATE, WM_CREATE}));
  EXPECT_EQ(GetWindowLongPtr(w, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(&b));
  EXPECT_EQ(GetWindowThreadProcessId(w, nullptr), GetCurrentThreadId());

  // Clearing the error first makes the nonzero check below prove that the failing call set it.
  SetLastError(0);
  EXPECT_EQ(CreateWindowEx(0, "NoSuchClass", "", 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr), 0);
  EXPECT_NE(GetLastError(), 0u);
  WNDCLASS again{0, TestWindowProc, "DoruTestWindow"};
  EXPECT_FALSE(RegisterClass(&again));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
  EXPECT_FALSE(UnregisterClass("DoruTestWindow")) << "class unregistered while a window uses it";
  DestroyWindow(w);
}

TEST(Windows, DestroyDeliversDestroyMessagesDropsQueuedOnesAndFailsLaterPosts) {
  std::vector<UINT> log;
  WindowBehaviour b{nullptr, &log};
  const HWND w = CreateTestWindow(&b);
  ASSERT_TRUE(PostMessage(w, kPing, 0, 0));
  // The post above is still queued; clearing the log leaves only the destruction messages to
  // compare.
  log.clear();
  EXPECT_TRUE(DestroyWindow(w));
  EXPECT_EQ(log, (std::vector<UINT>{WM_DESTROY, WM_NCDESTROY}));
  MSG m;
  // The kPing posted before the destroy must have been dropped along with the window.
  EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_REMOVE)) << "a message for the destroyed window survived";
  EXPECT_FALSE(IsWindow(w));

  // Both the destroyed handle and a second fixed handle value must fail the same way for posts and
  // for sends.
  for (HWND bad : {w, HWND{0x7fff0000}}) {
    SetLastError(0);
    EXPECT_FALSE(PostMessage(bad, kPing, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    SetLastError(0);
    EXPECT_EQ(SendMessage(bad, kPing, 0, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  }
}

TEST(Windows, WindowsOfAnEndedThreadAreGone) {
  HWND w = 0;
  std::thread t([&] {
    // Static so that the pointer stored in the window's user data stays valid after the lambda
    // returns.
    static WindowBehaviour b;
    w = CreateTestWindow(&b);
  });
  t.join();
  ASSERT_NE(w, 0);
  // The thread ended without destroying its window, so the window must have gone with the thread.
  EXPECT_FALSE(IsWindow(w));
  EXPECT_FALSE(PostMessage(w, kPing, 0, 0));
}

TEST(Posting, MessagesComeInOrderAndFiltersPickByWindowAndRange) {
  std::vector<std::pair<UINT, WPARAM>> seen;
  WindowBehaviour b{[&](HWND, UINT msg, WPARAM wp, LPARAM) {
    seen.emplace_back(msg, wp);
    return LRESULT{0};
  }};
  const HWND w1 = CreateTestWindow(&b);
  const HWND w2 = CreateTestWindow(&b);
  PostMessage(w1, WM_USER + 1, 1, 0);
  PostMessage(w1, WM_USER + 2, 2, 0);
  PostMessage(w2, WM_USER + 3, 3, 0);
  PostThreadMessage(GetCurrentThreadId(), WM_USER + 4, 4, 0);
  PostMessage(w1, WM_USER + 3, 5, 0);

  // Queue order is 1, 2 (w1), 3 (w2), 4 (thread), 5 (w1). Filtering by w2 takes 3; the range
  // WM_USER+2..+3 then first matches 2, since 3 is gone and 5 comes later.
  MSG m;
  ASSERT_TRUE(PeekMessage(&m, w2, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.wParam, 3u);
  ASSERT_TRUE(PeekMessage(&m, 0, WM_USER + 2, WM_USER + 3, PM_NOREMOVE));
  EXPECT_EQ(m.wParam, 2u);
  ASSERT_TRUE(PeekMessage(&m, 0, WM_USER + 2, WM_USER + 3, PM_REMOVE));
  EXPECT_EQ(m.wParam, 2u) << "PM_NOREMOVE took the message out";
  // w2's only message was removed above.
  EXPECT_FALSE(PeekMessage(&m, w2, 0, 0, PM_REMOVE));

  std::vector<WPARAM> rest;
  while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
    rest.push_back(m.wParam);
    DispatchMessage(&m);
  }
  // Peek removed 2 and 3 without dispatching them, and the thread message has no window, so seen
  // holds only 1 and 5.
  EXPECT_EQ(rest, (std::vector<WPARAM>{1, 4, 5}));
  // The thread message (hwnd 0) is not dispatched to any window.
  EXPECT_EQ(seen, (std::vector<std::pair<UINT, WPARAM>>{{WM_USER + 1, 1}, {WM_USER + 3, 5}}));
  EXPECT_FALSE(platform::HasPendingMessages());
  DestroyWindow(w1);
  DestroyWindow(w2);
}

TEST(Posting, QuitComesAfterPostedMessagesAndEndsGetMessage) {
  WindowBehaviour b;
  const HWND w = CreateTestWindow(&b);
  // The quit is posted before kPing, yet GetMessage below returns kPing first: the quit is
  // delivered only once nothing else remains.
  PostQuitMessage(3);
  PostMessage(w, kPing, 9, 0);
  MSG m;
  ASSERT_TRUE(PeekMessage(&m, 0, WM_QUIT, WM_QUIT, PM_NOREMOVE));
  EXPECT_EQ(m.message, WM_QUIT);
  // A pending quit counts as a pending message.
  EXPECT_TRUE(platform::HasPendingMessages());

  EXPECT_EQ(GetMessage(&m, 0, 0, 0), TRUE);
  EXPECT_EQ(m.message, kPing);
  EXPECT_EQ(GetMessage(&m, 0, 0, 0), FALSE);
  EXPECT_EQ(m.message, WM_QUIT);
  // The exit code given to PostQuitMessage comes back as the quit's wParam.
  EXPECT_EQ(m.wParam, 3u);
  EXPECT_FALSE(platform::HasPendingMessages());
  DestroyWindow(w);
}

TEST(Posting, WakeHookRunsOnceForABurstIntoAnEmptyQueue) {
  Event drain, drained, finish;
  std::atomic<int> wakes{0};
  std::atomic<DWORD> hookThread{0};
  DWORD targetId = 0;
  Event idReady;
  // The target only publishes its id and blocks, so the five posts pile up in its queue.
  std::thread target([&] {
    targetId = GetCurrentThreadId();
    idReady.Set();
    drain.Wait();
    MSG m;
    // Empties the queue so that the next post lands in an empty queue again.
    while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
    }
    drained.Set();
    // Keeps the target thread and its queue alive until after the second post.
    finish.Wait();
  });
  idReady.Wait();
  // Registered after targetId is known; the hook fires only when a post finds the queue empty, so
  // only the first of the five calls it.
  platform::SetQueueWakeHook(targetId, [&] {
    ++wakes;
    hookThread = GetCurrentThreadId();
  });
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(PostThreadMessage(targetId, kPing, i, 0));
  // The hook runs synchronously on the posting thread, so the count is already final when the
  // posts return.
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(hookThread, GetCurrentThreadId()) << "the hook runs on the posting thread";
  drain.Set();
  drained.Wait();
  ASSERT_TRUE(PostThreadMessage(targetId, kPing, 0, 0));  // the queue was emptied: wakes again
  EXPECT_EQ(wakes, 2);
  finish.Set();
  target.join();
}

TEST(Posting, MessageWaitEndsOnObjectsAndPostsButNotOnAPendingQuit) {
  WindowBehaviour b;
  const HWND w = CreateTestWindow(&b);
  const Event e;
  // Nothing is queued and the timeout is 0, so the wait times out at once.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &e.h, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);
  // Existing behaviour under test: a pending quit alone must not end the wait.
  PostQuitMessage(0);  // would make every serving loop spin if it woke the wait
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &e.h, FALSE, 10, QS_ALLINPUT), WAIT_TIMEOUT);
  PostMessage(w, kPing, 0, 0);
  // A queued message ends the wait with index count + 0, which is WAIT_OBJECT_0 + 1 for one
  // handle.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &e.h, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &e.h, FALSE, 0, 0), WAIT_TIMEOUT) << "wake mask 0";
  e.Set();
  // A signalled object wins over the queued message and reports index 0.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &e.h, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0);
  MSG m;
  // Removes the kPing and the quit so that the next test on this thread starts with an empty
  // queue.
  while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
  }
  DestroyWindow(w);
}

TEST(Sending, SameThreadSendIsADirectCall) {
  WindowBehaviour b{[](HWND, UINT, WPARAM wp, LPARAM lp) { return LRESULT(wp + lp); }};
  const HWND w = CreateTestWindow(&b);
  // The procedure runs inline: 40 + 2 = 42.
  EXPECT_EQ(SendMessage(w, kPing, 40, 2), 42);
  DWORD_PTR result = 0;
  // A zero timeout still succeeds because a same-thread send never waits; the result is 1 + 1 = 2.
  EXPECT_NE(SendMessageTimeout(w, kPing, 1, 1, SMTO_NORMAL, 0, &result), 0);
  EXPECT_EQ(result, 2u);
  DestroyWindow(w);
}

TEST(Sending, CrossThreadSendRunsOnTheOwningThread) {
  std::atomic<DWORD> ranOn{0};
  WindowThread owner({[&](HWND, UINT, WPARAM wp, LPARAM) {
    ranOn = GetCurrentThreadId();
    return LRESULT(wp * 2);
  }});
  // Served by the owner's message loop: 21 * 2 = 42, and 5 * 2 = 10 below.
  EXPECT_EQ(SendMessage(owner.hwnd(), kPing, 21, 0), 42);
  EXPECT_EQ(ranOn, owner.id());
  DWORD_PTR result = 0;
  EXPECT_NE(SendMessageTimeout(owner.hwnd(), kPing, 5, 0, SMTO_NORMAL, 10000, &result), 0);
  EXPECT_EQ(result, 10u);
}

// The send arrives while the owner blocks in a wait of the message layer.
enum class OwnerWait { GetMessage, WaitMessage, MsgWait };

class SendServedWhileBlocked : public ::testing::TestWithParam<OwnerWait> {};

// The owner's body replaces the message loop with a single blocking wait, so the send can only be
// answered from inside that wait.
TEST_P(SendServedWhileBlocked, InTheWaitOfTheOwner) {
  const OwnerWait kind = GetParam();
  std::atomic<DWORD> ranOn{0};
  WindowThread owner({[&](HWND, UINT, WPARAM, LPARAM) {
                       ranOn = GetCurrentThreadId();
                       return LRESULT{7};
                     }},
                     [kind](HWND) {
                       MSG m;
                       // Never set, so only queue activity can end the MsgWait case.
                       const Event never;
                       switch (kind) {
                         case OwnerWait::GetMessage:
                           GetMessage(&m, 0, 0, 0);  // ends at the quit of the destructor
                           break;
                         case OwnerWait::WaitMessage:
                           WaitMessage();
                           break;
                         case OwnerWait::MsgWait:
                           MsgWaitForMultipleObjects(1, &never.h, FALSE, INFINITE, QS_ALLINPUT);
                           break;
                       }
                     });
  EXPECT_EQ(SendMessage(owner.hwnd(), kPing, 0, 0), 7);
  EXPECT_EQ(ranOn, owner.id());
}

INSTANTIATE_TEST_SUITE_P(Waits, SendServedWhileBlocked,
                         ::testing::Values(OwnerWait::GetMessage, OwnerWait::WaitMessage,
                                           OwnerWait::MsgWait));

TEST(Sending, PeekMessageServesAPendingSendWithNothingPosted) {
  Event queued;
  std::atomic<DWORD> ranOn{0};
  std::atomic<BOOL> peeked{TRUE};
  {
    // The owner blocks until the send is queued and then peeks exactly once.
    WindowThread owner({[&](HWND, UINT, WPARAM, LPARAM) {
                         ranOn = GetCurrentThreadId();
                         return LRESULT{3};
                       }},
                       [&](HWND) {
                         queued.Wait();  // the send is queued, nothing is posted
                         MSG m;
                         // The peek must serve the queued send and still return FALSE, since
                         // nothing was posted.
                         peeked = PeekMessage(&m, 0, 0, 0, PM_REMOVE);
                       });
    // Set only after the owner exists; the owner is blocked on queued, so nothing is served before
    // the send below queues and fires the hook.
    platform::SetQueueWakeHook(owner.id(), [&] { queued.Set(); });
    EXPECT_EQ(SendMessage(owner.hwnd(), kPing, 0, 0), 3);
    EXPECT_EQ(ranOn, owner.id());
  }
  // Checked after the scope's end joins the owner thread, so the peek has finished; peeked starts
  // TRUE so a peek that never ran also fails.
  EXPECT_FALSE(peeked) << "a served send was also reported as a message";
}

TEST(Sending, TimedOutSendNotYetPickedUpIsCancelled) {
  Event release;
  std::atomic<int> handled{0};
  WindowThread owner({[&](HWND, UINT msg, WPARAM, LPARAM) {
                       if (msg == kPing) ++handled;
                       return LRESULT{1};
                     }},
                     [&](HWND) {
                       release.Wait();  // serves nothing meanwhile
                       RunMessageLoop();
                     });
  DWORD_PTR result = 99;
  SetLastError(0);
  // The owner serves nothing while blocked on release, so the 20 ms pass and the send fails with
  // ERROR_TIMEOUT.
  EXPECT_EQ(SendMessageTimeout(owner.hwnd(), kPing, 0, 0, SMTO_NORMAL, 20, &result), 0);
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  EXPECT_EQ(result, 99u) << "a timed-out send wrote a result";
  release.Set();
  // Served in order: had the cancelled send stayed queued, it would run before this one.
  EXPECT_EQ(SendMessage(owner.hwnd(), kOther, 0, 0), 1);
  // Read after kOther was answered, so the cancelled kPing would already have run had it stayed
  // queued.
  EXPECT_EQ(handled, 0);
}

TEST(Sending, TimedOutSendWhoseHandlerRunsFinishesOnTheOwnerAndDropsItsResult) {
  // started is auto-reset, so IsSet in the loop consumes it; release and finished stay signalled
  // once set.
  Event started(false), release, finished;
  WindowThread owner({[&](HWND, UINT msg, WPARAM, LPARAM) {
    if (msg != kPing) return LRESULT{5};
    started.Set();
    release.Wait();
    finished.Set();
    return LRESULT{123};
  }});
  // A send can be cancelled before the owner picks it up; try until one was started.
  bool sawRunning = false;
  for (int attempt = 0; attempt < 50 && !sawRunning; ++attempt) {
    DWORD_PTR result = 0;
    SetLastError(0);
    // Each attempt waits 20 ms; once the owner has picked a send up, its handler blocks on release
    // and the sender still returns with a timeout, leaving result at its initial 0.
    EXPECT_EQ(SendMessageTimeout(owner.hwnd(), kPing, 0, 0, SMTO_NORMAL, 20, &result), 0);
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
    EXPECT_EQ(result, 0u);
    sawRunning = started.IsSet();
  }
  ASSERT_TRUE(sawRunning);
  // The handler is still blocked on release, so the timed-out sender came back while it was
  // running.
  EXPECT_FALSE(finished.IsSet()) << "the sender returned only after the handler";
  release.Set();
  finished.Wait();
  // After the handler ends and its result is discarded, the owner must still answer kOther with 5.
  EXPECT_EQ(SendMessage(owner.hwnd(), kOther, 0, 0), 5) << "the owner is stuck after a dropped result";
}

TEST(Sending, TwoThreadsSendingToEachOtherAtOnceBothComplete) {
  Event bothDone;
  struct Side {
    HWND hwnd = 0;
    LRESULT got = 0;
    Event ready, done;
  } a, b;
  // Each side makes its window, waits for the peer's, then sends to it; both sends are in flight
  // at once, so each side must answer the incoming send while waiting for its own reply.
  auto run = [&](Side& self, Side& peer, LRESULT answer) {
    // Local to run, and it lives until DestroyWindow at the end of the same call.
    WindowBehaviour behaviour{[answer](HWND, UINT, WPARAM, LPARAM) { return answer; }};
    self.hwnd = CreateTestWindow(&behaviour);
    self.ready.Set();
    peer.ready.Wait();
    self.got = SendMessage(peer.hwnd, kPing, 0, 0);
    self.done.Set();
    // Go on serving until the peer's send has been answered too.
    while (MsgWaitForMultipleObjects(1, &bothDone.h, FALSE, INFINITE, QS_ALLINPUT) !=
           WAIT_OBJECT_0) {
    }
    DestroyWindow(self.hwnd);
  };
  std::thread ta([&] { run(a, b, 1); });
  std::thread tb([&] { run(b, a, 2); });
  a.done.Wait();
  b.done.Wait();
  // Set only once both sides hold their answers, so neither window is destroyed while the other
  // still needs it.
  bothDone.Set();
  ta.join();
  tb.join();
  // a's window answers 1 and b's answers 2, so each receives the other's value.
  EXPECT_EQ(a.got, 2);
  EXPECT_EQ(b.got, 1);
}

TEST(Sending, SenderServesASendToItselfWhileItWaits) {
  // The owner's handler sends back to the waiting sender's window: only a sender
  // that serves its own queue while it waits lets this complete.
  std::atomic<DWORD> backOn{0};
  WindowBehaviour mine{[&](HWND, UINT, WPARAM wp, LPARAM) {
    backOn = GetCurrentThreadId();
    return LRESULT(wp + 1);
  }};
  const HWND me = CreateTestWindow(&mine);
  WindowThread owner({[me](HWND, UINT, WPARAM wp, LPARAM) {
    // Sends back to the test thread's window, which can only answer while that thread waits in its
    // own SendMessage.
    return SendMessage(me, kOther, wp, 0) * 10;
  }});
  // 4 goes to the owner, comes back as 4 + 1 = 5, and is returned as 5 * 10 = 50.
  EXPECT_EQ(SendMessage(owner.hwnd(), kPing, 4, 0), 50);
  EXPECT_EQ(backOn, GetCurrentThreadId());
  DestroyWindow(me);
}

TEST(Sending, SendWaitingForAWindowThatIsDestroyedFails) {
  Event queued, sent;
  std::atomic<LRESULT> got{-1};
  std::atomic<DWORD> error{0};
  std::atomic<int> handled{0};
  WindowThread owner({[&](HWND, UINT, WPARAM, LPARAM) {
                       ++handled;
                       return LRESULT{1};
                     }},
                     [&](HWND hwnd) {
                       // The hook sets queued from the sending thread once the send is queued; the
                       // window is then destroyed without the queue being served.
                       queued.Wait();  // the send is queued; nothing serves it here
                       DestroyWindow(hwnd);
                     });
  // Registered before the sender thread starts, so the hook cannot miss the send.
  platform::SetQueueWakeHook(owner.id(), [&] { queued.Set(); });
  std::thread sender([&] {
    DWORD_PTR result = 0;
    got = SendMessageTimeout(owner.hwnd(), kPing, 0, 0, SMTO_NORMAL, 10000, &result);
    error = GetLastError();
    sent.Set();
  });
  sent.Wait();
  sender.join();
  EXPECT_EQ(got, 0);
  // The 10 s timeout must not elapse: destroying the window ends the waiting send at once.
  EXPECT_EQ(error, ERROR_INVALID_WINDOW_HANDLE) << "the send waited for its time-out";
  EXPECT_EQ(handled, 0);
}

// exit() called inside the procedure of a send never returns to it: the sender, which
// the exit handlers may wait for, goes on as if the window had gone.
TEST(SendingDeathTest, ThreadThatExitsInsideTheProcedureLetsItsSenderGo) {
  // The threadsafe style runs the death test in a freshly started process, so the statics below
  // start new in the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static WindowBehaviour exits{[](HWND, UINT, WPARAM, LPARAM) -> LRESULT { std::exit(0); }};
        static const HWND target = CreateTestWindow(&exits);
        static std::atomic<bool> done{false};
        static std::atomic<LRESULT> got{-1};
        static std::atomic<DWORD> error{0};
        static auto* sender = new std::thread([] {
          // Targets a window owned by the main thread, which serves the send in RunMessageLoop and
          // then calls exit inside the handler.
          got = SendMessage(target, kPing, 0, 0);
          error = GetLastError();
          done = true;
        });
        std::atexit([] {
          // The bound only turns a sender that waits for good into a failure.
          for (int i = 0; i < 1000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
          // After up to 1000 waits of 10 ms, a sender still blocked makes the child print a
          // different line, so the expected output no longer matches.
          if (!done) {
            std::fprintf(stderr, "the sender still waits\n");
            return;
          }
          // Joined only once done is set, so the join cannot block.
          sender->join();
          // Printed to stderr, which EXPECT_EXIT matches against the expected text.
          std::fprintf(stderr, "the sender went on: %ld %lu\n", static_cast<long>(got.load()),
                       static_cast<unsigned long>(error.load()));
        });
        RunMessageLoop();
      },
      ::testing::ExitedWithCode(0), "the sender went on: 0 1400");
}

}  // namespace
