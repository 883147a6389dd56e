// The data-packet manager's use of an open port: a state user, a data handler of the
// dispatcher that reads every block, a timer trigger, all given up at the closing
// notice so that reopening never piles them up; and packets from their start to
// their end handed to OnStringPacket on the main thread.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "pack/AdPacket.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Sync.h"
#include "port/support/PortTestSupport.h"

using namespace porttest;

namespace {

bool IsManagerUser(const PortUserRecord& r, TApdDataPacketManager* m) {
  return r.Window == 0 && r.WantsState && r.StateCallback.Object == m;
}

int ManagerUsers(TApdCustomComPort& port, TApdDataPacketManager* m) {
  int n = 0;
  for (const auto& r : port.PortUsers) n += IsManagerUser(*r, m);
  return n;
}

// The live (not deleted) records of the manager's handler in the dispatcher.
int ManagerHandlers(TApdBaseDispatcher& d, TApdDataPacketManager* m) {
  TSectionLock lock(d.DispSection);
  int n = 0;
  for (const auto& h : d.EventHandlerList) n += !h->Deleted && h->Handler.Object == m;
  return n;
}

size_t TimerTriggers(TApdBaseDispatcher& d) {
  TSectionLock lock(d.DispSection);
  return d.TimerTriggerList.size();
}

// Another handler of the same dispatcher: it takes what it is told to take of each
// block and keeps what it saw.
class OtherHandler : public TObject {
 public:
  void Handle(DWORD Msg, DWORD Count, LONG) {
    if (Msg != TriggerAvailMessage) return;
    std::string block(Count, '\0');
    const DWORD take = TakeAll ? Count : 0;
    if (take > 0) dispatcher->GetBlock(reinterpret_cast<BYTE*>(block.data()), take);
    std::lock_guard<std::mutex> lock(mutex);
    announced += Count;
    if (take > 0) seen += block;
  }
  TTriggerEvent Event() { return TTriggerEvent(this, &OtherHandler::Handle); }
  std::string Seen() {
    std::lock_guard<std::mutex> lock(mutex);
    return seen;
  }
  TApdBaseDispatcher* dispatcher = nullptr;
  bool TakeAll = true;
  std::mutex mutex;
  std::string seen;
  std::atomic<size_t> announced{0};
};

class Packets : public TObject {
 public:
  void Take(TObject* Sender, AnsiString Data) {
    senders.push_back(Sender);
    texts.push_back(Data);
    threads.push_back(GetCurrentThreadId());
  }
  TStringPacketEvent Event() { return TStringPacketEvent(this, &Packets::Take); }
  std::vector<TObject*> senders;
  std::vector<AnsiString> texts;
  std::vector<DWORD> threads;
};

// Counts the bytes the dispatcher announces. Registered after the manager, it runs
// after the manager's handler in each dispatch: once it has been told of every byte
// sent, the manager has read them all.
class Arrivals {
 public:
  explicit Arrivals(TApdCustomComPort& port) : port_(port) {
    counter_.TakeAll = false;
    counter_.dispatcher = port.Dispatcher;
    port.Dispatcher->RegisterEventTriggerHandler(counter_.Event());
  }
  ~Arrivals() {
    if (port_.Dispatcher) port_.Dispatcher->DeregisterEventTriggerHandler(counter_.Event());
  }
  // Sends the bytes from the far end and waits until they have been dispatched.
  bool Deliver(platform::VirtualPort& remote, const std::string& bytes) {
    const size_t target = counter_.announced + bytes.size();
    remote.Send(bytes);
    return PumpUntil([&] { return counter_.announced >= target; });
  }

 private:
  TApdCustomComPort& port_;
  OtherHandler counter_;
};

// Bound to the port, disabled, taking one packet once enabled, into got.
void Bind(TApdDataPacket& packet, PortFixture& f, Packets& got) {
  packet.SetEnabled(false);
  packet.SetAutoEnable(false);
  packet.SetComPort(f.Port.get());
  packet.OnStringPacket = got.Event();
}

}  // namespace

