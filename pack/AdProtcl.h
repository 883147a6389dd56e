#pragma once
// The file-transfer protocol component and its status display, as the main window
// holds them: placed on the form and bound to the port, never started. They keep
// the settings a stored form gives them and forget a component they refer to when
// the owner tells them it is removed. The protocol registers nothing with the port,
// and since no transfer ever runs, the status display never shows a window.
#include "platform/vcl/Forms.h"
#include "port/AdPort.h"
#include "port/OoMisc.h"

enum TProtocolType { ptNoProtocol, ptXmodem, ptXmodemCRC, ptXmodem1K, ptXmodem1KG, ptYmodem, ptYmodemG, ptZmodem, ptKermit, ptAscii };
enum TBlockCheckMethod { bcmNone, bcmChecksum, bcmChecksum2, bcmCrc16, bcmCrc32, bcmCrcK };

class TApdProtocolStatus;

class TApdProtocol : public TApdBaseComponent {
 public:
  // Binds to the first port its owner holds, if any.
  explicit TApdProtocol(TComponent* AOwner);

  TApdCustomComPort* ComPort() const { return ComPort_; }
  void SetComPort(TApdCustomComPort* Value) { ComPort_ = Value; }
  TApdProtocolStatus* StatusDisplay() const { return StatusDisplay_; }
  void SetStatusDisplay(TApdProtocolStatus* Value) { StatusDisplay_ = Value; }

  TProtocolType ProtocolType = ptXmodem;
  String FileMask;
  TBlockCheckMethod BlockCheckMethod = bcmChecksum;
  // Waits in ticks, the turn delay in milliseconds, the overhead in bytes per block.
  int HandshakeWait = 182;
  int FinishWait = 364;
  int TurnDelay = 0;
  int Overhead = 0;
  int StatusInterval = 18;  // ticks between status updates of a transfer
  char KermitPadCharacter = ' ';
  int Tag = 0;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  TApdCustomComPort* ComPort_ = nullptr;
  TApdProtocolStatus* StatusDisplay_ = nullptr;
};

class TApdProtocolStatus : public TApdBaseComponent {
 public:
  explicit TApdProtocolStatus(TComponent* AOwner);

  TApdProtocol* Protocol() const { return Protocol_; }
  void SetProtocol(TApdProtocol* Value) { Protocol_ = Value; }

  String Caption = "Protocol Status";
  // Kept for a transfer's window; none is ever made, since no transfer runs.
  bool Visible = false;
  TPosition Position = poScreenCenter;
  int Tag = 0;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  TApdProtocol* Protocol_ = nullptr;
};

// Makes both classes loadable from stored forms; idempotent. Done at start-up too.
void RegisterProtocolClasses();
