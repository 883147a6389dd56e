#include "app/Unit1.h"

#include <mutex>

#include "platform/vcl/FormReader.h"

TForm1* Form1 = nullptr;

namespace {

void RegisterForm1() {
  static std::once_flag once;
  std::call_once(once, [] {
    using namespace platform::vcl;
    RegisterComPortClasses();
    RegisterTerminalClasses();
    RegisterStatusLightClasses();
    RegisterProtocolClasses();
    RegisterDataPacketClasses();
    RegisterPersistentClass("TForm1", "TForm");
#define FIELD(name) PublishField("TForm1", #name, &TForm1::name)
    FIELD(lblModemLeds);
    FIELD(lblPC);
    FIELD(ApdStatusLightCTS);
    FIELD(ApdStatusLightDCD);
    FIELD(ApdStatusLightDSR);
    FIELD(ApdStatusLightRI);
    FIELD(ApdStatusLightRxD);
    FIELD(ApdStatusLightTxD);
    FIELD(ApdStatusLightErr);
    FIELD(lblCTS);
    FIELD(lblDCD);
    FIELD(lblDSR);
    FIELD(lblRI);
    FIELD(lblRxD);
    FIELD(lblTxD);
    FIELD(lblErr);
    FIELD(Label1);
    FIELD(Label2);
    FIELD(Label3);
    FIELD(AdTerminal1);
    FIELD(cbRTS);
    FIELD(cbDTR);
    FIELD(lblBaud);
    FIELD(comboBaud);
    FIELD(sbtnOpenClose);
    FIELD(btnChangePort);
    FIELD(btnPortManual);
    FIELD(btnClearTerm);
    FIELD(btnAt);
    FIELD(btnAti);
    FIELD(btnAtCsq);
    FIELD(btnAtCreg);
    FIELD(btnAtCops);
    FIELD(btnOpList);
    FIELD(Button1);
    FIELD(Button2);
    FIELD(Button3);
    FIELD(ApdComPort1);
    FIELD(ApdSLController1);
    FIELD(ApdProtocol1);
    FIELD(ApdProtocolStatus1);
    FIELD(ApdDataPacket1);
    FIELD(dlgOpen);
#undef FIELD
#define METHOD(name) PublishMethod("TForm1", #name, &TForm1::name)
    METHOD(btnSendClick);
    METHOD(comboBaudChange);
    METHOD(cbRTSClick);
    METHOD(cbDTRClick);
    METHOD(FormActivate);
    METHOD(sbtnOpenCloseClick);
    METHOD(btnChangePortClick);
    METHOD(btnPortManualClick);
    METHOD(btnClearTermClick);
    METHOD(FormCloseQuery);
    METHOD(btnAtCsqClick);
    METHOD(btnOpListClick);
    METHOD(atRespHdlr_ATI);
#undef METHOD
  });
}

String PortCaption(WORD Number) { return Format("COM%u", static_cast<unsigned>(Number)); }

}  // namespace

TForm1::TForm1(TComponent* AOwner) : TForm(AOwner) {
  RegisterForm1();
  InitStoredForm("TForm1");
  comboBaud->SetItemIndex(4);
  comboBaudChange(this);
  // No window of this form exists yet, so nothing can ask for the port a second
  // time while "Select Port" is up.
  ApdComPort1->SetOpen(true);
  if (StartUpStep) StartUpStep("port open");
  ApdSLController1->SetLightsOn(true);
  comboBaud->SetDropDownCount(comboBaud->Items()->Count());
  ShowPortNumber();
  Label3->SetCaption(AdTerminal1->Version());
  ApdComPort1->AttachOpenCloseCallback(OpenCloseCallback());
  if (StartUpStep) StartUpStep("made");
}

TForm1::~TForm1() {
  // The port is freed with the form's components, after this: it must not call back.
  if (ApdComPort1) ApdComPort1->DetachOpenCloseCallback(OpenCloseCallback());
}

void TForm1::ShowPortNumber() {
  SetCaption(PortCaption(ApdComPort1->ComNumber()));
  Application->SetTitle(Caption());
}

void TForm1::FocusTerminal() {
  if (!AdTerminal1->Visible()) return;
  AdTerminal1->SetFocus();
  AdTerminal1->SetActive(true);
}

void TForm1::PortOpenClose(TObject*, bool Opening) {
  if (!Opening) {
    // A close the window did not ask for: the port closed itself after losing its
    // device, and the button offers to open it again.
    if (!closingHere_) {
      sbtnOpenClose->SetDown(false);
      sbtnOpenClose->SetCaption("Open Port");
    }
    return;
  }
  // Whatever opened it: an open through "Select Port" (after a cancelled change of
  // port, from the button or an AT command) may have picked another port.
  ShowPortNumber();
  if (!numberPending_) return;
  numberPending_ = false;
  ShowButtonState();
}

void TForm1::ShowButtonState() {
  const bool open = ApdComPort1->Open();
  sbtnOpenClose->SetDown(open);
  sbtnOpenClose->SetCaption(open ? "Close Port" : "Open Port");
}

void TForm1::ShowRealPortState() {
  ShowButtonState();
  try {
    // On a closed port this only keeps the wish: the lights come on when it opens.
    ApdSLController1->SetLightsOn(true);
  } catch (...) {
    // The failure being reported already says what went wrong with the port.
  }
}