TEST(DataPacketManager, RegistersWhileOpenAndGivesUpHandlerAndTriggerAtTheClosingNotice) {
  PortFixture f(3);
  // Registered before the manager, so told of the close after it.
  UserLog log;
  CallbackUser earlier(log, "earlier");
  f.Port->AttachStateCallback(earlier.StateCallback());
  TApdDataPacket packet(nullptr);
  packet.SetComPort(f.Port.get());
  TApdDataPacketManager* m = packet.Manager();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(ManagerUsers(*f.Port, m), 1);

  f.Port->SetOpen(true);
  TApdBaseDispatcher& d = *f.Port->Dispatcher;
  EXPECT_TRUE(m->HandlerRegistered());
  EXPECT_EQ(ManagerHandlers(d, m), 1);
  ASSERT_NE(m->TimerTrigger(), 0);
  void* record = nullptr;
  BYTE kind = 0;
  EXPECT_EQ(d.FindTrigger(m->TimerTrigger(), false, record, kind), 0);
  EXPECT_EQ(kind, 2);  // a timer trigger

  int handlersAtClosing = -1;
  size_t timersAtClosing = 99;
  log.OnEntry = [&](const std::string& e) {
    if (e != "earlier:closing") return;
    handlersAtClosing = ManagerHandlers(*f.Port->Dispatcher, m);
    timersAtClosing = TimerTriggers(*f.Port->Dispatcher);
  };
  f.Port->SetOpen(false);
  EXPECT_EQ(handlersAtClosing, 0);
  EXPECT_EQ(timersAtClosing, 0u);
  EXPECT_FALSE(m->HandlerRegistered());
  // Nothing of the manager's waits to be restored at the next open.
  EXPECT_TRUE(!f.Port->SavedTriggers.TimerList || f.Port->SavedTriggers.TimerList->empty());
  // It stays a port user, to hear of the next open.
  EXPECT_EQ(ManagerUsers(*f.Port, m), 1);
}

TEST(DataPacketManager, AHundredClosesAndReopensLeaveOneTriggerOneHandlerAndOneUser) {
  PortFixture f(3);
  TApdDataPacket packet(nullptr);
  packet.SetComPort(f.Port.get());
  TApdDataPacketManager* m = packet.Manager();
  for (int i = 0; i < 100; ++i) {
    f.Port->SetOpen(true);
    ASSERT_EQ(TimerTriggers(*f.Port->Dispatcher), 1u) << "open " << i;
    ASSERT_EQ(ManagerHandlers(*f.Port->Dispatcher, m), 1) << "open " << i;
    ASSERT_EQ(f.Port->PortUsers.size(), 1u) << "open " << i;
    f.Port->SetOpen(false);
  }
}

TEST(DataPacketManager, AChangeOfPortNumberOnAnOpenPortKeepsOneTriggerAndOneHandler) {
  PortFixture f(3);
  VirtualComPort other(4);
  TApdDataPacket packet(nullptr);
  packet.SetComPort(f.Port.get());
  f.Port->SetOpen(true);
  f.Port->SetComNumber(4);
  ASSERT_TRUE(f.Port->Open());
  EXPECT_TRUE(other.Local->IsOpen());
  EXPECT_EQ(TimerTriggers(*f.Port->Dispatcher), 1u);
  EXPECT_EQ(ManagerHandlers(*f.Port->Dispatcher, packet.Manager()), 1);
}

