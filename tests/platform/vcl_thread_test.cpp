#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "platform/vcl/Classes.h"
#include "platform/win32/Messages.h"
#include "platform/win32/Sync.h"

namespace {

using namespace std::chrono_literals;

// The most-derived constructor finishes slowly and sets its field last: a body
// started before the object is whole reads the old value (and ThreadSanitizer
// reports the race).
class SlowlyBuiltThread : public TThread {
 public:
  explicit SlowlyBuiltThread(bool suspended) : TThread(suspended) {
    std::this_thread::sleep_for(20ms);
    value_ = 42;
  }
  int Seen = -1;

 protected:
  void Execute() override { Seen = value_; ReturnValue = value_ + 1; }

 private:
  int value_ = 0;
};

TEST(Thread, TheBodyStartsOnlyOnceTheObjectIsWholeAndWaitForGivesItsResult) {
  auto* t = NewThread<SlowlyBuiltThread>(false);
  EXPECT_EQ(t->WaitFor(), 43);
  EXPECT_EQ(t->Seen, 42);
  EXPECT_EQ(t->FatalException, nullptr);
  delete t;
}

TEST(Thread, ASuspendedThreadRunsOnlyAfterStart) {
  auto* t = NewThread<SlowlyBuiltThread>(true);
  t->Seen = 7;  // no body can be running yet: no race here
  EXPECT_THROW(t->WaitFor(), Exception);
  t->Start();
  EXPECT_EQ(t->WaitFor(), 43);
  EXPECT_EQ(t->Seen, 42);
  EXPECT_THROW(t->Start(), Exception);
  delete t;
}

class FlagThread : public TThread {
 public:
  explicit FlagThread(std::atomic<bool>* ran) : TThread(true), ran_(ran) {}

 protected:
  void Execute() override { *ran_ = true; }

 private:
  std::atomic<bool>* ran_;
};

TEST(Thread, DestroyingAThreadNeverStartedDoesNotRunItsBody) {
  std::atomic<bool> ran{false};
  delete NewThread<FlagThread>(&ran);
  EXPECT_FALSE(ran);
}

// The promise is shared so that it outlives whichever side lets go of it last.
class SelfFreeingThread : public TThread {
 public:
  SelfFreeingThread(std::shared_ptr<std::promise<std::thread::id>> gone,
                    std::future<void> release)
      : TThread(false), gone_(std::move(gone)), release_(std::move(release)) {
    FreeOnTerminate = true;
  }
  ~SelfFreeingThread() override { gone_->set_value(std::this_thread::get_id()); }

 protected:
  void Execute() override { release_.wait(); }

 private:
  std::shared_ptr<std::promise<std::thread::id>> gone_;
  std::future<void> release_;
};

TEST(Thread, AFreeOnTerminateThreadDeletesItselfOnItsOwnThread) {
  auto gone = std::make_shared<std::promise<std::thread::id>>();
  std::promise<void> release;
  auto goneFuture = gone->get_future();
  auto* t = NewThread<SelfFreeingThread>(gone, release.get_future());
  EXPECT_THROW(t->WaitFor(), Exception);  // still blocked in its body
  release.set_value();
  // A generous bound so that a thread that never frees itself fails the test.
  ASSERT_EQ(goneFuture.wait_for(30s), std::future_status::ready);
  EXPECT_NE(goneFuture.get(), std::this_thread::get_id());
}

class ThrowingThread : public TThread {
 public:
  explicit ThrowingThread(int kind) : TThread(false), kind_(kind) {}

 protected:
  void Execute() override {
    ReturnValue = -161;
    if (kind_ == 0) throw EInOutError("Device read error", 161);
    if (kind_ == 1) throw std::runtime_error("plain failure");
    throw 5;
  }

