// The main window's start-up and handlers over in-memory virtual ports.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "gui/support/EmptyComMap.h"
#include "gui/support/GuiTest.h"
#include "platform/win32/ComMap.h"
#include "platform/win32/LastError.h"
#include "platform/win32/VirtualPort.h"
#include "port/AdSelCom.h"

namespace {

using platform::vcl::TModalAnswer;
using platform::vcl::TModalKind;
using platform::vcl::TModalRequest;

std::string Text(const std::vector<BYTE>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// COM5 and COM7 lead to virtual ports; "Select Port" is answered with `choice`
// (0: cancelled), boxes and input boxes are recorded and answered.
class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // COM5 and COM7 each get the near end of a connected pair, which is what the window opens; the
    // test sends and reads through the far end.
    for (int n : {5, 7}) {
      auto [end, far] = platform::VirtualPort::CreatePair();
      platform::RegisterVirtualComPort(n, end);
      near_[n] = end;
      far_[n] = far;
    }
    old_ = std::filesystem::current_path();
    // A per-process working folder takes the files the window writes, such as ZIVA.LOG, and is
    // removed in TearDown.
    dir_ = std::filesystem::temp_directory_path() / ("main-window-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
    // Every box, input box or modal form raised while the scope lives is answered by Answer.
    responder_ = std::make_unique<ResponderScope>([this](const TModalRequest& r) { return Answer(r); });
  }
  void TearDown() override {
    // The window goes first, so anything raised while it closes is still answered and its ports
    // are still registered.
    form_.reset();
    responder_.reset();
    for (int n : {5, 7}) platform::UnregisterVirtualComPort(n);
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }

  TModalAnswer Answer(const TModalRequest& r) {
    if (r.Kind == TModalKind::Form) {
      auto* select = dynamic_cast<TComSelectForm*>(r.Form);
      // Modal forms other than "Select Port" are answered with 0.
      if (!select) return {0, {}};
      ++selectPorts_;
      // This records whether the terminal's window already existed when the question came; the
      // start-up test expects it did not.
      terminalWindowDuringSelect_ = form_ && form_->AdTerminal1->HandleAllocated();
      if (choice_ == 0) return {mrCancel, {}};
      // The port is found by its "COM<n>" entry; a number missing from the list cancels.
      const int index = select->PortsComboBox->Items()->IndexOf(Format("COM%d", choice_));
      if (index < 0) return {mrCancel, {}};
      select->PortsComboBox->SetItemIndex(index);
      return {mrOk, {}};
    }
    // Input boxes get input_; any other request is a box, whose text is recorded.
    if (r.Kind == TModalKind::InputBox) return {IDOK, input_};
    boxes_.push_back(r.Text);
    return {IDOK, {}};
  }

  // Creates the window as the program does (the window after the constructor).
  void Start(int choice = 5) {
    choice_ = choice;
    form_.reset(new TForm1(nullptr));
    // The events are pumped so the work the window queues at start-up, including the port
    // selection, runs before the test goes on.
    form_->HandleNeeded();
    form_->Show();
    PumpEvents();
  }

  TApdComPort* Port() const { return form_->ApdComPort1; }
  // A click as the user makes it: a speed button toggles first, and what the
  // handler raises goes to the exception box.
  static void Press(TControl* control) {
    if (auto* toggle = dynamic_cast<TSpeedButton*>(control)) toggle->SetDown(!toggle->Down());
    try {
      control->Click();
    } catch (...) {
      // As for a real click, the exception reaches HandleException, whose box the responder
      // records.
      Application->HandleException(control);
    }
  }
  std::string Received(int n) {
    std::string all;
    // The predicate never holds, so everything the far end got during the pumping is gathered.
    PumpUntil([&] {
      all += Text(far_[n]->TakeReceived());
      return false;
    }, 10);
    return all;
  }

  // These are indexed by port number; only 5 and 7 are filled.
  std::shared_ptr<platform::VirtualPort> near_[8], far_[8];
  std::unique_ptr<TForm1> form_;
  std::unique_ptr<ResponderScope> responder_;
  std::filesystem::path old_, dir_;
  int choice_ = 5;
  int selectPorts_ = 0;
  bool terminalWindowDuringSelect_ = false;
  String input_;
  std::vector<String> boxes_;
};

TEST_F(MainWindow, StartUpAsksOnceOpensTheChosenPortAt9600AndShowsItsNumber) {
  Start(5);
  EXPECT_EQ(selectPorts_, 1);
  EXPECT_FALSE(terminalWindowDuringSelect_);
  EXPECT_TRUE(Port()->Open());
  EXPECT_EQ(Port()->ComNumber(), 5);
  EXPECT_EQ(Port()->Baud(), 9600);
  EXPECT_EQ(form_->comboBaud->Text(), "9600");
  EXPECT_EQ(form_->comboBaud->DropDownCount(), 10);
  EXPECT_EQ(form_->Caption(), "COM5");
  EXPECT_EQ(Application->Title(), "COM5");
  EXPECT_EQ(form_->Label3->Caption(), "v4.07");
  EXPECT_TRUE(form_->ApdSLController1->LightsOn());
  EXPECT_TRUE(form_->sbtnOpenClose->Down());
  EXPECT_EQ(form_->sbtnOpenClose->Caption(), "Close Port");
  // The terminal's handler is registered later than the open, so it is waited for.
  EXPECT_TRUE(PumpUntil([&] { return form_->AdTerminal1->HandlerRegistered(); }));
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(MainWindow, ProgramEndsWithAnErrorStatusWhenStartUpIsCancelled) {
  // With the start-up selection cancelled, the program returns nonzero after one box about the
  // unset ComNumber, and no main form remains.
  choice_ = 0;
  EXPECT_NE(RunProgram(), 0);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_NE(boxes_[0].find("The ComNumber property of the TApdComPort has not been set"), String::npos);
  EXPECT_EQ(Application->MainForm(), nullptr);
}

TEST_F(MainWindow, AtButtonAfterClosePortReopensRelightsAndSends) {
  Start(5);
  Press(form_->sbtnOpenClose);
  EXPECT_FALSE(Port()->Open());
  EXPECT_EQ(form_->sbtnOpenClose->Caption(), "Open Port");
  EXPECT_FALSE(form_->ApdSLController1->LightsOn());
  // The far end is drained so only what "AT" sends is compared.
  Received(5);
  Press(form_->btnAt);
  EXPECT_TRUE(Port()->Open());
  EXPECT_EQ(Port()->ComNumber(), 5);
  EXPECT_TRUE(form_->ApdSLController1->LightsOn());
  // Reopening through "AT" leaves the open/close button up and captioned "Open Port".
  EXPECT_FALSE(form_->sbtnOpenClose->Down());
  EXPECT_EQ(form_->sbtnOpenClose->Caption(), "Open Port");
  std::string got;
  PumpUntil([&] {
    got += Text(far_[5]->TakeReceived());
    return got.find("AT\r") != std::string::npos;
  });
  EXPECT_EQ(got, "AT\r");
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(MainWindow, APortThatLosesItsDeviceClosesWithTheLightsDarkAndOpensAgainFromTheButtons) {
  struct Reopen {
    const char* by;
    TControl* (*control)(TForm1&);
    const char* caption;  // the button afterwards
    const char* sent;
  };
  // "Open Port" reopens with the button saying "Close Port" and sends nothing; "AT" reopens, sends
  // "AT\r" and leaves the caption "Open Port".
  const Reopen reopens[] = {
      {"Open Port", [](TForm1& f) -> TControl* { return f.sbtnOpenClose; }, "Close Port", ""},
      {"AT", [](TForm1& f) -> TControl* { return f.btnAt; }, "Open Port", "AT\r"},
  };
  for (const Reopen& r : reopens) {
    SCOPED_TRACE(r.by);
    boxes_.clear();
    Start(5);
    ASSERT_TRUE(PumpUntil([&] { return form_->AdTerminal1->HandlerRegistered(); }));
    Received(5);
    near_[5]->FailCall("ReadFile", ERROR_GEN_FAILURE);  // the module is unplugged
    // A byte from the far end makes the near end read, so the injected read failure surfaces.
    far_[5]->Send("x");
    // The failed read must close the port, raise exactly one "Device read error" box, darken the
    // lights and drop the terminal's handler.
    ASSERT_TRUE(PumpUntil([&] { return Port()->OpenState == osClosed; })) << "a dead port left open";
    PumpEvents();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_NE(boxes_[0].find("Device read error"), String::npos) << boxes_[0];
    EXPECT_FALSE(Port()->Open());
    EXPECT_FALSE(form_->sbtnOpenClose->Down());
    EXPECT_EQ(form_->sbtnOpenClose->Caption(), "Open Port");
    EXPECT_FALSE(form_->ApdSLController1->LightsOn());
    EXPECT_FALSE(form_->AdTerminal1->HandlerRegistered());

    near_[5]->ClearFailures();
    Press(r.control(*form_));
    EXPECT_TRUE(Port()->Open());
    EXPECT_TRUE(form_->ApdSLController1->LightsOn());
    EXPECT_EQ(form_->sbtnOpenClose->Caption(), r.caption);
    EXPECT_TRUE(PumpUntil([&] { return form_->AdTerminal1->HandlerRegistered(); }));
    std::string got;
    if (*r.sent) PumpUntil([&] {
      got += Text(far_[5]->TakeReceived());
      return got.find(r.sent) != std::string::npos;
    });
    // Both sides together must hold exactly the expected bytes, nothing for "Open Port".
    EXPECT_EQ(got + Received(5), r.sent);
    // The only box is still the one from the failed read.
    EXPECT_EQ(boxes_.size(), 1u);
    // The window is destroyed before the next case starts its own.
    form_.reset();
  }
}

struct ManualCase {
  const char* input;
  int tried;  // 0: nothing happens
};

class ManualPortNumber : public MainWindow, public ::testing::WithParamInterface<ManualCase> {};

TEST_P(ManualPortNumber, IsConvertedAndAFailedReopenLeavesTheStateOnScreenRight) {
  Start(5);
  input_ = GetParam().input;
  Press(form_->btnPortManual);
  if (GetParam().tried == 0) {
    EXPECT_TRUE(Port()->Open());
    EXPECT_EQ(Port()->ComNumber(), 5);
    EXPECT_TRUE(boxes_.empty());
    return;
  }
  // The failed reopen keeps the tried number, leaves the port closed with one bad-id box, and
  // keeps the caption COM5.
  EXPECT_EQ(Port()->ComNumber(), GetParam().tried);
  EXPECT_FALSE(Port()->Open());
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_NE(boxes_[0].find("ie_BadId - Specified comport doesn't exist"), String::npos);
  EXPECT_EQ(form_->Caption(), "COM5");
  // The button says the port is closed, and the lights are still wanted.
  EXPECT_FALSE(form_->sbtnOpenClose->Down());
  EXPECT_EQ(form_->sbtnOpenClose->Caption(), "Open Port");
  // A real port then reopens through "AT" with the lights on.
  Port()->SetComNumber(7);
  Press(form_->btnAt);
  EXPECT_TRUE(Port()->Open());
  EXPECT_TRUE(form_->ApdSLController1->LightsOn());
}

// "70000" becomes 4464 and "-1" becomes 65535, so the number is kept to 16 bits. "5" is the port
// already open, and "abc", "" and "0" change nothing.
INSTANTIATE_TEST_SUITE_P(Inputs, ManualPortNumber,
                         ::testing::Values(ManualCase{"70000", 4464}, ManualCase{"-1", 65535}, ManualCase{"5", 0},
                                           ManualCase{"abc", 0}, ManualCase{"", 0}, ManualCase{"0", 0}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(MainWindow, ManualPortNumberMovesToTheNewPort) {
  Start(5);
  input_ = "7";
  Press(form_->btnPortManual);
  EXPECT_TRUE(Port()->Open());
  EXPECT_EQ(form_->Caption(), "COM7");
  EXPECT_EQ(Application->Title(), "COM7");
  EXPECT_TRUE(form_->ApdSLController1->LightsOn());
  // The window holds only the new port; the old one is released.
  EXPECT_TRUE(near_[7]->IsOpen());
  EXPECT_FALSE(near_[5]->IsOpen());
}

TEST_F(MainWindow, CancelledChangePortKeepsTheLightsWantedForTheNextOpen) {
  Start(5);
  choice_ = 0;
  // Cancelling "Select Port" during "Change Port" leaves the port closed with one box and the
  // caption unchanged.
  Press(form_->btnChangePort);
  EXPECT_FALSE(Port()->Open());
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(form_->Caption(), "COM5");
  EXPECT_FALSE(form_->sbtnOpenClose->Down());
  choice_ = 7;
  // The next open asks again, and port 7 is picked there.
  Press(form_->btnAt);
  EXPECT_TRUE(Port()->Open());
  EXPECT_EQ(Port()->ComNumber(), 7);
  EXPECT_TRUE(form_->ApdSLController1->LightsOn());
}

// After a cancelled "Change Port" the port has no number: the next open asks in
// "Select Port", and the caption and the title then name the port picked there.
TEST_F(MainWindow, AnOpenThroughSelectPortAfterACancelledChangeShowsThePortPicked) {
  struct Open {
    const char* by;
    TControl* (*control)(TForm1&);
  };
  const Open opens[] = {
      {"Open Port", [](TForm1& f) -> TControl* { return f.sbtnOpenClose; }},
      {"AT", [](TForm1& f) -> TControl* { return f.btnAt; }},
  };
  for (const Open& o : opens) {
    SCOPED_TRACE(o.by);
    Start(5);
    choice_ = 0;
    Press(form_->btnChangePort);
    ASSERT_FALSE(Port()->Open());
    EXPECT_EQ(form_->Caption(), "COM5");
    choice_ = 7;
    Press(o.control(*form_));
    ASSERT_TRUE(Port()->Open());
    EXPECT_EQ(Port()->ComNumber(), 7);
    EXPECT_EQ(form_->Caption(), "COM7");
    EXPECT_EQ(Application->Title(), "COM7");
    EXPECT_EQ(boxes_.size(), 1u);
    boxes_.clear();
    form_.reset();
  }
}

// A change of port that fails, then one that succeeds: the button follows the port.
TEST_F(MainWindow, ChangeOfPortAfterAFailedOneLeavesTheButtonSayingThePortIsOpen) {
  struct Change {
    const char* by;
    std::function<void()> fail, succeed;
  };
  // Each case pairs a change that fails ("70000" becomes 4464, which does not exist, or a
  // cancelled selection) with one that moves to COM7.
  const Change changes[] = {
      {"Manual Port Select",
       [this] {
         input_ = "70000";
         Press(form_->btnPortManual);
       },
       [this] {
         input_ = "7";
         Press(form_->btnPortManual);
       }},
      {"Change Port",
       [this] {
         choice_ = 0;
         Press(form_->btnChangePort);
       },
       [this] {
         choice_ = 7;
         Press(form_->btnChangePort);
       }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.by);
    boxes_.clear();
    Start(5);
    c.fail();
    ASSERT_FALSE(Port()->Open());
    EXPECT_FALSE(form_->sbtnOpenClose->Down());
    EXPECT_EQ(form_->sbtnOpenClose->Caption(), "Open Port");
    c.succeed();
    ASSERT_TRUE(Port()->Open());
    EXPECT_EQ(Port()->ComNumber(), 7);
    // After the success the button is down and says "Close Port", although the failure had left it
    // up.
    EXPECT_TRUE(form_->sbtnOpenClose->Down());
    EXPECT_EQ(form_->sbtnOpenClose->Caption(), "Close Port");
    EXPECT_TRUE(form_->ApdSLController1->LightsOn());
    EXPECT_EQ(boxes_.size(), 1u);
    form_.reset();
  }
}

// Calls "Change Port" from inside the port's data-available event, where the port
// can only close once the event has returned.
struct ChangePortFromTrigger : TObject {
  TForm1* form = nullptr;
  String captionInside;
  bool done = false;
  // The done flag keeps later data from changing port a second time. captionInside is the caption
  // right after the call, while the event is still running and the port cannot yet have closed.
  void Avail(TObject*, WORD) {
    if (done) return;
    done = true;
    form->btnChangePortClick(form);
    captionInside = form->Caption();
  }
};

TEST_F(MainWindow, ChangePortDuringADeferredCloseShowsTheNumberOnceOpen) {
  Start(5);
  ChangePortFromTrigger change;
  change.form = form_.get();
  form_->ApdSLController1->SetLightsOn(false);
  Port()->SetOnTriggerAvail(TTriggerAvailEvent(&change, &ChangePortFromTrigger::Avail));
  form_->ApdSLController1->SetLightsOn(true);
  choice_ = 7;
  // A byte from the far end fires the data-available event on the near port.
  far_[5]->Send("x");
  ASSERT_TRUE(PumpUntil([&] { return change.done && Port()->Open() && Port()->ComNumber() == 7; }));
  // The caption inside the event must not name port 0.
  EXPECT_NE(change.captionInside, "COM0");
  // The window asks twice: once at start-up and once for the change.
  EXPECT_EQ(selectPorts_, 2);
  EXPECT_EQ(form_->Caption(), "COM7");
  EXPECT_EQ(Application->Title(), "COM7");
  EXPECT_TRUE(form_->ApdSLController1->LightsOn());
  // The handler points at a local object, so it is cleared before that object goes.
  Port()->SetOnTriggerAvail({});
}

// A folder in the log file's place: the port's close cannot write its dispatch log.
TEST_F(MainWindow, ClosePortThatFailsLeavesTheButtonSayingThePortIsOpen) {
  // A folder named like the log in the working folder makes writing the log fail.
  std::filesystem::create_directory("ZIVA.LOG");
  Start(5);
  Press(form_->btnAt);
  // The failed close leaves the port open, the button down with "Close Port", the lights on, and
  // one box.
  Press(form_->sbtnOpenClose);
  EXPECT_TRUE(Port()->Open());
  EXPECT_TRUE(form_->sbtnOpenClose->Down());
  EXPECT_EQ(form_->sbtnOpenClose->Caption(), "Close Port");
  EXPECT_TRUE(form_->ApdSLController1->LightsOn());
  EXPECT_EQ(boxes_.size(), 1u);
}

TEST_F(MainWindow, WindowCloseWhoseLogCannotBeWrittenShowsOnceAndLetsTheWindowGo) {
  std::filesystem::create_directory("ZIVA.LOG");
  Start(5);
  Press(form_->btnAt);
  bool canClose = false;
  // A close whose log cannot be written still lets the window go with the port closed. It shows
  // one box, and destroying the window adds none.
  form_->FormCloseQuery(form_.get(), canClose);
  EXPECT_TRUE(canClose);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_FALSE(Port()->Open());
  form_.reset();
  EXPECT_EQ(boxes_.size(), 1u);
}

TEST_F(MainWindow, CloseWritesTheLogAndClosesThePort) {
  Start(5);
  Press(form_->btnAti);
  far_[5]->Send("OK\r\n");
  // This waits until the emulator exists and nothing more arrives, so the reply has been processed
  // before closing.
  PumpUntil([&] { return form_->AdTerminal1->CurrentEmulator() != nullptr && Received(5).empty(); }, 20);
  bool canClose = false;
  form_->FormCloseQuery(form_.get(), canClose);
  EXPECT_TRUE(canClose);
  EXPECT_FALSE(Port()->Open());
  EXPECT_FALSE(form_->AdTerminal1->Active());
  // The log is written as a plain file in the working folder.
  EXPECT_TRUE(std::filesystem::is_regular_file("ZIVA.LOG"));
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(MainWindow, RtsDtrAndBaudGoToThePort) {
  Start(5);
  form_->cbRTS->SetChecked(false);
  // Unchecking RTS lowers only RTS; DTR stays raised until its own box is unchecked.
  EXPECT_FALSE(near_[5]->Rts());
  EXPECT_TRUE(near_[5]->Dtr());
  form_->cbDTR->SetChecked(false);
  EXPECT_FALSE(near_[5]->Dtr());
  EXPECT_EQ(near_[5]->State().BaudRate, 9600u);
  // Index 9 of the baud list is 115200, which both the port and the device must take.
  form_->comboBaud->SetItemIndex(9);
  form_->comboBaudChange(form_->comboBaud);
  EXPECT_EQ(Port()->Baud(), 115200);
  EXPECT_EQ(near_[5]->State().BaudRate, 115200u);
}

TEST_F(MainWindow, UnboundAtCommandHandsTheReplyToTheResponseBox) {
  Start(5);
  form_->btnAtCsqClick(form_.get());
  far_[5]->Send("\r\n+CSQ: 21,0\r\n\r\nOK\r\n");
  // With no handler bound to AT+CSQ, the reply goes to a box containing its "+CSQ" line. The
  // device must have got exactly "AT+CSQ\r".
  ASSERT_TRUE(PumpUntil([&] { return !boxes_.empty(); }));
  EXPECT_NE(boxes_[0].find("+CSQ: 21,0"), String::npos);
  EXPECT_EQ(Received(5), "AT+CSQ\r");
}

}  // namespace
