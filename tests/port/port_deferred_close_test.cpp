// A close that meets a running trigger dispatch finishes later, through the port's
// own message: meanwhile the port reads closed, an open asked for is carried out
// after the teardown, and the component may even be destroyed.
#include <gtest/gtest.h>

#include "port/AdPort.h"
#include "port/DispatcherList.h"
#include "port/support/PortTestSupport.h"
#include "port/support/TestDispatcher.h"

using namespace porttest;

namespace {

class Catchall : public TObject {
 public:
  void Trigger(TObject*, WORD Msg, WORD Handle, WORD Data) {
    if (Msg == PortClosingMessage) {
      ++closingMessages;
      EXPECT_EQ(Handle, 0);
      EXPECT_EQ(Data, 0);
    }
  }
  int closingMessages = 0;
};

// A port over the test device layer, whose "dispatcher thread" the test plays.
struct DeferredFixture {
  DeferredFixture() : port(nullptr) {
    port.SetComNumber(1);
    port.DispatcherFactory = [this](TApdCustomComPort* p) {
      made.push_back(new TestDispatcher(p));
      return made.back();
    };
    port.AttachStateCallback(user.StateCallback());
    port.SetOnTrigger(TPortTriggerEvent(&catchall, &Catchall::Trigger));
  }
  UserLog log;
  CallbackUser user{log, "user"};
  Catchall catchall;
  std::vector<TestDispatcher*> made;
  TApdComPort port;
};

bool InDispatcherList(int index, TApdBaseDispatcher* d) {
  TDispatcherListLock lock;
  return index < DispatcherListCount() && DispatcherListItem(index) == d;
}

}  // namespace

TEST(PortDeferredClose, CloseDuringADispatchCompletesLaterAndAnOpenMeanwhileFollowsIt) {
  DeferredFixture f;
  f.port.SetOpen(true);
  TestDispatcher* first = f.made.back();
  first->Dispatching = true;  // a trigger dispatch runs on the dispatcher thread

  f.port.SetOpen(false);
  EXPECT_FALSE(f.port.Open());
  EXPECT_EQ(f.port.OpenState, osClosing);
  EXPECT_EQ(f.port.Dispatcher, first);
  EXPECT_TRUE(first->ClosePending);
  EXPECT_EQ(f.log.Entries, (std::vector<std::string>{"user:opened", "user:closing", "user:closed"}));

  // Meanwhile the operations do nothing and report nothing.
  const DWORD queued = first->OutBuffUsed();
  EXPECT_NO_THROW(f.port.SendText("AT\r"));
  EXPECT_EQ(first->OutBuffUsed(), queued);
  EXPECT_EQ(f.port.NewTimerTrigger(), 0);

  f.port.SetOpen(true);
  EXPECT_TRUE(f.port.ReopenPending);
  // While the threads run, the message comes back again and again.
  ASSERT_TRUE(PumpUntil([&] { return f.catchall.closingMessages >= 3; }));
  EXPECT_EQ(f.port.OpenState, osClosing);
  EXPECT_EQ(f.made.size(), 1u);

  // The dispatch ends and the dispatcher thread finishes the close.
  first->Dispatching = false;
  first->DonePort();
  ASSERT_TRUE(PumpUntil([&] { return f.port.OpenState == osOpen; }));
  ASSERT_EQ(f.made.size(), 2u);
  EXPECT_EQ(f.port.Dispatcher, f.made[1]);
  EXPECT_TRUE(f.port.Open());
  EXPECT_FALSE(f.port.ReopenPending);
  EXPECT_EQ(f.log.Entries.back(), "user:opened");
  EXPECT_EQ(f.log.Entries.size(), 4u);
}

