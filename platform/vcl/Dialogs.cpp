// Message boxes and input boxes, shown on the main thread, and the responder
// that answers them in tests.
#include "platform/vcl/Dialogs.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QThread>
#include <cstdio>
#include <mutex>

#include "platform/vcl/FormReader.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/GuiPrivate.h"
#include "platform/win32/Sync.h"

namespace platform::vcl {

namespace {

// A function-local static, so the mutex exists before its first use whatever the order of static
// initialisation. It guards only the responder held by Responder().
std::mutex& ResponderMutex() {
  static std::mutex m;
  return m;
}

// Allocated once and never deleted, so the responder stays valid even if a box is asked for during
// static destruction. All reads and writes of it go through ResponderMutex.
TModalResponder& Responder() {
  static auto* r = new TModalResponder;
  return *r;
}

// Maps the button-set bits (the low nibble) of MB_ flags to the answer of the default button: the
// first button, or the second when MB_DEFBUTTON2 is set. For example MB_YESNOCANCEL |
// MB_DEFBUTTON2 gives IDNO, and an unknown set gives IDOK. It is also the answer whenever no box
// can be shown.
int DefaultButton(UINT type) {
  switch (type & 0x0F) {
    case MB_OKCANCEL: return (type & MB_DEFBUTTON2) ? IDCANCEL : IDOK;
    case MB_ABORTRETRYIGNORE: return (type & MB_DEFBUTTON2) ? IDRETRY : IDABORT;
    case MB_YESNOCANCEL:
    case MB_YESNO: return (type & MB_DEFBUTTON2) ? IDNO : IDYES;
    case MB_RETRYCANCEL: return (type & MB_DEFBUTTON2) ? IDCANCEL : IDRETRY;
    default: return IDOK;
  }
}

// Shows a message box here (main thread), or answers it without one.
int ShowBoxHere(const TModalRequest& request) {
  // Before anything is answered, the focused control gets WM_CANCELMODE and the mouse capture is
  // released, but only on the main thread.
  if (IsMainThread()) detail::CancelModes();
  // A nonzero answer from a test responder is returned as it stands and nothing is shown; 0 falls
  // through to a real box.
  int answer = detail::AskResponder(request).Result;
  if (answer != 0) return answer;
  // A terminated application is ending: nobody may be kept waiting for an answer.
  if (!detail::WidgetsAvailable() || !IsMainThread() || Application->Terminated()) {
    // With no widgets, off the main thread or while terminating, the box is written to stderr and
    // the default button is the answer.
    std::fprintf(stderr, "%s: %s\n", request.Caption.c_str(), request.Text.c_str());
    return DefaultButton(request.Flags);
  }
  QMessageBox box;
  box.setWindowTitle(QString::fromStdString(request.Caption));
  box.setText(QString::fromStdString(request.Text));
  // The icon is the second nibble and only exact values match, e.g. 0x10 gives Critical; any other
  // value leaves the box without an icon.
  switch (request.Flags & 0xF0) {
    case MB_ICONHAND: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONEXCLAMATION: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONASTERISK: box.setIcon(QMessageBox::Information); break;
    default: break;
  }
  struct Button {
    QMessageBox::StandardButton qt;
    int id;
  };
  // Pairs each Qt button with the ID returned when it is pressed, in the same sets DefaultButton
  // knows.
  std::vector<Button> buttons;
  switch (request.Flags & 0x0F) {
    case MB_OKCANCEL: buttons = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}}; break;
    case MB_ABORTRETRYIGNORE:
      buttons = {{QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}};
      break;
    case MB_YESNOCANCEL:
      buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
      break;
    case MB_YESNO: buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}}; break;
    case MB_RETRYCANCEL: buttons = {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}}; break;
    default: buttons = {{QMessageBox::Ok, IDOK}}; break;
  }
  QMessageBox::StandardButtons set;
  for (const Button& b : buttons) set |= b.qt;
  box.setStandardButtons(set);
  int def = DefaultButton(request.Flags);
  // DefaultButton reads the same nibble, so its answer is always one of the listed buttons and
  // exactly one default is set.
  for (const Button& b : buttons)
    if (b.id == def) box.setDefaultButton(b.qt);
  box.setWindowModality(Qt::ApplicationModal);
  // exec returns the standard button that was pressed, which is mapped back to its ID below.
  auto pressed = static_cast<QMessageBox::StandardButton>(box.exec());
  for (const Button& b : buttons)
    if (b.qt == pressed) return b.id;
  // Closed with the window's close icon: the cancel-like answer.
  if (set & QMessageBox::Cancel) return IDCANCEL;
  // With no Cancel button, closing the window answers the single button of a one-button box,
  // otherwise the default, e.g. IDNO for Yes/No with MB_DEFBUTTON2.
  return buttons.size() == 1 ? buttons[0].id : def;
}

}  // namespace

// An empty responder makes AskResponder return Result 0, so real boxes are shown again.
void SetModalResponder(TModalResponder responder) {
  std::lock_guard<std::mutex> lock(ResponderMutex());
  Responder() = std::move(responder);
}

// Once Application is initialised its recorded main thread decides; before that the Qt
// application's thread does, and with neither the answer is false, which sends boxes to stderr.
bool IsMainThread() {
  if (Application->Initialized()) return GetCurrentThreadId() == Application->MainThreadId();
  QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

}  // namespace platform::vcl

namespace platform::vcl::detail {

// The responder is copied under the lock and called after it is released, so a responder may call
// SetModalResponder itself without deadlocking on the non-recursive mutex.
TModalAnswer AskResponder(const TModalRequest& request) {
  TModalResponder responder;
  {
    std::lock_guard<std::mutex> lock(ResponderMutex());
    responder = Responder();
  }
  if (!responder) return TModalAnswer{};
  return responder(request);
}

}  // namespace platform::vcl::detail

