// A worker's synchronized handler call, and the text of the worker error box.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "port/ApdDispatcherThread.h"

namespace {

struct Recorder : TObject {
  std::atomic<DWORD> msg{0}, trigger{0};
  std::atomic<LONG> param{0};
  std::atomic<bool> called{false};
  void Handle(DWORD Msg, DWORD Trigger, LONG Param) {
    msg = Msg;
    trigger = Trigger;
    param = Param;
    called = true;
  }
};

// A worker whose whole body is one synchronized handler call.
class SyncCaller : public TApdDispatcherThread {
 public:
  SyncCaller(Recorder& r, std::atomic<bool>& returned) : TApdDispatcherThread(nullptr), r_(r), returned_(returned) {}

 protected:
  void Execute() override {
    SynchronizeHandler(0x7E04, 24, TTriggerEvent(&r_, &Recorder::Handle), 0x30005);
    // The call returns only after the handler has run.
    returned_ = r_.called.load();
  }

 private:
  Recorder& r_;
  std::atomic<bool>& returned_;
};

TEST(WorkerThreads, ASynchronizedHandlerGetsItsArgumentsAndHasRunWhenTheCallReturns) {
  Recorder r;
  std::atomic<bool> returned{false};
  NewThread<SyncCaller>(r, returned);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!returned && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(returned);
  EXPECT_EQ(r.msg, 0x7E04u);
  EXPECT_EQ(r.trigger, 24u);
  EXPECT_EQ(r.param, 0x30005);
}

TEST(WorkerThreads, TheErrorBoxTextNamesTheClassAndEndsTheMessageWithAPeriod) {
  const String plain = WorkerExceptionText("EInOutError", "Device read error", nullptr);
  EXPECT_EQ(plain.rfind("Exception EInOutError in module ", 0), 0u) << plain;
  EXPECT_NE(plain.find(" at "), String::npos);
  EXPECT_TRUE(plain.ends_with(".\r\nDevice read error.\r\n")) << plain;
  // A message that has its period already gets no second one.
  const String dotted = WorkerExceptionText("Exception", "Dispatcher already started.", nullptr);
  EXPECT_TRUE(dotted.ends_with(".\r\nDispatcher already started.\r\n")) << dotted;
}

}  // namespace