TEST(DataPacketManager, BindingToAnOpenPortRegistersAtOnceAndUnbindingGivesItAllUp) {
  PortFixture f(3);
  f.Port->SetOpen(true);
  TApdBaseDispatcher& d = *f.Port->Dispatcher;
  const size_t timersBefore = TimerTriggers(d);
  {
    TApdDataPacket packet(nullptr);
    packet.SetComPort(f.Port.get());
    TApdDataPacketManager* m = packet.Manager();
    EXPECT_EQ(ManagerHandlers(d, m), 1);
    EXPECT_EQ(TimerTriggers(d), timersBefore + 1);
    // A second packet on the same port shares the manager.
    TApdDataPacket second(nullptr);
    second.SetComPort(f.Port.get());
    EXPECT_EQ(second.Manager(), m);
    EXPECT_EQ(TimerTriggers(d), timersBefore + 1);
  }
  EXPECT_TRUE(f.Port->PortUsers.empty());
  TSectionLock lock(d.DispSection);
  for (const auto& h : d.EventHandlerList) EXPECT_TRUE(h->Deleted);
}

TEST(DataPacketManager, ReadsEveryBlockWhileAnotherHandlerSeesTheSameData) {
  PortFixture f(3);
  TApdDataPacket packet(nullptr);
  packet.SetEnabled(false);
  packet.SetComPort(f.Port.get());
  f.Port->SetOpen(true);
  std::string sent;
  for (int i = 0; i < 3000; ++i) sent.push_back(static_cast<char>('0' + i % 64));

  // Another handler that takes everything sees every byte, in order.
  OtherHandler reader;
  reader.dispatcher = f.Port->Dispatcher;
  f.Port->Dispatcher->RegisterEventTriggerHandler(reader.Event());
  for (size_t at = 0; at < sent.size(); at += 700) f.Com.Remote->Send(sent.substr(at, 700));
  ASSERT_TRUE(PumpUntil([&] { return reader.Seen().size() >= sent.size(); }));
  EXPECT_EQ(reader.Seen(), sent);
  f.Port->Dispatcher->DeregisterEventTriggerHandler(reader.Event());

  // One that takes nothing (registered after the manager, so told after it): the
  // manager still reads it all, so nothing stays unread.
  Arrivals looker(*f.Port);
  ASSERT_TRUE(looker.Deliver(*f.Com.Remote, sent));
  EXPECT_EQ(f.Port->InputCount(), 0u);
}

namespace {

struct PacketCase {
  const char* name;
  TPacketStartCond start;
  const char* startString;
  TPacketEndSet end;
  const char* endString;
  int size;
  bool include;
  std::vector<std::string> chunks;
  std::vector<std::string> expected;
};

}  // namespace

TEST(DataPacket, HandsTheTextFromItsStartToItsEndToOnStringPacketOnTheMainThread) {
  const TPacketEndSet byString = PacketEndBit(ecString);
  const std::vector<PacketCase> cases = {
      {"reply after echo, strings included", scString, "\r\n", byString, "OK\r\n", 1, true,
       {"AT+CSQ\r\r\n+CSQ: 21,", "0\r\n\r\nO", "K\r\n"},
       {"\r\n+CSQ: 21,0\r\n\r\nOK\r\n"}},
      {"strings left out", scString, "\r\n", byString, "OK\r\n", 1, false,
       {"AT+CSQ\r\r\n+CSQ: 21,0\r\n\r\nOK\r\n"},
       {"+CSQ: 21,0\r\n\r\n"}},
      {"start string split over blocks", scString, "+CREG", byString, "\r\n", 1, true,
       {"noise +CR", "EG: 0,1\r\nmore"},
       {"+CREG: 0,1\r\n"}},
      {"any data starts it", scAnyData, "", byString, "OK\r\n", 1, true,
       {"AT\r\r\nOK\r\n"},
       {"AT\r\r\nOK\r\n"}},
      {"end by size", scString, "<", PacketEndBit(ecPacketSize), "", 4, true,
       {"xx<abcdef"},
       {"<abc"}},
      {"no end condition: packet size", scAnyData, "", 0, "", 1, true,
       {"z"},
       {"z"}},
  };
  for (const PacketCase& c : cases) {
    SCOPED_TRACE(c.name);
    PortFixture f(3);
    Packets got;
    TApdDataPacket packet(nullptr);
    Bind(packet, f, got);
    packet.SetStartCond(c.start);
    packet.SetStartString(c.startString);
    packet.SetEndCond(c.end);
    packet.SetEndString(c.endString);
    packet.SetPacketSize(c.size);
    packet.SetIncludeStrings(c.include);
    f.Port->SetOpen(true);
    Arrivals arrivals(*f.Port);
    packet.SetEnabled(true);
    // One block after another, so that a condition split over two is seen as such.
    for (const std::string& chunk : c.chunks) ASSERT_TRUE(arrivals.Deliver(*f.Com.Remote, chunk));
    ASSERT_TRUE(PumpUntil([&] { return got.texts.size() >= c.expected.size(); }));
    PumpPending();
    EXPECT_EQ(got.texts, c.expected);
    ASSERT_FALSE(got.senders.empty());
    EXPECT_EQ(got.senders[0], &packet);
    EXPECT_EQ(got.threads[0], GetCurrentThreadId());
    // Without AutoEnable one packet disables it.
    EXPECT_FALSE(packet.Enabled());
  }
}

