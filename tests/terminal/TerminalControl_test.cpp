// The terminal control on a virtual port: binding and activation, received bytes
// on the screen in order, written text, re-creation of its window, a port opened
// before the window exists, a close deferred by a trigger event, and destruction
// while bytes stream in.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "port/ApdBaseDispatcher.h"
#include "terminal/ADTrmEmu.h"
#include "terminal/support/BufferText.h"
#include "terminal/support/TerminalTestSupport.h"

using buffertest::Trimmed;
using termtest::PortOnVirtualCom;
using termtest::ServeUntil;

namespace {

// The emulator's ProcessBlock calls, with what they carried.
class CountingTTY : public TAdTTYEmulator {
 public:
  CountingTTY() : TAdTTYEmulator(nullptr) {}
  // Each call is recorded, one entry in blocks and one in sources, before the block goes on to the
  // base emulator, so the screen still changes and tests can count how many blocks a drain made.
  void ProcessBlock(const void* data, int len, TAdCharSource source) override {
    blocks.emplace_back(static_cast<const char*>(data), static_cast<size_t>(len));
    sources.push_back(source);
    TAdTTYEmulator::ProcessBlock(data, len, source);
  }
  void LazyPaint() override {
    ++lazyPaints;
    TAdTTYEmulator::LazyPaint();
  }
  // blocks and sources stay parallel: entry i of each comes from the same ProcessBlock call.
  std::vector<std::string> blocks;
  std::vector<TAdCharSource> sources;
  int lazyPaints = 0;
};

// Counts the entries in the port's dispatcher list that are not flagged Deleted and whose handler
// is the terminal's data handler; a port without a dispatcher counts 0. The list is walked under
// DispSection so the dispatcher thread cannot change it meanwhile.
int HandlersOf(TApdCustomComPort* port, const TAdCustomTerminal& t) {
  if (!port->Dispatcher) return 0;
  TSectionLock lock(port->Dispatcher->DispSection);
  int n = 0;
  for (const auto& h : port->Dispatcher->EventHandlerList)
    if (!h->Deleted && h->Handler == t.DataAvailHandler()) ++n;
  return n;
}

// Polls through ServeUntil, so posted input gets drained between checks, and returns ServeUntil's
// result; it reads whichever emulator is current.
bool ShowsLine(TAdCustomTerminal& t, int row, const std::string& text) {
  return ServeUntil([&] { return Trimmed(*t.CurrentEmulator()->Buffer(), row) == text; });
}

}  // namespace

TEST(TerminalBinding, RegistersWhenThePortOpensAndLeavesAtItsClosing) {
  PortOnVirtualCom com;
  // With AutoOpen off, binding cannot open the port itself, so activation has to wait for the
  // explicit SetOpen below.
  com.Port->SetAutoOpen(false);
  TAdTerminal t(nullptr);
  t.SetComPort(com.Port.get());
  t.HandleNeeded();
  EXPECT_EQ(com.Port->PrimaryTerminal, &t);
  // A short serve with a condition that never holds gives any posted activation its chance;
  // nothing registers while the port stays closed.
  ServeUntil([] { return false; }, 5);
  EXPECT_FALSE(t.HandlerRegistered());  // a closed port without AutoOpen: it waits
  EXPECT_TRUE(t.ActivatePending);
  com.Port->SetOpen(true);
  ASSERT_TRUE(ServeUntil([&] { return t.HandlerRegistered(); }));
  // Exactly one: activation after the open must not add a second handler beside an earlier one.
  EXPECT_EQ(HandlersOf(com.Port.get(), t), 1);
  com.Remote->Send("OK\r\n");
  EXPECT_TRUE(ShowsLine(t, 1, "OK"));

  com.Port->SetOpen(false);
  EXPECT_FALSE(t.HandlerRegistered());
  EXPECT_TRUE(t.ActivatePending);
  com.Port->SetOpen(true);
  ASSERT_TRUE(ServeUntil([&] { return t.HandlerRegistered(); }));
  EXPECT_EQ(HandlersOf(com.Port.get(), t), 1);
  com.Remote->Send("AGAIN");
  EXPECT_TRUE(ShowsLine(t, 1, "AGAIN"));  // reopening puts the cursor on row 1

  // Deactivation removes the handler at once, while reactivation completes only after served
  // messages, hence the ServeUntil.
  t.SetActive(false);
  EXPECT_EQ(HandlersOf(com.Port.get(), t), 0);
  t.SetActive(true);
  EXPECT_TRUE(ServeUntil([&] { return HandlersOf(com.Port.get(), t) == 1; }));
  com.Port->SetOpen(false);
}