TEST(PortDeferredClose, DestroyingThePortWhileItsCloseWaitsFinishesTheClose) {
  int index = -1;
  TestDispatcher* first = nullptr;
  {
    DeferredFixture f;
    f.port.SetOpen(true);
    first = f.made.back();
    index = first->DispatcherHandle;
    first->Dispatching = true;
    f.port.SetOpen(false);
    ASSERT_EQ(f.port.OpenState, osClosing);
    first->Dispatching = false;
  }
  // The pending message has nothing left to reach.
  PumpPending();
  EXPECT_FALSE(InDispatcherList(index, first));
}

// The port's own event closes it on a running port, and the port is destroyed while
// the close still waits for its message: the teardown the destructor finishes must
// not be finished a second time by that message, served while the threads stop.
TEST(PortDeferredClose, DestroyingThePortRightAfterItsTriggerEventClosedItStopsItsThreadsOnce) {
  ModalRecorder boxes;
  ScopedComMap map;
  VirtualComPort com(4);
  struct Closer : TObject {
    TApdCustomComPort* port = nullptr;
    int calls = 0;
    void Avail(TObject*, WORD) {
      ++calls;
      port->SetOpen(false);
    }
  };
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    Closer closer;
    auto port = std::make_unique<TApdComPort>(nullptr);
    port->SetComNumber(4);
    port->SetPromptForPort(false);
    closer.port = port.get();
    port->SetOnTriggerAvail(TTriggerAvailEvent(&closer, &Closer::Avail));
    port->SetOpen(true);
    com.Remote->Send("x");
    // Only the trigger's send is served here, so the close's message stays queued.
    for (int i = 0; i < 3000 && closer.calls == 0; ++i) MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, 0);
    ASSERT_EQ(closer.calls, 1);
    ASSERT_EQ(port->OpenState, osClosing);
    ASSERT_TRUE(platform::HasPendingMessages());
    const int index = port->Dispatcher->DispatcherHandle;
    TApdBaseDispatcher* dispatcher = port->Dispatcher;
    port.reset();
    EXPECT_FALSE(com.Local->IsOpen());
    PumpPending();
    EXPECT_FALSE(InDispatcherList(index, dispatcher));
  }
  EXPECT_TRUE(boxes.Boxes().empty());
}

TEST(PortDeferredClose, ClosingInsideATriggerEventNeitherHangsNorShowsABox) {
  PortFixture f;
  ModalRecorder boxes;
  struct Closer : TObject {
    TApdCustomComPort* port = nullptr;
    int calls = 0;
    TOpenState stateAfterClose = osOpen;
    bool openAfterClose = true;
    bool reopen = false;
    void Avail(TObject*, WORD) {
      ++calls;
      port->SetOpen(false);
      stateAfterClose = port->OpenState;
      openAfterClose = port->Open();
      if (reopen) port->SetOpen(true);
    }
  } closer;
  closer.port = f.Port.get();
  f.Port->SetOnTriggerAvail(TTriggerAvailEvent(&closer, &Closer::Avail));
  f.Port->SetOpen(true);
  f.Com.Remote->Send("x");
  ASSERT_TRUE(PumpUntil([&] { return closer.calls == 1 && f.Port->OpenState == osClosed; }));
  // The event returned before the dispatcher was stopped: the close was deferred.
  EXPECT_EQ(closer.stateAfterClose, osClosing);
  EXPECT_FALSE(closer.openAfterClose);
  EXPECT_EQ(f.Port->Dispatcher, nullptr);
  EXPECT_FALSE(f.Com.Local->IsOpen());
  EXPECT_TRUE(boxes.Boxes().empty());

  // Closed and opened again from the event: the port comes back and still delivers.
  closer.reopen = true;
  f.Port->SetOpen(true);
  f.Com.Remote->Send("y");
  ASSERT_TRUE(PumpUntil([&] { return closer.calls == 2 && f.Port->OpenState == osOpen; }));
  EXPECT_TRUE(f.Com.Local->IsOpen());
  closer.reopen = false;
  f.Com.Remote->Send("z");
  EXPECT_TRUE(PumpUntil([&] { return closer.calls == 3 && f.Port->OpenState == osClosed; }));
  EXPECT_TRUE(boxes.Boxes().empty());
}
