// The terminal on a real X server: keys typed through the server reach the port,
// and a selection dragged with the server's mouse lands on the clipboard.
#include <QGuiApplication>
#include <QWidget>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "gui/support/GuiTest.h"
#include "platform/vcl/Clipbrd.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/GuiPrivate.h"
#include "platform/win32/ComMap.h"
#include "platform/win32/VirtualPort.h"
#include "port/AdPort.h"
#include "terminal/ADTrmEmu.h"

namespace {

// Runs a command of the X tools and returns its output.
std::string Run(const std::string& command) {
  // Reads with fread rather than by lines, so the output comes back whole even with NUL bytes or
  // without a final newline, as with xclip's clipboard text; it is empty when popen fails.
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// The X tools run while this thread keeps serving the window.
std::string RunServing(const std::string& command) {
  // The command runs on a worker while this thread pumps events, since the X tools wait on the
  // window, which answers only while its events are served; join still waits for the command even
  // after PumpUntil gives up at its bound of 1500.
  std::string out;
  bool done = false;
  std::thread worker([&] {
    out = Run(command);
    done = true;
  });
  PumpUntil([&] { return done; }, 1500);
  worker.join();
  return out;
}

struct TerminalOnXServer : testing::Test {
  void SetUp() override {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    // Number 47 is bound to the local end of a virtual pair, and the test speaks as the remote
    // end, so what the terminal writes to the port shows up in remote->TakeReceived.
    auto pair = platform::VirtualPort::CreatePair();
    local = pair.first;
    remote = pair.second;
    platform::RegisterVirtualComPort(47, local);
    port = std::make_unique<TApdComPort>(nullptr);
    port->SetComNumber(47);
    port->SetPromptForPort(false);
    form = std::make_unique<TForm>(nullptr);
    form->SetBounds(0, 0, 700, 400);
    term = std::make_unique<TAdTerminal>(form.get());
    term->SetParent(form.get());
    term->SetBounds(0, 0, 660, 320);
    term->SetComPort(port.get());
    form->Show();
    window = platform::vcl::detail::WidgetOf(form.get());
    ASSERT_NE(window, nullptr);
    // The port must be open, the terminal's handler registered and the window visible before winId
    // is read and handed to xdotool.
    ASSERT_TRUE(PumpUntil([&] { return port->Open() && term->HandlerRegistered() && window->isVisible(); }));
    wid = std::to_string(window->winId());
    RunServing("xdotool windowfocus --sync " + wid);
    // Focus given through the X server may not reach the terminal within 200, so it is set
    // directly as a fallback.
    PumpUntil([&] { return term->Focused(); }, 200);
    if (!term->Focused()) term->SetFocus();
  }
  void TearDown() override {
    // The port is detached from the terminal first, then the three are destroyed in the reverse
    // order of their creation.
    if (term) term->SetComPort(nullptr);
    term.reset();
    form.reset();
    port.reset();
    platform::UnregisterVirtualComPort(47);
  }
  std::string Received(size_t atLeast) {
    std::string got;
    // Each poll appends what arrived to got, and got is returned as it stands even if fewer than
    // atLeast bytes came before the pump's bound.
    PumpUntil([&] {
      for (BYTE ch : remote->TakeReceived()) got += static_cast<char>(ch);
      return got.size() >= atLeast;
    });
    return got;
  }
  std::shared_ptr<platform::VirtualPort> local, remote;
  std::unique_ptr<TApdComPort> port;
  std::unique_ptr<TForm> form;
  std::unique_ptr<TAdTerminal> term;
  QWidget* window = nullptr;
  std::string wid;
};

TEST_F(TerminalOnXServer, TypedKeysReachThePortAndTabEnterEscStayInTheTerminal) {
  ASSERT_TRUE(term->Focused());
  RunServing("xdotool type --window " + wid + " --delay 20 'AT+CSQ'");
  RunServing("xdotool key --window " + wid + " Tab Return Escape ctrl+c BackSpace");
  // Eleven bytes: six for AT+CSQ, then one each for Tab, Return, Escape, ctrl+c and BackSpace.
  EXPECT_EQ(Received(11), std::string("AT+CSQ\t\r\x1b\x03\x7f"));
  EXPECT_TRUE(term->Focused());
}

TEST_F(TerminalOnXServer, AMouseDragSelectsCellsAndTheReleaseCopiesThem) {
  remote->Send("first line\r\nsecond line here\r\n");
  TAdTerminalBuffer* b = term->CurrentEmulator()->Buffer();
  ASSERT_TRUE(PumpUntil([&] { return std::string(static_cast<const char*>(b->GetLineCharPtr(2)), 6) == "second"; }));
  const int w = term->CharWidth(), h = term->CharHeight();
  // From column 2 of row 1 to column 6 of row 2, in the X server's screen coordinates.
  QWidget* view = platform::vcl::detail::WidgetOf(term.get());
  ASSERT_NE(view, nullptr);
  auto screen = [&](int x, int y) {
    const QPoint p = view->mapToGlobal(QPoint(x, y));
    return std::to_string(p.x()) + " " + std::to_string(p.y());
  };
  // Points are taken at cell centres; with w = 8 and h = 16 they are (12, 8) and (44, 24) in the
  // view's coordinates.
  const std::string from = screen(1 * w + w / 2, h / 2), to = screen(5 * w + w / 2, h + h / 2);
  RunServing("xdotool mousemove --sync " + from + " mousedown 1 mousemove --sync " + to +
             " sleep 0.2 mouseup 1");
  ASSERT_TRUE(PumpUntil([&] { return term->HasSelection && !term->Selecting; }));
  // Row 1 from column 2 is the nine characters "irst line" and 70 spaces, reaching column 80, then
  // row 2 through column 6 is "second"; each row ends in CRLF.
  const std::string expected = "irst line" + std::string(80 - 10, ' ') + "\r\nsecond\r\n";
  EXPECT_EQ(Clipboard()->AnsiText(), expected);
  // Another program reads the same text from the X clipboard.
  const std::string fromX = RunServing("xclip -selection clipboard -o");
  EXPECT_EQ(fromX, expected);
}

}  // namespace