TEST(TerminalBinding, ActivationWithoutAPortWaitsAndABoundPortActivates) {
  PortOnVirtualCom com;
  com.Port->SetOpen(true);
  TAdTerminal t(nullptr);
  t.HandleNeeded();
  EXPECT_TRUE(t.ActivatePending);
  // Activation with no port bound leaves no handler; binding a port afterwards is what registers
  // it.
  t.Perform(TM_ACTIVATE, 0, 0);
  EXPECT_FALSE(t.HandlerRegistered());
  t.SetComPort(com.Port.get());
  EXPECT_TRUE(ServeUntil([&] { return t.HandlerRegistered(); }));
  t.SetComPort(nullptr);
  EXPECT_EQ(HandlersOf(com.Port.get(), t), 0);
  com.Port->SetOpen(false);
}

TEST(TerminalReceive, EveryByteValueReachesTheScreenOneCellEach) {
  PortOnVirtualCom com;
  TAdTerminal t(nullptr);
  // 300 columns keep all 224 bytes from 32 to 255 on one row without wrapping.
  t.SetColumns(300);
  t.SetComPort(com.Port.get());
  t.HandleNeeded();
  com.Port->SetOpen(true);
  ASSERT_TRUE(ServeUntil([&] { return t.HandlerRegistered(); }));
  std::string all;
  for (int v = 0; v < 256; ++v) all += static_cast<char>(v);
  com.Remote->Send(all);
  TAdTerminalBuffer& b = *t.CurrentEmulator()->Buffer();
  // LF moved down one row, CR back to column 1, HT and BS moved the cursor.
  ASSERT_TRUE(ServeUntil([&] { return b.GetCursorCol() == 225; }));
  const std::string row2 = buffertest::RowText(b, 2);
  std::string printable;
  for (int v = 32; v < 256; ++v) printable += static_cast<char>(v);
  EXPECT_EQ(row2.substr(0, 224), printable);
  EXPECT_EQ(b.GetCursorRow(), 2);
  com.Port->SetOpen(false);
}

TEST(TerminalReceive, TwoDispatchesBeforeADrainGiveOneBlockInOrder) {
  TAdTerminal t(nullptr);
  CountingTTY tty;
  t.SetEmulator(&tty);
  t.HandleNeeded();
  t.Input().Receive(3, [](uint8_t* p) { std::memcpy(p, "abc", 3); });
  t.Input().Receive(2, [](uint8_t* p) { std::memcpy(p, "de", 2); });
  // The empty write posts a drain message, and that drain takes both queued receives at once.
  t.WriteString("");  // an empty write posts, and finds nothing of its own
  ServeUntil([] { return false; }, 10);
  EXPECT_EQ(tty.blocks, (std::vector<std::string>{"abcde"}));
  EXPECT_EQ(tty.sources, (std::vector<TAdCharSource>{csPort}));
  // 3 + 2 bytes from the one drained block.
  EXPECT_EQ(t.LazyBytes, 5);
  t.SetEmulator(nullptr);
}

TEST(TerminalReceive, WrittenTextAndPortBytesKeepTheirArrivalOrder) {
  TAdTerminal t(nullptr);
  CountingTTY tty;
  t.SetEmulator(&tty);
  t.HandleNeeded();
  t.WriteChar('<');
  t.Input().Receive(4, [](uint8_t* p) { std::memcpy(p, "port", 4); });
  t.WriteString(">!");
  ServeUntil([] { return false; }, 10);
  EXPECT_EQ(tty.blocks, (std::vector<std::string>{"<port>!"}));
  // The block is merged from three arrivals but carries only the source of the message that
  // drained it.
  EXPECT_EQ(tty.sources, (std::vector<TAdCharSource>{csWriteChar}));  // the first message's source
  EXPECT_EQ(Trimmed(*tty.Buffer(), 1), "<port>!");
  t.Clear();
  t.WriteString("next");
  ServeUntil([] { return false; }, 10);
  // "<port>!" is 7 cells, so after Clear the cursor still sits at column 8 and "next" follows 7
  // blank cells.
  EXPECT_EQ(Trimmed(*tty.Buffer(), 1), std::string(7, ' ') + "next");  // erased, cursor kept
  t.SetEmulator(nullptr);
}