TEST(DataPacket, WithAutoEnableItGoesOnTakingPacketsAndDisabledItTakesNone) {
  PortFixture f(3);
  Packets got;
  TApdDataPacket packet(nullptr);
  Bind(packet, f, got);
  packet.SetAutoEnable(true);
  packet.SetStartString("\r\n");
  packet.SetEndCond(PacketEndBit(ecString));
  packet.SetEndString("OK\r\n");
  f.Port->SetOpen(true);
  Arrivals arrivals(*f.Port);

  ASSERT_TRUE(arrivals.Deliver(*f.Com.Remote, "\r\nOK\r\n"));
  PumpPending();
  EXPECT_TRUE(got.texts.empty());

  packet.SetEnabled(true);
  ASSERT_TRUE(arrivals.Deliver(*f.Com.Remote, "\r\nOK\r\n\r\nERROR\r\n\r\nOK\r\n"));
  ASSERT_TRUE(PumpUntil([&] { return got.texts.size() >= 2; }));
  EXPECT_EQ(got.texts, (std::vector<AnsiString>{"\r\nOK\r\n", "\r\nERROR\r\n\r\nOK\r\n"}));
  EXPECT_TRUE(packet.Enabled());
}

TEST(DataPacket, AStartedPacketWhoseEndNeverComesIsGivenUpAfterItsTimeOut) {
  std::atomic<DWORD> now{1000000};
  platform::SetClockForTesting([&] { return now.load(); });
  {
    PortFixture f(3);
    Packets got;
    TApdDataPacket packet(nullptr);
    Bind(packet, f, got);
    packet.SetStartString("<");
    packet.SetEndCond(PacketEndBit(ecString));
    packet.SetEndString(">");
    packet.SetTimeOut(2);
    f.Port->SetOpen(true);
    Arrivals arrivals(*f.Port);
    packet.SetEnabled(true);

    ASSERT_TRUE(arrivals.Deliver(*f.Com.Remote, "<lost"));
    // The manager's timer trigger runs out with the packet's time-out.
    now += 4 * MillisecondsPerTick;
    void* record = nullptr;
    BYTE kind = 0;
    ASSERT_TRUE(PumpUntil([&] {
      TApdBaseDispatcher& d = *f.Port->Dispatcher;
      TSectionLock lock(d.DispSection);
      return d.FindTrigger(packet.Manager()->TimerTrigger(), false, record, kind) == 0 &&
             !static_cast<TimerTrigger*>(record)->Active;
    }));
    ASSERT_TRUE(arrivals.Deliver(*f.Com.Remote, ">"));
    PumpPending();
    EXPECT_TRUE(got.texts.empty());
    f.Com.Remote->Send("<found>");
    ASSERT_TRUE(PumpUntil([&] { return !got.texts.empty(); }));
    EXPECT_EQ(got.texts, (std::vector<AnsiString>{"<found>"}));
  }
  platform::SetClockForTesting({});
}
