#pragma once
// The "Select Port" dialog: offers the COM ports 1 to 50 that can be opened now or are
// held by another program, and hands back the one the user chose.
#include "platform/vcl/Buttons.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"

// The highest port number the dialog offers.
constexpr int MaxSelectablePort = 50;

class TComSelectForm : public TForm {
 public:
  // Reads the stored form TCOMSELECTFORM, which lists the ports (FormCreate).
  explicit TComSelectForm(TComponent* AOwner);

  // Published fields, set when the stored form is read.
  TLabel* Label1 = nullptr;
  TLabel* Label2 = nullptr;
  TBevel* Bevel1 = nullptr;
  TComboBox* PortsComboBox = nullptr;
  TBitBtn* OkBtn = nullptr;
  TBitBtn* AbortBtn = nullptr;

  // Published method: the form's creation event. Lists every present port of 1 to
  // MaxSelectablePort as "COMn" and selects the first.
  void FormCreate(TObject* Sender);

  // Whether port N can be opened now or is held by another program (access denied).
  // Opens it briefly with a dispatcher of its own that starts no threads; never raises.
  static bool IsPortPresent(int N);
  // Dest := the device path of port N ("\\.\COMn"); returns Dest.
  static String& DeviceName(String& Dest, int N);
  // The number of the selected item (the text after "COM"); 0 when nothing is selected.
  int SelectedPortNumber() const;

 protected:
  // OK with nothing to choose ends the dialog as Cancel does.
  void DoClose(TCloseAction& Action) override;
};