TEST(TerminalReceive, ARecreatedWindowKeepsTheHandlerAndLosesNoByte) {
  PortOnVirtualCom com;
  TAdTerminal t(nullptr);
  t.SetComPort(com.Port.get());
  t.HandleNeeded();
  com.Port->SetOpen(true);
  ASSERT_TRUE(ServeUntil([&] { return t.HandlerRegistered(); }));
  // Bytes queued and announced to the old window, then the window is made anew
  // before that post is served.
  t.Input().Receive(5, [](uint8_t* p) { std::memcpy(p, "first", 5); });
  const HWND old = t.Handle();
  t.RecreateWnd();
  EXPECT_NE(t.Handle(), old);
  EXPECT_TRUE(t.HandlerRegistered());
  EXPECT_EQ(HandlersOf(com.Port.get(), t), 1);
  com.Remote->Send(" second");
  // "first" shows ahead of " second", so bytes announced to the destroyed window were drained by
  // the new one.
  EXPECT_TRUE(ShowsLine(t, 1, "first second"));
  com.Port->SetOpen(false);
}

TEST(TerminalReceive, APortOpenedBeforeTheWindowExistsLosesNothingItSaid) {
  PortOnVirtualCom com;
  TAdTerminal t(nullptr);
  t.SetComPort(com.Port.get());
  com.Port->SetOpen(true);
  EXPECT_TRUE(t.HandlerRegistered());  // no window needed
  com.Remote->Send("GREETING\r\n");
  // The bytes wait in the queue until there is a window to show them.
  ASSERT_TRUE(ServeUntil([&] {
    std::lock_guard<std::mutex> hold(t.Input().QueueLock);
    // 10 is the length of "GREETING\r\n"; with no window nothing drains, so all of it stays in the
    // queue.
    return t.Input().ByteQueue.Count() == 10;
  }));
  t.HandleNeeded();
  EXPECT_TRUE(ShowsLine(t, 1, "GREETING"));
  EXPECT_EQ(HandlersOf(com.Port.get(), t), 1);
  com.Port->SetOpen(false);
  EXPECT_FALSE(t.HandlerRegistered());
}

// The handler registered at once for an open port goes with each rebinding.
TEST(TerminalBinding, RebindingBeforeTheWindowExistsMovesTheHandlerToTheNewPort) {
  PortOnVirtualCom first(41), second(42);
  first.Port->SetOpen(true);
  second.Port->SetOpen(true);
  auto t = std::make_unique<TAdTerminal>(nullptr);
  t->SetComPort(first.Port.get());
  ASSERT_EQ(HandlersOf(first.Port.get(), *t), 1);
  t->SetComPort(second.Port.get());
  EXPECT_EQ(HandlersOf(first.Port.get(), *t), 0);
  EXPECT_EQ(HandlersOf(second.Port.get(), *t), 1);
  EXPECT_TRUE(t->HandlerRegistered());
  first.Remote->Send("old");
  second.Remote->Send("new");
  EXPECT_TRUE(ServeUntil([&] {
    std::lock_guard<std::mutex> hold(t->Input().QueueLock);
    // Only "new" is queued: bytes from the first port no longer reach this terminal after the
    // rebinding.
    return t->Input().ByteQueue.Count() == 3 && std::memcmp(t->Input().ByteQueue.Peek(3), "new", 3) == 0;
  }));
  t->SetComPort(nullptr);
  EXPECT_EQ(HandlersOf(second.Port.get(), *t), 0);
  EXPECT_FALSE(t->HandlerRegistered());
  // Both ports close while the terminal lives; its end touches neither.
  first.Port->SetOpen(false);
  second.Port->SetOpen(false);
  t.reset();
}

