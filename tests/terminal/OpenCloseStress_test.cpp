// Opening and closing a port again and again with a terminal and the status lights
// bound and data flowing both ways over a pseudo-terminal: every cycle carries data
// each way, the triggers stay one set, and at the end no thread, descriptor or
// device handle is left over. DORU_STRESS_CYCLES sets the number of cycles (100 by
// default). Needs no toolkit, so it runs under ThreadSanitizer too.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "lights/AdStatLt.h"
#include "platform/support/PtyPair.h"
#include "platform/win32/ComMap.h"
#include "platform/win32/Handles.h"
#include "platform/win32/Messages.h"
#include "port/OoMisc.h"
#include "terminal/ADTrmEmu.h"

namespace {

constexpr int kCom = 45;

int Cycles() {
  const char* v = std::getenv("DORU_STRESS_CYCLES");
  const int n = v && *v ? std::atoi(v) : 100;
  return n > 0 ? n : 100;
}

size_t Entries(const char* folder) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

// Serves the queue until done() holds. Under traffic every round serves a message,
// so the bound is a time: a generous guard, never a figure the test depends on.
bool Serve(const std::function<bool()>& done) {
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > guard) return false;
    if (ProcessOneMessage() == 0) MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
  return true;
}

// The far end: one thread writes lines while the other reads what the port sends.
class FarEnd {
 public:
  explicit FarEnd(int master) : master_(master) {
    writer_ = std::thread([this] { Write(); });
    reader_ = std::thread([this] { Read(); });
  }
  ~FarEnd() {
    stop_ = true;
    writer_.join();
    reader_.join();
  }
  size_t Received() const { return received_.load(); }

 private:
  bool Wait(short what) {
    pollfd p{master_, what, 0};
    return poll(&p, 1, 5) > 0 && (p.revents & what);
  }
  void Write() {
    static const char line[] = "+CSQ: 21,99\r\nRING\r\n";
    while (!stop_) {
      if (Wait(POLLOUT)) (void)!write(master_, line, sizeof line - 1);
    }
  }
  void Read() {
    char buf[4096];
    while (!stop_) {
      if (!Wait(POLLIN)) continue;
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n > 0) received_ += static_cast<size_t>(n);
    }
  }
  int master_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> received_{0};
  std::thread writer_, reader_;
};

struct Bench {
  Bench() : map_(), env_(platform::kComMapVariable, map_.path().c_str()) {
    map_.Link("COM" + std::to_string(kCom), pty.SlavePath());
    // Held open here too, so the master never reads as hung up between the cycles.
    slave = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    Port = new TApdComPort(&Form);
    Port->SetComNumber(kCom);
    Port->SetPromptForPort(false);
    Terminal = new TAdTerminal(&Form);
    Terminal->SetComPort(Port);
    Terminal->HandleNeeded();
    Terminal->SetCaptureFile(map_.path() + "/capture");
    Terminal->SetCapture(cmOn);
    TLightSet& s = *(Controller = new TApdSLController(&Form))->Lights();
    for (TApdCustomStatusLight** l : {&s.CTSLight, &s.DSRLight, &s.DCDLight, &s.RINGLight, &s.TXDLight, &s.RXDLight,
                                &s.ERRORLight})
      *l = new TApdStatusLight(&Form);
    Controller->SetComPort(Port);
  }
  ~Bench() {
    if (slave >= 0) close(slave);
  }
  uintmax_t Captured() const {
    std::error_code ec;
    const uintmax_t n = std::filesystem::file_size(map_.path() + "/capture", ec);
    return ec ? 0 : n;
  }
  size_t Triggers() const {
    TApdBaseDispatcher* d = Port->Dispatcher;
    TSectionLock lock(d->DispSection);
    return d->TimerTriggerList.size() + d->StatusTriggerList.size() + d->DataTriggerList.size();
  }
  serialtest::PtyPair pty;
  int slave = -1;
  TComponent Form{nullptr};
  TApdComPort* Port = nullptr;
  TAdTerminal* Terminal = nullptr;
  TApdSLController* Controller = nullptr;

 private:
  serialtest::TempDir map_;
  serialtest::ScopedEnv env_;
};

}  // namespace

TEST(OpenCloseStress, CyclesWithTerminalLightsAndTrafficLeaveNoThreadDescriptorOrTrigger) {
  Bench b;
  ASSERT_TRUE(b.pty.ok());
  ASSERT_GE(b.slave, 0);
  FarEnd far(b.pty.Master());
  const auto cycle = [&](size_t* triggers) {
    b.Port->SetOpen(true);
    if (!b.Controller->LightsOn()) b.Controller->SetLightsOn(true);
    ASSERT_TRUE(Serve([&] { return b.Terminal->HandlerRegistered(); }));
    const HANDLE device = b.Port->Dispatcher->ComHandle;
    ASSERT_TRUE(platform::LookupHandle(device));
    // Data both ways in every cycle: lines from the far end reach the terminal's
    // screen (its capture file grows), and a command reaches the far end.
    const uintmax_t shown = b.Captured();
    const size_t sent = far.Received();
    b.Port->SendText("AT+CSQ\r");
    ASSERT_TRUE(Serve([&] { return b.Captured() > shown; })) << "nothing received";
    ASSERT_TRUE(Serve([&] { return far.Received() >= sent + 7; })) << "nothing sent";
    if (*triggers == 0) *triggers = b.Triggers();
    ASSERT_EQ(b.Triggers(), *triggers);
    b.Port->SetOpen(false);
    // A port that closed itself after a worker error reads closed already.
    ASSERT_TRUE(Serve([&] { return b.Port->OpenState == osClosed; }));
    EXPECT_FALSE(platform::LookupHandle(device));
  };

  const size_t threads = Entries("/proc/self/task"), descriptors = Entries("/proc/self/fd");
  size_t triggers = 0;
  cycle(&triggers);
  ASSERT_GT(triggers, 0u);
  const int cycles = Cycles();
  for (int i = 0; i < cycles && !HasFatalFailure(); ++i) {
    SCOPED_TRACE(i);
    cycle(&triggers);
  }
  // Worker threads end on their own after the close: wait for them, within a bound.
  EXPECT_TRUE(Serve([&] { return Entries("/proc/self/task") == threads; }))
      << Entries("/proc/self/task") << " threads, " << threads << " before";
  EXPECT_EQ(Entries("/proc/self/fd"), descriptors);
}
