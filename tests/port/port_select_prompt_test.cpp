// A port opened without a port number asks for one in the "Select Port" dialog, or
// refuses with -2011 when it may not ask or the dialog is cancelled.
#include <gtest/gtest.h>

#include "platform/vcl/Controls.h"
#include "port/AdPort.h"
#include "port/EAPDException.h"
#include "port/support/PortTestSupport.h"

using namespace porttest;

namespace {

// The text every -2011 refusal in this file must carry; CodeOf checks it on each exception it
// catches.
const char* const NoPortText = "The ComNumber property of the TApdComPort has not been set";

// Runs act and returns the ErrorCode of the EAPDException it throws, after checking the message.
// It returns 0 when nothing is thrown, so a missing refusal fails the -2011 comparison instead of
// ending the test. Other exception types pass through uncaught.
int32_t CodeOf(const std::function<void()>& act) {
  try {
    act();
  } catch (const EAPDException& e) {
    EXPECT_EQ(e.Message, NoPortText);
    return e.ErrorCode;
  }
  return 0;
}

}  // namespace

TEST(PortSelectPrompt, ChoosingAPortStoresItsNumberAndOpensIt) {
  ScopedComMap map;
  VirtualComPort com(3);
  ModalRecorder dialogs;
  // The recorder answers the Select Port dialog with OK. COM3 is the only virtual port, so the
  // stored number becomes 3.
  dialogs.FormResult = mrOk;
  TApdComPort port(nullptr);
  port.SetOpen(true);
  EXPECT_EQ(dialogs.Forms(), 1);
  EXPECT_EQ(port.ComNumber(), 3);
  EXPECT_TRUE(port.Open());
  EXPECT_TRUE(com.Local->IsOpen());
  EXPECT_EQ(port.Dispatcher->LogDeviceName, "COM3");
  // With a number the dialog does not come again.
  port.SetOpen(false);
  // Now that ComNumber is 3, reopening uses it directly, so the form count stays at 1.
  port.SetOpen(true);
  EXPECT_EQ(dialogs.Forms(), 1);
}

TEST(PortSelectPrompt, NoChoiceRaisesAndLeavesNothingBehind) {
  ScopedComMap map;
  struct Case {
    const char* what;
    bool prompt;
    int answer;
    bool portPresent;
    int dialogs;
  } cases[] = {
      {"no prompt allowed", false, mrOk, true, 0},
      {"dialog cancelled", true, mrCancel, true, 1},
      {"dialog aborted", true, mrAbort, true, 1},
      {"OK on an empty list", true, mrOk, false, 1},
  };
  // Each case builds a fresh port. With prompting off, no dialog appears and the open is refused
  // at once. Cancel, Abort, and OK on a list with no ports all end in the same refusal.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<VirtualComPort> com;
    // When portPresent is false no port is registered, so the dialog lists nothing. The unique_ptr
    // ends with each iteration, which unregisters port 3 before the next case.
    if (c.portPresent) com = std::make_unique<VirtualComPort>(3);
    ModalRecorder dialogs;
    dialogs.FormResult = c.answer;
    TApdComPort port(nullptr);
    port.SetPromptForPort(c.prompt);
    EXPECT_EQ(CodeOf([&] { port.SetOpen(true); }), -2011);
    EXPECT_EQ(dialogs.Forms(), c.dialogs);
    // A refused open must leave no half-built state: no number, no dispatcher, no notify window.
    EXPECT_EQ(port.ComNumber(), 0);
    EXPECT_FALSE(port.Open());
    EXPECT_EQ(port.OpenState, osClosed);
    EXPECT_EQ(port.Dispatcher, nullptr);
    EXPECT_EQ(port.NotifyWindow, 0);
  }
}

// PromptForPort and AutoOpen keep their defaults, and FormResult is not set. Each operation that
// needs an open port therefore shows the dialog, and the test expects the recorder's default
// answer to be refused like a cancel.
TEST(PortSelectPrompt, AnAutomaticOpenAsksTooAndACancelRaisesFromTheOperation) {
  ScopedComMap map;
  VirtualComPort com(3);
  ModalRecorder dialogs;
  TApdComPort port(nullptr);
  EXPECT_EQ(CodeOf([&] { port.ActiveDispatcher(); }), -2011);
  EXPECT_EQ(CodeOf([&] { port.SendText("AT\r"); }), -2011);
  // No number was stored after the first refusal, so the second operation asks again.
  EXPECT_EQ(dialogs.Forms(), 2);
  EXPECT_FALSE(com.Local->IsOpen());
}
