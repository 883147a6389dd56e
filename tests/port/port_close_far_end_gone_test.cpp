// A far end that vanishes right before or during a close: the workers stop on the
// device's failure, and the close's flush waits for the writer's answer only while the
// writer runs, never for one that has stopped.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/vcl/Dialogs.h"
#include "platform/win32/Clock.h"
#include "platform/win32/LastError.h"
#include "port/AdPort.h"
#include "port/support/PortTestSupport.h"

using namespace porttest;

namespace {

// The platform's clock stands still, so no time-out measured by it ever ends a wait.
// Should the test hang all the same, the guard, far beyond what the rounds need, lets
// the clock run (every look moves it on by a second) and marks the test failed.
class StillClockWithGuard {
 public:
  explicit StillClockWithGuard(std::chrono::seconds limit) {
    platform::SetClockForTesting([] { return DWORD{1000}; });
    guard_ = std::thread([this, limit] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (cv_.wait_for(lock, limit, [this] { return done_; })) return;
      fired_ = true;
      platform::SetClockForTesting([] {
        static std::atomic<DWORD> now{1000};
        return now += 1000;
      });
    });
  }
  ~StillClockWithGuard() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    guard_.join();
    platform::SetClockForTesting({});
  }
  bool Fired() const { return fired_; }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::atomic<bool> fired_{false};
  std::thread guard_;
};

// Answers every box on the thread that asks. The writer's error box is held until the
// close's flush has emptied the output ring: the writer has then stopped for good but
// still counts as the port's writer while the flush waits.
class HeldWriterBox {
 public:
  HeldWriterBox() {
    platform::vcl::SetModalResponder([this](const platform::vcl::TModalRequest& r) {
      const bool writer = r.Text.find("Device write error") != String::npos;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        texts_.push_back(r.Text);
      }
      if (writer) {
        writerBoxUp = true;
        PollUntil([this] {
          TApdBaseDispatcher* d = closing.load();
          return d != nullptr && d->OutRingUsed() == 0;
        });
      }
      return platform::vcl::TModalAnswer{IDOK, {}};
    });
  }
  ~HeldWriterBox() { platform::vcl::SetModalResponder({}); }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_.size();
  }

  std::atomic<bool> writerBoxUp{false};
  std::atomic<TApdBaseDispatcher*> closing{nullptr};

 private:
  std::mutex mutex_;
  std::vector<String> texts_;
};

}  // namespace

TEST(PortCloseFarEndGone, AFarEndVanishingRightBeforeOrDuringACloseNeverLeavesTheCloseWaitingForTheWriter) {
  enum class Vanishes {
    BeforeTheClose,  // the writer's own write failed and its error box is up
    DuringTheClose,  // the reader fails as the close begins, while a write stalls
  };
  struct Case {
    Vanishes when;
    int rounds;
  };
  const Case cases[] = {{Vanishes::BeforeTheClose, 12}, {Vanishes::DuringTheClose, 12}};

  PortFixture f;
  HeldWriterBox boxes;
  UserLog log;
  CallbackUser user(log, "user");
  f.Port->AttachStateCallback(user.StateCallback());
  bool vanishAtClosing = false;
  log.OnEntry = [&](const std::string& entry) {
    if (entry != "user:closing" || !vanishAtClosing) return;
    f.Com.Local->FailCall("ReadFile", ERROR_GEN_FAILURE);
    f.Com.Remote->Send("x");
  };

  StillClockWithGuard clock(std::chrono::seconds(45));
  for (const Case& c : cases) {
    for (int round = 0; round < c.rounds && !clock.Fired(); ++round) {
      SCOPED_TRACE(testing::Message() << "case " << int(c.when) << " round " << round);
      f.Com.Local->ClearFailures();
      f.Com.Local->ReleaseWrites();
      boxes.closing = nullptr;
      boxes.writerBoxUp = false;
      const size_t boxesBefore = boxes.Count();
      f.Port->SetOpen(true);
      ASSERT_EQ(f.Port->OpenState, osOpen);

      if (c.when == Vanishes::BeforeTheClose) {
        f.Com.Local->FailCall("WriteFile", ERROR_GEN_FAILURE);
        f.Port->SendText("AT\r");
        ASSERT_TRUE(PollUntil([&] { return boxes.writerBoxUp.load(); }));
        // Output that nobody will send any more, for the close to drop.
        f.Port->SendText("ATI\r");
        ASSERT_EQ(f.Port->OutputCount(), 4u);
      } else {
        f.Com.Local->StallWrites();
        f.Port->SendText("AT\r");
        ASSERT_TRUE(PumpUntil([&] { return f.Port->OutputCount() == 0; }));
      }
      vanishAtClosing = c.when == Vanishes::DuringTheClose;
      boxes.closing = f.Port->Dispatcher;

      f.Port->SetOpen(false);
      vanishAtClosing = false;

      EXPECT_EQ(f.Port->OpenState, osClosed);
      EXPECT_EQ(f.Port->Dispatcher, nullptr);
      EXPECT_FALSE(f.Com.Local->IsOpen());
      // A reader that meets the close's stop first reports nothing.
      if (c.when == Vanishes::BeforeTheClose)
        EXPECT_EQ(boxes.Count(), boxesBefore + 1);
      else
        EXPECT_LE(boxes.Count(), boxesBefore + 1);
      // The failure's own notice finds the port closed already.
      PumpPending();
      EXPECT_EQ(f.Port->OpenState, osClosed);
    }
  }
  EXPECT_FALSE(clock.Fired()) << "a close waited for the writer's answer until its time-out";
}
