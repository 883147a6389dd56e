#pragma once
// The main window: the port, the terminal bound to it, seven status lights, and the
// buttons and boxes that drive the port.
#include "lights/AdStatLt.h"
#include "pack/AdPacket.h"
#include "pack/AdProtcl.h"
#include "platform/vcl/Buttons.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"
#include "port/AdPort.h"
#include "terminal/ADTrmEmu.h"

class TForm1 : public TForm {
 public:
  // Reads the stored form TFORM1, then selects 9600 baud, opens the port (asking
  // for it in "Select Port"), switches the lights on and shows the port number and
  // the version. An open that fails leaves the constructor with its exception.
  explicit TForm1(TComponent* AOwner);
  ~TForm1() override;

  // Published fields, set when the stored form is read.
  TLabel* lblModemLeds = nullptr;
  TLabel* lblPC = nullptr;
  TApdStatusLight* ApdStatusLightCTS = nullptr;
  TApdStatusLight* ApdStatusLightDCD = nullptr;
  TApdStatusLight* ApdStatusLightDSR = nullptr;
  TApdStatusLight* ApdStatusLightRI = nullptr;
  TApdStatusLight* ApdStatusLightRxD = nullptr;
  TApdStatusLight* ApdStatusLightTxD = nullptr;
  TApdStatusLight* ApdStatusLightErr = nullptr;
  TLabel* lblCTS = nullptr;
  TLabel* lblDCD = nullptr;
  TLabel* lblDSR = nullptr;
  TLabel* lblRI = nullptr;
  TLabel* lblRxD = nullptr;
  TLabel* lblTxD = nullptr;
  TLabel* lblErr = nullptr;
  TLabel* Label1 = nullptr;
  TLabel* Label2 = nullptr;
  TLabel* Label3 = nullptr;
  TAdTerminal* AdTerminal1 = nullptr;
  TCheckBox* cbRTS = nullptr;
  TCheckBox* cbDTR = nullptr;
  TLabel* lblBaud = nullptr;
  TComboBox* comboBaud = nullptr;
  TSpeedButton* sbtnOpenClose = nullptr;
  TButton* btnChangePort = nullptr;
  TButton* btnPortManual = nullptr;
  TButton* btnClearTerm = nullptr;
  TButton* btnAt = nullptr;
  TButton* btnAti = nullptr;
  TButton* btnAtCsq = nullptr;
  TButton* btnAtCreg = nullptr;
  TButton* btnAtCops = nullptr;
  TButton* btnOpList = nullptr;
  TButton* Button1 = nullptr;
  TButton* Button2 = nullptr;
  TButton* Button3 = nullptr;
  TApdComPort* ApdComPort1 = nullptr;
  TApdSLController* ApdSLController1 = nullptr;
  TApdProtocol* ApdProtocol1 = nullptr;
  TApdProtocolStatus* ApdProtocolStatus1 = nullptr;
  TApdDataPacket* ApdDataPacket1 = nullptr;
  TOpenDialog* dlgOpen = nullptr;

  // Published methods: the handlers the stored form names.
  void btnSendClick(TObject* Sender);
  void comboBaudChange(TObject* Sender);
  void cbRTSClick(TObject* Sender);
  void cbDTRClick(TObject* Sender);
  void FormActivate(TObject* Sender);
  void sbtnOpenCloseClick(TObject* Sender);
  void btnChangePortClick(TObject* Sender);
  void btnPortManualClick(TObject* Sender);
  void btnClearTermClick(TObject* Sender);
  void FormCloseQuery(TObject* Sender, bool& CanClose);

  // Published methods that no control is bound to.
  void btnAtCsqClick(TObject* Sender);
  void btnOpListClick(TObject* Sender);
  void sendAtCmd(const AnsiString& Cmd, const AnsiString& StartText, const AnsiString& EndText, bool Include,
                 TStringPacketEvent Handler);
  void atRespHdlr_ATI(TObject* Sender, AnsiString Data);

  // Told of the terminal just before it is cleared and when the window closes.
  // Only the test build of the program sets it, to read what the screen showed.
  static inline void (*ScreenLeaving)(TAdTerminal* Terminal) = nullptr;
  // Told of two moments of the constructor once the port is open: "port open" right
  // after the open, "made" at its end. Only the test build of the program sets it,
  // to be ended by a signal at those moments.
  static inline void (*StartUpStep)(const char* Step) = nullptr;

 private:
  // Closes the port, opens it again with Number (0: the port asks in "Select Port")
  // and shows the number once the port has opened.
  void ReopenWith(WORD Number);
  // After a failed open or close: the button shows whether the port is open, and
  // the lights come on whenever it is.
  void ShowRealPortState();
  // The Open/Close button as the port is: down with "Close Port" when open.
  void ShowButtonState();
  void ShowPortNumber();
  void FocusTerminal();
  // Told by the port once it has opened (the caption and the title then name the
  // port) and once it has closed.
  void PortOpenClose(TObject* Port, bool Opening);
  TPortOpenCloseCallback OpenCloseCallback() { return TPortOpenCloseCallback(this, &TForm1::PortOpenClose); }

  // A reopen asked for while the port's close was still under way: the number is
  // shown when that reopen has happened.
  bool numberPending_ = false;
  // Closes the port for the window; the close it is told of meanwhile is its own.
  void ClosePortHere();
  bool closingHere_ = false;
};

extern TForm1* Form1;

// The program: the application object, the main window, the message loop. Shows
// what fails in the exception box; 0 when the main window was created and closed,
// 1 when it could not be created, 128 + the signal that ended it.
int RunProgram();