 private:
  int kind_;
};

TEST(Thread, AnExceptionEscapingTheBodyIsKeptNotFatal) {
  struct Case {
    int kind;
    const char* message;
    const char* className;
  };
  for (const Case& c : {Case{0, "Device read error", "EInOutError"},
                        Case{1, "plain failure", "Exception"},
                        Case{2, "Unknown exception in thread", "Exception"}}) {
    auto* t = NewThread<ThrowingThread>(c.kind);
    EXPECT_EQ(t->WaitFor(), -161);
    ASSERT_NE(t->FatalException, nullptr) << c.kind;
    EXPECT_EQ(t->FatalException->Message, c.message);
    EXPECT_EQ(t->FatalException->ClassName(), c.className);
    delete t;
  }
}

// Its body uses nothing of the derived object once it runs, since the derived
// part is gone by the time the base destructor waits for the body.
class LoopingThread : public TThread {
 public:
  LoopingThread(std::promise<void>* running, std::atomic<bool>* sawTerminated)
      : TThread(false), running_(running), sawTerminated_(sawTerminated) {}

 protected:
  void Execute() override {
    std::atomic<bool>* saw = sawTerminated_;
    running_->set_value();
    while (!Terminated()) std::this_thread::sleep_for(1ms);
    *saw = true;
  }

 private:
  std::promise<void>* running_;
  std::atomic<bool>* sawTerminated_;
};

TEST(Thread, DestroyingARunningThreadTerminatesItAndWaitsForItsEnd) {
  std::promise<void> running;
  std::atomic<bool> sawTerminated{false};
  auto* t = NewThread<LoopingThread>(&running, &sawTerminated);
  running.get_future().wait();
  delete t;
  EXPECT_TRUE(sawTerminated);
}

class IdThread : public TThread {
 public:
  IdThread() : TThread(true) {}
  uint32_t IdInside = 0;
  int NiceInside = 0;

 protected:
  void Execute() override {
    IdInside = GetCurrentThreadId();
    errno = 0;
    NiceInside = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  }
};

TEST(Thread, ThreadIdIsThePlatformIdOfTheBodysThread) {
  auto* t = NewThread<IdThread>();
  const uint32_t before = t->ThreadID();
  t->Start();
  t->WaitFor();
  EXPECT_NE(before, 0u);
  EXPECT_EQ(before, t->IdInside);
  EXPECT_NE(t->IdInside, GetCurrentThreadId());
  delete t;
}

TEST(Thread, ALowerPriorityReachesTheRunningThread) {
  const int base = ::getpriority(PRIO_PROCESS, 0);
  if (base >= 10) GTEST_SKIP() << "process already runs at nice " << base;
  auto* t = NewThread<IdThread>();
  t->SetPriority(tpLowest);
  EXPECT_EQ(t->Priority(), tpLowest);
  t->Start();
  t->WaitFor();
  EXPECT_GT(t->NiceInside, base);
  delete t;
}

LRESULT AnswerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_USER + 1) return 1234;
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

// Its body sends to a window of the thread that waits for it.
class SendingThread : public TThread {
 public:
  explicit SendingThread(HWND target) : TThread(false), target_(target) {}

 protected:
  void Execute() override {
    DWORD_PTR answer = 0;
    // Long enough that a waiter that answers nothing makes the send fail.
    if (SendMessageTimeout(target_, WM_USER + 1, 0, 0, SMTO_NORMAL, 10000, &answer) != 0)
      ReturnValue = static_cast<int>(answer);
  }

 private:
  HWND target_;
};

TEST(Thread, WaitForAnswersSendsFromTheBodyToTheWaitingThread) {
  WNDCLASS wc{0, AnswerProc, "VclThreadWaitAnswer"};
  RegisterClass(&wc);
  const HWND wnd = CreateWindowEx(0, "VclThreadWaitAnswer", "", 0, 0, 0, 0, 0, 0, nullptr,
                                  nullptr, nullptr);
  ASSERT_NE(wnd, 0);
  auto* t = NewThread<SendingThread>(wnd);
  EXPECT_EQ(t->WaitFor(), 1234);
  delete t;
  DestroyWindow(wnd);
  UnregisterClass("VclThreadWaitAnswer");
}

}  // namespace
