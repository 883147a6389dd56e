#pragma once
// Forms, stored form loading and the application object.
#include <type_traits>
#include "platform/vcl/Controls.h"

enum TCloseAction { caNone, caHide, caFree, caMinimize };
using TCloseEvent = TMethodPtr<TObject*, TCloseAction&>;
using TCloseQueryEvent = TMethodPtr<TObject*, bool&>;

enum TPosition {
  poDesigned,
  poDefault,
  poDefaultPosOnly,
  poDefaultSizeOnly,
  poScreenCenter,
  poDesktopCenter,
  poMainFormCenter,
  poOwnerFormCenter
};
using TBorderIcons = uint32_t;
constexpr TBorderIcons biSystemMenu = 1, biMinimize = 2, biMaximize = 4, biHelp = 8;

class TCustomForm : public TWinControl {
 public:
  explicit TCustomForm(TComponent* owner);
  ~TCustomForm() override;

  // Reads this form's stored description (by its class name, e.g. "TForm1"),
  // which creates its components, then fires OnCreate. Call it first in the
  // derived class's constructor.
  void InitStoredForm(const String& className);

  void Show();
  void Hide();
  // Asks OnCloseQuery and OnClose; the main form's close ends the application.
  void Close();
  bool CloseQuery();
  // Shows the form and waits until ModalResult is set (or it is closed).
  int ShowModal();
  int ModalResult() const { return modalResult_; }
  void SetModalResult(int result);
  bool Modal() const { return modal_; }
  bool Active() const { return active_; }
  TWinControl* ActiveControl() const { return activeControl_; }
  void SetActiveControl(TWinControl* control);
  // The first control in tab order that can take the focus, after `from`.
  TWinControl* FindNextControl(TWinControl* from, bool forward) const;

  TBorderStyle BorderStyle = bsSizeable;
  TBorderIcons BorderIcons = biSystemMenu | biMinimize | biMaximize;
  TPosition Position = poDesigned;
  bool KeyPreview = false;
  int PixelsPerInch = 96;
  TCanvas* Canvas() const { return canvas_.get(); }

  TNotifyEvent OnCreate;
  TNotifyEvent OnShow;
  TNotifyEvent OnHide;
  TNotifyEvent OnActivate;
  TNotifyEvent OnDeactivate;
  TNotifyEvent OnPaint;
  TCloseEvent OnClose;
  TCloseQueryEvent OnCloseQuery;

  void WndProc(TMessage& message) override;

 protected:
  void CreateParams(TCreateParams& params) override;
  void PaintWindow() override;
  virtual void DoCreate();
  virtual void DoShow();
  virtual void DoHide();
  virtual void DoClose(TCloseAction& action);
  virtual void Activate();
  virtual void Deactivate();
  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TApplication;
  friend struct FormAccess;
  void ShowWindowNow();
  void HideWindowNow();
  void CloseModal();
  void FocusFirst();
  bool DialogKey(WORD key, LPARAM keyData);
  std::unique_ptr<TCanvas> canvas_;
  int modalResult_ = mrNone;
  bool modal_ = false;
  bool active_ = false;
  bool positioned_ = false;
  bool constructing_ = false;
  TWinControl* activeControl_ = nullptr;
  void* modalLoop_ = nullptr;
};

class TForm : public TCustomForm {
 public:
  using TCustomForm::TCustomForm;
};

using TExceptionEvent = TMethodPtr<TObject*, Exception*>;

class TApplication : public TComponent {
 public:
  explicit TApplication(TComponent* owner);
  ~TApplication() override;

  // Creates the toolkit's application object when there is none, and makes
  // the calling thread the main thread: its message queue is then served from
  // the toolkit's event loop, modal loops and boxes included.
  void Initialize();
  bool Initialized() const { return mainThread_ != 0; }
  DWORD MainThreadId() const { return mainThread_; }

  // Creates a form owned by the application; the first becomes the main form
  // and gets its window at once. From the first on, the end signals are watched
  // (see Run): what the main form's constructor opens is closed in order.
  template <class T>
  void CreateForm(T*& reference) {
    static_assert(std::is_base_of_v<TCustomForm, T>);
    reference = nullptr;
    if (!mainForm_) WatchEndRequests();
    T* form = NewComponent<T>(this);
    reference = form;
    FormCreated(form);
  }
  // Shows the main form and runs the event loop until Terminate. SIGTERM, SIGINT and
  // SIGHUP (those the process does not ignore), from the creation of the main form
  // on, end it as closing the main form does: the handler only records the signal;
  // on this thread the modal loops that run are left (a signal that came before Run
  // keeps the form from showing), then the main form is closed and Run returns with
  // ExitCode 128 + the signal. The main form's own close is a request as well, from
  // its start (ExitCode stays 0). Signals that follow the first request, until the
  // process is gone, never cut its close short, except a SIGINT or SIGTERM more than
  // half a second after it, which ends the process at once with 128 + itself. When
  // the display is lost while Run runs, the toolkit ends the process (status 1); the
  // main form is closed first (a worker waiting for its box is answered with the
  // default button), and a signal recorded before that keeps its own status. The
  // handled signals are unblocked on this thread when their handlers go in.
  void Run();
  void Terminate();
  bool Terminated() const { return terminated_; }
  // 128 + the signal that ended Run, else 0.
  int ExitCode() const { return exitCode_; }
  // Serves what is pending (toolkit events and the main thread's queue).
  void ProcessMessages();
  // Waits for at least one event or message and serves it.
  void HandleMessage();

  TCustomForm* MainForm() const { return mainForm_; }
  TCustomForm* ActiveForm() const { return activeForm_; }
  String Title() const;
  void SetTitle(const String& title);
  String ExeName() const;
  bool ShowMainForm = true;

  // The standard exception handling: call inside a catch block. OnException
  // when assigned, else the exception box.
  void HandleException(TObject* sender);
  // The exception box: the message (with a closing period) titled with Title.
  void ShowException(Exception* e);
  int MessageBox(const String& text, const String& caption, UINT flags);
  TExceptionEvent OnException;

  // Frees the forms the application owns, newest first (end of the program).
  void DestroyForms();

 private:
  friend class TCustomForm;
  friend struct FormAccess;
  void FormCreated(TCustomForm* form);
  void SetActiveForm(TCustomForm* form);
  void FormGone(TCustomForm* form);
  // ApplicationEnd.cpp: the end asked for by a signal or by the lost display.
  friend struct EndRequests;
  void WatchEndRequests();  // also takes a request that came while no loop ran
  void UnwatchEndRequests();
  void TakeEndRequest();
  void EndRequested(int exitCode);
  void MainFormCloseBegins();
  void MainFormCloseRefused();
  void CloseMainFormForEnd();
  int exitCode_ = 0;
  bool endRequested_ = false;
  bool closingForEnd_ = false;
  bool mainFormClosed_ = false;  // its own close went through
  DWORD mainThread_ = 0;
  bool terminated_ = false;
  bool running_ = false;
  TCustomForm* mainForm_ = nullptr;
  TCustomForm* activeForm_ = nullptr;
  String title_;
};

extern TApplication* Application;

namespace platform::vcl {
// Undoes Initialize: the queue hook goes, the toolkit application object stays
// (tests call it before they destroy that object).
void ShutdownGui();
}  // namespace platform::vcl
