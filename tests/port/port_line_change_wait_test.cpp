// A line change waits for the output to drain: the main thread goes on serving the
// sends addressed to it meanwhile, and a close asked for by one of them waits until
// the change has ended.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/win32/Clock.h"
#include "platform/win32/Messages.h"
#include "port/AdPort.h"
#include "port/support/PortTestSupport.h"

using namespace porttest;

namespace {

class Receiver : public TObject {
 public:
  void Avail(TObject* CP, WORD Count) {
    std::string bytes(Count, '\0');
    static_cast<TApdCustomComPort*>(CP)->Dispatcher->GetBlock(reinterpret_cast<BYTE*>(bytes.data()), Count);
    received += bytes;
    if (changing) receivedWhileChanging += bytes;
  }
  std::string received, receivedWhileChanging;
  bool changing = false;
};

// Puts output into the ring that cannot leave: the writer holds a first block in a
// stalled write, and the second waits behind it.
void StallOutput(PortFixture& f) {
  f.Com.Local->StallWrites();
  f.Port->SendText("ATI\r");
  ASSERT_TRUE(PumpUntil([&] { return f.Port->OutputCount() == 0; }));
  f.Port->SendText("AT+CSQ\r");
  ASSERT_EQ(f.Port->OutputCount(), 7u);
}

// A window of the main thread that closes the port when it is sent WM_USER.
LRESULT CloserProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_USER) {
    reinterpret_cast<TApdComPort*>(GetWindowLongPtr(hwnd, GWLP_USERDATA))->SetOpen(false);
    return 1;
  }
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

}  // namespace

TEST(PortLineChangeWait, AReplyArrivingWhileOutputIsStalledReachesOnTriggerAvailDuringTheChange) {
  PortFixture f;
  Receiver r;
  f.Port->SetOnTriggerAvail(TTriggerAvailEvent(&r, &Receiver::Avail));
  f.Port->SetOpen(true);
  StallOutput(f);

  bool replied = false;
  MainThreadSleeps sleeps([&] {
    if (!replied) {
      replied = true;
      f.Com.Remote->Send("OK\r\n");
    }
    // Once the reply is in, the far end reads again and the drain can end.
    if (r.received == "OK\r\n") f.Com.Local->ReleaseWrites();
  });
  r.changing = true;
  f.Port->SetBaud(38400);
  r.changing = false;

  EXPECT_EQ(r.receivedWhileChanging, "OK\r\n");
  EXPECT_EQ(f.Port->Baud(), 38400);
  EXPECT_EQ(f.Com.Local->State().BaudRate, 38400u);
  f.Port->SetOpen(false);
}

TEST(PortLineChangeWait, ACloseAskedForDuringAStalledDrainRunsOnlyOnceTheChangeHasEnded) {
  WNDCLASS wc{0, &CloserProc, "PortLineChangeCloser"};
  RegisterClass(&wc);
  PortFixture f;
  f.Port->SetOpen(true);
  const HWND closer = CreateWindowEx(0, "PortLineChangeCloser", "", 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
  ASSERT_NE(closer, 0);
  SetWindowLongPtr(closer, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(f.Port.get()));
  StallOutput(f);

  // Another thread's send, as a box or a window of another thread would make it.
  std::atomic<bool> closeServed{false};
  std::thread sender;
  MainThreadSleeps sleeps([&] {
    if (!sender.joinable()) {
      sender = std::thread([&] {
        DWORD_PTR result = 0;
        if (SendMessageTimeout(closer, WM_USER, 0, 0, SMTO_NORMAL, 3000, &result) && result == 1) closeServed = true;
      });
    }
    if (closeServed) f.Com.Local->ReleaseWrites();
  });
  try {
    f.Port->SetBaud(38400);
  } catch (const Exception&) {
    // The device closed before the change could be written.
  }
  sender.join();

  EXPECT_TRUE(closeServed) << "the send was not served during the drain";
  ASSERT_TRUE(PumpUntil([&] { return f.Port->OpenState == osClosed && f.Port->Dispatcher == nullptr; }));
  EXPECT_FALSE(f.Port->Open());
  EXPECT_FALSE(f.Com.Local->IsOpen());
  DestroyWindow(closer);
  UnregisterClass("PortLineChangeCloser");
}
