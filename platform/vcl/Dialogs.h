#pragma once
// Message boxes, input boxes and the worker error box, and the modal-dialog
// responder through which tests answer every dialog, box and modal form.
#include <functional>
#include "platform/vcl/SysUtils.h"
#include "platform/win32/WinTypes.h"

class TCustomForm;

// Message box buttons, icons and modality.
constexpr UINT MB_OK = 0x0000;
constexpr UINT MB_OKCANCEL = 0x0001;
constexpr UINT MB_ABORTRETRYIGNORE = 0x0002;
constexpr UINT MB_YESNOCANCEL = 0x0003;
constexpr UINT MB_YESNO = 0x0004;
constexpr UINT MB_RETRYCANCEL = 0x0005;
constexpr UINT MB_ICONHAND = 0x0010;
constexpr UINT MB_ICONSTOP = MB_ICONHAND;
constexpr UINT MB_ICONERROR = MB_ICONHAND;
constexpr UINT MB_ICONQUESTION = 0x0020;
constexpr UINT MB_ICONEXCLAMATION = 0x0030;
constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
constexpr UINT MB_ICONASTERISK = 0x0040;
constexpr UINT MB_ICONINFORMATION = MB_ICONASTERISK;
constexpr UINT MB_DEFBUTTON2 = 0x0100;
constexpr UINT MB_APPLMODAL = 0x0000;
constexpr UINT MB_SYSTEMMODAL = 0x1000;
constexpr UINT MB_TASKMODAL = 0x2000;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

namespace platform::vcl {

enum class TModalKind { Form, MessageBox, InputBox };

// What is about to be shown. The responder is always called on the main thread.
struct TModalRequest {
  TModalKind Kind = TModalKind::MessageBox;
  String Caption;
  String Text;         // message text or input prompt
  String DefaultText;  // input boxes: the default answer
  UINT Flags = 0;      // message boxes: MB_ flags
  TCustomForm* Form = nullptr;  // modal forms
  DWORD RequestingThread = 0;   // the thread that asked for the box
};

// Result 0 means "no answer": the dialog is shown for real (a modal form then
// runs its modal loop, which the test may end through the form's ModalResult).
// Otherwise: a button (IDOK ...) for boxes, a modal result for forms, and for
// input boxes IDOK with Text as the input, or IDCANCEL.
struct TModalAnswer {
  int Result = 0;
  String Text;
};

using TModalResponder = std::function<TModalAnswer(const TModalRequest&)>;
// An empty responder restores real dialogs.
void SetModalResponder(TModalResponder responder);

// Runs fn on the main thread and waits for it: directly when already there or
// when Application->Initialize has set up no main thread. False when it could
// not be run (the main thread's window is gone).
bool RunOnMainThread(const std::function<void()>& fn);
bool IsMainThread();

}  // namespace platform::vcl

// From any thread; shown on the main thread while the caller waits. Returns the
// button pressed.
int MessageBox(HWND owner, const String& text, const String& caption, UINT type);

// The task-modal error box of a worker thread: shown on the main thread with an
// error icon and an OK button; the calling thread waits until it is closed.
void ShowWorkerExceptionBox(const String& title, const String& text);

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
using TMsgDlgButtons = uint32_t;
constexpr TMsgDlgButtons mbYes = 1, mbNo = 2, mbOK = 4, mbCancel = 8, mbAbort = 16, mbRetry = 32, mbIgnore = 64;
// Returns a modal result (mrOk ...).
int MessageDlg(const String& text, TMsgDlgType type, TMsgDlgButtons buttons, int helpContext = 0);
void ShowMessage(const String& text);

// Cancel gives the default back.
String InputBox(const String& caption, const String& prompt, const String& defaultValue);
// False on cancel (value unchanged).
bool InputQuery(const String& caption, const String& prompt, String& value);

// The file-open dialog component of the forms (placed, not shown by this system).
#include "platform/vcl/Classes.h"
class TOpenDialog : public TComponent {
 public:
  using TComponent::TComponent;
  String FileName;
  String Filter;
  String InitialDir;
  String DefaultExt;
  String Title;
};
