#include "port/AdSelCom.h"

#include <charconv>
#include <memory>
#include <mutex>

#include "platform/vcl/FormReader.h"
#include "platform/win32/LastError.h"
#include "port/ApdWin32Dispatcher.h"

namespace {

void RegisterComSelectForm() {
  static std::once_flag once;
  std::call_once(once, [] {
    using namespace platform::vcl;
    RegisterPersistentClass("TComSelectForm", "TForm");
    PublishField("TComSelectForm", "Label1", &TComSelectForm::Label1);
    PublishField("TComSelectForm", "Label2", &TComSelectForm::Label2);
    PublishField("TComSelectForm", "Bevel1", &TComSelectForm::Bevel1);
    PublishField("TComSelectForm", "PortsComboBox", &TComSelectForm::PortsComboBox);
    PublishField("TComSelectForm", "OkBtn", &TComSelectForm::OkBtn);
    PublishField("TComSelectForm", "AbortBtn", &TComSelectForm::AbortBtn);
    PublishMethod("TComSelectForm", "FormCreate", &TComSelectForm::FormCreate);
  });
}

}  // namespace

TComSelectForm::TComSelectForm(TComponent* AOwner) : TForm(AOwner) {
  RegisterComSelectForm();
  InitStoredForm("TComSelectForm");
}

void TComSelectForm::FormCreate(TObject*) {
  for (int N = 1; N <= MaxSelectablePort; ++N)
    if (IsPortPresent(N)) PortsComboBox->Items()->Add(Format("COM%d", N));
  // An empty list has no first item to select.
  if (PortsComboBox->Items()->Count() > 0) PortsComboBox->SetItemIndex(0);
}

bool TComSelectForm::IsPortPresent(int N) {
  if (N <= 0) return false;
  bool present = false;
  try {
    auto probe = std::make_unique<TApdWin32Dispatcher>(nullptr);
    String name;
    const HANDLE handle = probe->OpenCom(DeviceName(name, N), 64, 64);
    if (handle != INVALID_HANDLE_VALUE && handle > 0) {
      present = true;
      // No threads run, so this only closes the device again.
      probe->StopThreads();
    } else {
      // Held by another program or refused for want of permission still counts:
      // choosing it fails later at the real open, with a box that names the cause.
      const DWORD error = GetLastError();
      present = error == ERROR_ACCESS_DENIED || error == ERROR_DEVICE_PERMISSION_DENIED;
    }
  } catch (...) {
    // A probe that fails in any other way only leaves the port out.
  }
  return present;
}

String& TComSelectForm::DeviceName(String& Dest, int N) {
  Dest = Format("\\\\.\\COM%d", N);
  return Dest;
}

int TComSelectForm::SelectedPortNumber() const {
  const int index = PortsComboBox ? PortsComboBox->ItemIndex() : -1;
  if (index < 0 || index >= PortsComboBox->Items()->Count()) return 0;
  const String& item = PortsComboBox->Items()->Strings(index);
  if (item.size() <= 3) return 0;
  const String text = item.substr(3, 255);
  int number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return number;
}

void TComSelectForm::DoClose(TCloseAction& Action) {
  TForm::DoClose(Action);
  if (ModalResult() == mrOk && SelectedPortNumber() == 0) SetModalResult(mrAbort);
}