namespace {
// Inside a trigger event: the terminal asks for activation, then the port closes
// (deferred, being inside its own event) and opens again.
class CloseInsideTrigger : public TObject {
 public:
  CloseInsideTrigger(TApdCustomComPort* p, TAdCustomTerminal* t) : port(p), term(t) {}
  // done keeps the sequence to one run even though the trigger fires again for later bytes.
  void Avail(TObject*, WORD) {
    if (done) return;
    done = true;
    term->SetActive(false);
    term->SetActive(true);
    // This close happens inside the port's own event, so it is deferred; the SetOpen(true) after
    // it reopens the port.
    port->SetOpen(false);
    port->SetOpen(true);
  }
  TApdCustomComPort* port;
  TAdCustomTerminal* term;
  bool done = false;
};
}  // namespace

TEST(TerminalBinding, AnActivationDuringADeferredCloseRegistersWithTheReopenedPort) {
  PortOnVirtualCom com;
  TAdTerminal t(nullptr);
  t.SetComPort(com.Port.get());
  t.HandleNeeded();
  CloseInsideTrigger trigger(com.Port.get(), &t);
  // Each byte the remote sends fires Avail through this trigger.
  com.Port->SetOnTriggerAvail(TTriggerAvailEvent(&trigger, &CloseInsideTrigger::Avail));
  com.Port->SetOpen(true);
  ASSERT_TRUE(ServeUntil([&] { return t.HandlerRegistered(); }));
  com.Remote->Send("x");
  // Waiting for osOpen as well as done ensures the deferred close and the reopen have both
  // completed before handlers are counted.
  ASSERT_TRUE(ServeUntil([&] { return trigger.done && com.Port->OpenState == osOpen; }));
  // The activation requested during the deferred close must end registered once with the reopened
  // port, not lost with the old open.
  ASSERT_TRUE(ServeUntil([&] { return HandlersOf(com.Port.get(), t) == 1; }));
  EXPECT_TRUE(t.HandlerRegistered());
  com.Remote->Send("after");
  EXPECT_TRUE(ServeUntil([&] { return Trimmed(*t.CurrentEmulator()->Buffer(), 1).find("after") != std::string::npos; }));
  com.Port->SetOnTriggerAvail(nullptr);
  com.Port->SetOpen(false);
}

TEST(TerminalBinding, DestroyedWhileBytesStreamInItLeavesNoHandlerAndNoWindowUser) {
  PortOnVirtualCom com;
  com.Port->SetOpen(true);
  std::atomic<bool> stop{false};
  // A separate thread keeps 200-byte blocks arriving about every millisecond, so each terminal is
  // destroyed while its queue is still being fed.
  std::thread sender([&] {
    while (!stop) {
      com.Remote->Send(std::string(200, 'z'));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (int round = 0; round < 5; ++round) {
    auto t = std::make_unique<TAdTerminal>(nullptr);
    t->SetComPort(com.Port.get());
    t->HandleNeeded();
    ASSERT_TRUE(ServeUntil([&] { return t->HandlerRegistered(); }));
    // Waiting past 400 drained bytes makes sure data is flowing at destruction; the result is not
    // checked because the wait is only a pacing step.
    ServeUntil([&] { return t->LazyBytes > 400; });
    // The handler is copied before reset so it can still be compared once the terminal is gone.
    const TTriggerEvent handler = t->DataAvailHandler();
    t.reset();
    {
      TSectionLock lock(com.Port->Dispatcher->DispSection);
      for (const auto& h : com.Port->Dispatcher->EventHandlerList) EXPECT_FALSE(h->Handler == handler);
    }
    // No port user may keep a window handle, and the primary terminal must be cleared, or the port
    // would post to a destroyed terminal.
    for (const auto& u : com.Port->PortUsers) EXPECT_EQ(u->Window, 0);
    EXPECT_EQ(com.Port->PrimaryTerminal, nullptr);
  }
  // The sender is stopped and joined before the port closes, so Send never runs on a closed port.
  stop = true;
  sender.join();
  com.Port->SetOpen(false);
}