using namespace platform::vcl;

// The owner is not used. The result starts as the default button, so when RunOnMainThread cannot
// run the box the caller gets that answer and the text goes to stderr.
int MessageBox(HWND, const String& text, const String& caption, UINT type) {
  TModalRequest request;
  request.Kind = TModalKind::MessageBox;
  request.Caption = caption;
  request.Text = text;
  request.Flags = type;
  request.RequestingThread = GetCurrentThreadId();
  int result = DefaultButton(type);
  if (!RunOnMainThread([&] { result = ShowBoxHere(request); })) {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  }
  return result;
}

void ShowWorkerExceptionBox(const String& title, const String& text) {
  // ShowBoxHere reads only the button and icon nibbles, so MB_TASKMODAL does not change how the
  // box is shown.
  MessageBox(0, text, title, MB_OK | MB_ICONERROR | MB_TASKMODAL);
}

int MessageDlg(const String& text, TMsgDlgType type, TMsgDlgButtons buttons, int) {
  // Captions and icons are indexed by TMsgDlgType in enum order; mtCustom takes the application
  // title and no icon.
  static const char* const captions[] = {"Warning", "Error", "Information", "Confirm", ""};
  String caption = type == mtCustom ? Application->Title() : captions[type];
  UINT flags = MB_OK;
  // The first matching rule picks the button set: Yes and No, then Abort, then Retry with Cancel,
  // then OK with Cancel, else OK alone. For example mbYes|mbNo|mbCancel gives MB_YESNOCANCEL, and
  // mbOK|mbIgnore gives MB_OK.
  if ((buttons & mbYes) && (buttons & mbNo)) flags = (buttons & mbCancel) ? MB_YESNOCANCEL : MB_YESNO;
  else if (buttons & mbAbort) flags = MB_ABORTRETRYIGNORE;
  else if ((buttons & mbRetry) && (buttons & mbCancel)) flags = MB_RETRYCANCEL;
  else if ((buttons & mbOK) && (buttons & mbCancel)) flags = MB_OKCANCEL;
  static const UINT icons[] = {MB_ICONWARNING, MB_ICONERROR, MB_ICONINFORMATION, MB_ICONQUESTION, 0};
  flags |= icons[type];
  switch (MessageBox(0, text, caption, flags)) {
    case IDOK: return mrOk;
    case IDCANCEL: return mrCancel;
    case IDABORT: return mrAbort;
    case IDRETRY: return mrRetry;
    case IDIGNORE: return mrIgnore;
    case IDYES: return mrYes;
    case IDNO: return mrNo;
    // Any unknown answer, such as an ID a responder made up, becomes mrNone.
    default: return mrNone;
  }
}

void ShowMessage(const String& text) { MessageBox(0, text, Application->Title(), MB_OK); }

bool InputQuery(const String& caption, const String& prompt, String& value) {
  TModalRequest request;
  request.Kind = TModalKind::InputBox;
  request.Caption = caption;
  request.Text = prompt;
  request.DefaultText = value;
  request.RequestingThread = GetCurrentThreadId();
  // The lambda works on copies and value is written only at the end when accepted. A responder's
  // IDOK accepts its Text and any other nonzero answer cancels; without widgets, off the main
  // thread or while terminating, nothing is shown or printed and the query counts as cancelled, as
  // it does when RunOnMainThread fails.
  bool ok = false;
  String result = value;
  RunOnMainThread([&] {
    if (IsMainThread()) detail::CancelModes();
    TModalAnswer answer = detail::AskResponder(request);
    if (answer.Result != 0) {
      ok = answer.Result == IDOK;
      if (ok) result = answer.Text;
      return;
    }
    if (!detail::WidgetsAvailable() || !IsMainThread() || Application->Terminated()) return;
    QInputDialog dialog;
    dialog.setWindowTitle(QString::fromStdString(caption));
    dialog.setLabelText(QString::fromStdString(prompt));
    dialog.setTextValue(QString::fromStdString(value));
    dialog.setWindowModality(Qt::ApplicationModal);
    if (dialog.exec() == QDialog::Accepted) {
      ok = true;
      result = dialog.textValue().toStdString();
    }
  });
  if (ok) value = result;
  return ok;
}

String InputBox(const String& caption, const String& prompt, const String& defaultValue) {
  String value = defaultValue;
  // A cancelled query leaves value unchanged, so the default comes back.
  InputQuery(caption, prompt, value);
  return value;
}

namespace platform::vcl::detail {
void RegisterDialogsClasses() {
  RegisterComponentClass("TOpenDialog", "TComponent", [](TComponent* o) { return new TOpenDialog(o); });
  // Each stored string property is written through a pointer to its member; the listed other
  // properties are read and dropped.
  auto text = [](const char* name, String TOpenDialog::*field) {
    RegisterTyped<TOpenDialog>("TOpenDialog", name, [field](TOpenDialog* d, const TStoredValue& v, TFormReader&) {
      d->*field = v.AsString();
    });
  };
  text("FileName", &TOpenDialog::FileName);
  text("Filter", &TOpenDialog::Filter);
  text("InitialDir", &TOpenDialog::InitialDir);
  text("DefaultExt", &TOpenDialog::DefaultExt);
  text("Title", &TOpenDialog::Title);
  for (const char* ignored : {"Options", "FilterIndex", "HelpContext"}) RegisterIgnoredProperty("TOpenDialog", ignored);
}
}  // namespace platform::vcl::detail