void TForm1::ClosePortHere() {
  closingHere_ = true;
  try {
    ApdComPort1->SetOpen(false);
  } catch (...) {
    closingHere_ = false;
    throw;
  }
  closingHere_ = false;
}

void TForm1::btnSendClick(TObject* Sender) {
  auto* control = dynamic_cast<TControl*>(Sender);
  if (!control) return;
  ApdComPort1->SendText(Utf8ToAnsi(control->Caption() + "\r"));
}

void TForm1::comboBaudChange(TObject*) { ApdComPort1->SetBaud(StrToInt(comboBaud->Text())); }

void TForm1::cbRTSClick(TObject*) {
  ApdComPort1->SetRTS(cbRTS->Checked());
  FocusTerminal();
}

void TForm1::cbDTRClick(TObject*) {
  ApdComPort1->SetDTR(cbDTR->Checked());
  FocusTerminal();
}

void TForm1::FormActivate(TObject*) {
  cbRTS->SetChecked(ApdComPort1->RTS());
  cbDTR->SetChecked(ApdComPort1->DTR());
}

void TForm1::sbtnOpenCloseClick(TObject*) {
  try {
    if (sbtnOpenClose->Down()) {
      ApdComPort1->SetOpen(true);
      ApdSLController1->SetLightsOn(true);
      sbtnOpenClose->SetCaption("Close Port");
    } else {
      ClosePortHere();
      sbtnOpenClose->SetCaption("Open Port");
    }
  } catch (...) {
    ShowRealPortState();
    throw;
  }
}

void TForm1::ReopenWith(WORD Number) {
  try {
    ApdSLController1->SetLightsOn(false);
    ClosePortHere();
    ApdComPort1->SetComNumber(Number);
    ApdComPort1->SetOpen(true);
    ApdSLController1->SetLightsOn(true);
  } catch (...) {
    ShowRealPortState();
    throw;
  }
  // A close asked for inside a trigger event or while a handler still runs ends
  // later, and the open (with its dialog) only then. The open shows the number.
  if (ApdComPort1->OpenState == osOpen) {
    // An earlier change that failed left the button up.
    ShowButtonState();
  } else {
    numberPending_ = true;
  }
}

void TForm1::btnChangePortClick(TObject*) { ReopenWith(0); }

void TForm1::btnPortManualClick(TObject*) {
  const WORD current = ApdComPort1->ComNumber();
  const String answer = InputBox("Vexlit", "COM Port Number:", Format("%u", static_cast<unsigned>(current)));
  const WORD number = static_cast<WORD>(StrToIntDef(AnsiToUtf8(Utf8ToAnsi(answer)), 0) & 0xFFFF);
  if (number == 0 || number == current) return;
  ReopenWith(number);
}

void TForm1::btnClearTermClick(TObject*) {
  if (ScreenLeaving) ScreenLeaving(AdTerminal1);
  AdTerminal1->Clear();
  FocusTerminal();
}

void TForm1::FormCloseQuery(TObject*, bool& CanClose) {
  if (ScreenLeaving) ScreenLeaving(AdTerminal1);
  AdTerminal1->SetActive(false);
  ApdSLController1->SetLightsOn(false);
  try {
    ApdComPort1->SetOpen(false);
  } catch (...) {
    // Shown once; the log that cannot be written is dropped so that the port closes
    // and the window goes all the same.
    Application->HandleException(this);
    try {
      ApdComPort1->SetLogging(tlOff);
      ApdComPort1->SetTracing(tlOff);
      ApdComPort1->SetOpen(false);
    } catch (...) {
      // The port is freed with the window.
    }
  }
  CanClose = true;
}

void TForm1::btnAtCsqClick(TObject*) {
  sendAtCmd("AT+CSQ\r", "\r\n", "", true, TStringPacketEvent(this, &TForm1::atRespHdlr_ATI));
}

void TForm1::btnOpListClick(TObject*) {
  sendAtCmd("AT+COPS=?\r", "\r\n", "", false, TStringPacketEvent(this, &TForm1::atRespHdlr_ATI));
}

void TForm1::sendAtCmd(const AnsiString& Cmd, const AnsiString& StartText, const AnsiString& EndText, bool Include,
                       TStringPacketEvent Handler) {
  ApdComPort1->PurgeInput();
  if (!StartText.empty()) {
    ApdDataPacket1->SetStartCond(scString);
    ApdDataPacket1->SetStartString(StartText);
  } else {
    ApdDataPacket1->SetStartCond(scAnyData);
  }
  ApdDataPacket1->SetEndString(EndText.empty() ? AnsiString("OK\r\n") : EndText);
  ApdDataPacket1->SetEndCond(PacketEndBit(ecString));
  ApdDataPacket1->SetIncludeStrings(Include);
  ApdDataPacket1->OnStringPacket = Handler;
  ApdDataPacket1->SetEnabled(true);
  ApdComPort1->SendText(Cmd);
}

void TForm1::atRespHdlr_ATI(TObject*, AnsiString Data) {
  Application->MessageBox(AnsiToUtf8(Data), "ATI Response", MB_OK);
}

int RunProgram() {
  try {
    Application->Initialize();
    Application->CreateForm(Form1);
    Application->Run();
  } catch (...) {
    Application->HandleException(Application);
  }
  const int status = Application->ExitCode() ? Application->ExitCode() : Form1 ? 0 : 1;
  Form1 = nullptr;
  return status;
}
