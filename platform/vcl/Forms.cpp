// Forms and the application object. The main thread's message queue is served
// from the toolkit's event loop: a post to an empty queue wakes it.
#include "platform/vcl/Forms.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <exception>
#include <cstdlib>
#include <mutex>
#include <fcntl.h>
#include <set>
#include <unistd.h>

#include "platform/vcl/Dialogs.h"
#include "platform/vcl/FormReader.h"
#include "platform/vcl/GuiPrivate.h"
#include "platform/win32/Sync.h"

using namespace platform::vcl::detail;

// Created with no owner before main runs. Initialize must still be called before the main thread's
// queue is served from the toolkit's event loop.
TApplication* Application = new TApplication(nullptr);

// Posted to the application window after a caFree close. The form is then deleted later from the
// queue, not while its own Close is still running.
constexpr UINT CM_RELEASE = CM_BASE + 19;

namespace {

// Allocated and never freed, so the set outlives static destruction. It is checked before a queued
// CM_RELEASE deletes a form and before ShowModal reactivates the previous form.
std::set<TCustomForm*>& LiveForms() {
  static auto* forms = new std::set<TCustomForm*>;
  return *forms;
}

// Serves the main thread's queue from the toolkit's event loop.
const QEvent::Type kServeQueue = static_cast<QEvent::Type>(QEvent::User + 0x0D0);

class QueuePump;
// Guards gPump: Wake may run from any thread through the queue wake hook, while Initialize and
// ShutdownGui replace the pointer.
std::mutex gPumpMutex;
QueuePump* gPump = nullptr;
// Atomic because other threads read it in RunOnMainThread and Close, while ShutdownGui exchanges
// it to 0.
std::atomic<HWND> gAppWindow{0};

void ServeQueue(int limit);

class QueuePump : public QObject {
 public:
  // Parented to the toolkit's application object, which deletes it along with itself. The
  // destructor clears gPump only when it still names this pump, so that deletion leaves no
  // dangling pointer.
  QueuePump() : QObject(QCoreApplication::instance()) {}
  ~QueuePump() override {
    std::lock_guard<std::mutex> lock(gPumpMutex);
    if (gPump == this) gPump = nullptr;
  }
  // Posts one serve event. The toolkit takes ownership of the posted QEvent. Does nothing before
  // Initialize or after ShutdownGui.
  static void Wake() {
    std::lock_guard<std::mutex> lock(gPumpMutex);
    if (gPump) QCoreApplication::postEvent(gPump, new QEvent(kServeQueue));
  }

 protected:
  bool event(QEvent* e) override {
    if (e->type() != kServeQueue) return QObject::event(e);
    // At most 64 messages per turn, so a flooded queue cannot starve the toolkit's own events.
    ServeQueue(64);
    // More waiting than one turn serves: come back after the toolkit's own events.
    if (platform::HasPendingMessages()) Wake();
    return true;
  }
};

// Takes up to limit messages. WM_QUIT only terminates the application, and serving goes on. A
// dispatch exception goes to HandleException, so it never leaves through the toolkit's event
// delivery.
void ServeQueue(int limit) {
  for (int i = 0; i < limit; ++i) {
    MSG msg;
    if (!PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) return;
    if (msg.message == WM_QUIT) {
      Application->Terminate();
      continue;
    }
    TranslateMessage(&msg);
    try {
      DispatchMessage(&msg);
    } catch (...) {
      Application->HandleException(Application);
    }
  }
}

LRESULT AppWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == CM_RUNONMAIN) {
    // Points at the std::function owned by the sending thread. It stays alive because SendMessage
    // blocks until this returns.
    auto* fn = reinterpret_cast<const std::function<void()>*>(lParam);
    try {
      (*fn)();
    } catch (...) {
      Application->HandleException(Application);
    }
    // Returns 1 even when fn threw (the exception was handled here), so RunOnMainThread reports it
    // as having run.
    return 1;
  }
  if (msg == CM_RELEASE) {
    auto* form = reinterpret_cast<TCustomForm*>(lParam);
    // A form deleted between the post and this delivery is no longer in LiveForms, so it is not
    // deleted twice.
    if (LiveForms().count(form)) delete form;
    return 0;
  }
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

TCustomForm* AsForm(TWinControl* c) { return dynamic_cast<TCustomForm*>(c); }

// Windowed children in tab order, depth first.
void TabList(const TWinControl* parent, std::vector<TWinControl*>& out) {
  std::vector<TWinControl*> kids;
  for (int i = 0; i < parent->ControlCount(); ++i)
    if (auto* w = dynamic_cast<TWinControl*>(parent->Controls(i))) kids.push_back(w);
  // A stable sort keeps creation order among equal TabOrder values. Example: children A (tab 1)
  // and B (tab 0), where B has child C, give B, C, A.
  std::stable_sort(kids.begin(), kids.end(), [](TWinControl* a, TWinControl* b) { return a->TabOrder() < b->TabOrder(); });
  for (TWinControl* w : kids) {
    out.push_back(w);
    TabList(w, out);
  }
}

// Depth first, each control's WndProc in turn. Stops at the first control that sets a nonzero
// Result, and returns whether any did.
bool Broadcast(TWinControl* parent, TMessage& m) {
  for (int i = 0; i < parent->ControlCount(); ++i) {
    TControl* c = parent->Controls(i);
    c->WndProc(m);
    if (m.Result) return true;
    if (auto* w = dynamic_cast<TWinControl*>(c); w && Broadcast(w, m)) return true;
  }
  return false;
}

}  // namespace

namespace platform::vcl::detail {

TWinControl* ParentFormControl(TControl* control) { return GetParentForm(control); }

void HandleControlException(TObject* sender) { Application->HandleException(sender); }

}  // namespace platform::vcl::detail

TCustomForm* GetParentForm(TControl* control) {
  if (!control) return nullptr;
  TControl* top = control;
  while (top->Parent()) top = top->Parent();
  // Null when the topmost parent is not a form, and for a control with no parent that is not
  // itself a form.
  return dynamic_cast<TCustomForm*>(top);
}

// ---------------------------------------------------------------- forms

TCustomForm::TCustomForm(TComponent* owner) : TWinControl(owner), canvas_(std::make_unique<TCanvas>()) {
  // Registered first, so a pending CM_RELEASE or a ShowModal restore can recognise this form as
  // live.
  LiveForms().insert(this);
  // Makes WndProc ignore the CM_VISIBLECHANGED raised by this SetVisible, so no window is shown or
  // hidden during construction.
  constructing_ = true;
  SetVisible(false);  // forms start hidden
  constructing_ = false;
  SetColor(clBtnFace);
  Font()->SetName("MS Sans Serif");
  Font()->SetHeight(-11);
  SetParentFont(false);
  BindWindowCanvas(canvas_.get(), this);
  // Defaults only. InitStoredForm runs later in the derived constructor, so stored bounds override
  // these.
  SetBounds(0, 0, 320, 240);
}

TCustomForm::~TCustomForm() {
  MarkDestroying();
  // Detaches the canvas from this form before the window is destroyed.
  SetCanvasResolver(canvas_.get(), nullptr);
  // After this, a queued CM_RELEASE for this form is a no-op.
  LiveForms().erase(this);
  // Ends a running ShowModal wait.
  if (modalLoop_) static_cast<QEventLoop*>(modalLoop_)->quit();
  // Clears the application's main and active form pointers that name this form.
  Application->FormGone(this);
  DestroyHandle();
}

void TCustomForm::InitStoredForm(const String& className) {
  platform::vcl::ReadStoredForm(this, className);
  DoCreate();
}

void TCustomForm::DoCreate() {
  if (!OnCreate) return;
  // Unlike the other Do methods, an OnCreate exception is shown rather than propagated out of the
  // derived constructor.
  try {
    OnCreate(this);
  } catch (...) {
    Application->HandleException(this);
  }
}

void TCustomForm::DoShow() {
  if (OnShow) OnShow(this);
}

void TCustomForm::DoHide() {
  if (OnHide) OnHide(this);
}

void TCustomForm::DoClose(TCloseAction& action) {
  if (OnClose) OnClose(this, action);
}

void TCustomForm::Activate() {
  if (OnActivate) OnActivate(this);
}

void TCustomForm::Deactivate() {
  if (OnDeactivate) OnDeactivate(this);
}

void TCustomForm::Notification(TComponent* component, TOperation operation) {
  TWinControl::Notification(component, operation);
  // The active control is only a pointer, so it is dropped when that component goes away.
  if (operation == opRemove && component == activeControl_) activeControl_ = nullptr;
}

void TCustomForm::CreateParams(TCreateParams& p) {
  TWinControl::CreateParams(p);
  // Assigned rather than ORed, so the style bits set by the base class are replaced. WndParent 0
  // makes the window top-level.
  p.Style = WS_CAPTION | WS_CLIPCHILDREN;
  if (BorderIcons & biSystemMenu) p.Style |= WS_SYSMENU;
  if (BorderStyle == bsSizeable || BorderStyle == bsSizeToolWin) p.Style |= WS_THICKFRAME;
  if (BorderStyle == bsDialog) p.ExStyle |= WS_EX_DLGMODALFRAME;
  p.WndParent = 0;
}

void TCustomForm::PaintWindow() {
  if (OnPaint) OnPaint(this);
}

void TCustomForm::Show() {
  SetVisible(true);
  // Under the offscreen platform the window is not raised or activated.
  if (QWidget* w = WidgetOf(this); w && QGuiApplication::platformName() != "offscreen") {
    w->raise();
    w->activateWindow();
  }
}

void TCustomForm::Hide() { SetVisible(false); }

void TCustomForm::ShowWindowNow() {
  HandleNeeded();
  // Positioned only at the first show, so later shows keep the place the user moved it to.
  if (!positioned_) {
    positioned_ = true;
    if (Position == poScreenCenter || Position == poDesktopCenter || Position == poMainFormCenter ||
        Position == poOwnerFormCenter) {
      // Used when no screen is available. Example: a 320x240 form on 1024x768 lands at (352, 264).
      int sw = 1024, sh = 768;
      if (GuiAvailable())
        if (QScreen* s = QGuiApplication::primaryScreen()) {
          sw = s->geometry().width();
          sh = s->geometry().height();
        }
      TCustomForm* main = Application->MainForm();
      // Both poMainFormCenter and poOwnerFormCenter center on the main form. Example: main Left
      // 100, Width 600 and form Width 320 give Left 240. For the main form itself, or with no main
      // form, the screen is used.
      if ((Position == poMainFormCenter || Position == poOwnerFormCenter) && main && main != this)
        SetBounds(main->Left() + (main->Width() - Width()) / 2, main->Top() + (main->Height() - Height()) / 2,
                  Width(), Height());
      else
        SetBounds((sw - Width()) / 2, (sh - Height()) / 2, Width(), Height());
    }
  }
  if (QWidget* w = WidgetOf(this)) {
    w->setWindowModality(modal_ ? Qt::ApplicationModal : Qt::NonModal);
    w->setWindowTitle(QString::fromStdString(Caption()));
    Qt::WindowFlags flags = Qt::Window;
    if (BorderStyle == bsDialog) flags |= Qt::Dialog;
    // For dialogs, or with biMinimize off, only a title and close button are requested, which
    // drops the minimize and maximize buttons.
    if (!(BorderIcons & biMinimize) || BorderStyle == bsDialog) flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
    // Setting flags hides a toolkit widget, so show() must follow.
    w->setWindowFlags(flags);
    w->show();
  }
  DoShow();
  // Activation comes after OnShow, so Activate and FocusFirst see what OnShow set up.
  Application->SetActiveForm(this);
}

void TCustomForm::HideWindowNow() {
  // A form whose handle was never created has no window and no OnHide to fire.
  if (!HandleAllocated()) return;  // never shown
  if (QWidget* w = WidgetOf(this)) w->hide();
  DoHide();
  // Activation falls back to the main form only when it is visible; otherwise no form is active.
  if (Application->ActiveForm() == this) {
    TCustomForm* next = nullptr;
    TCustomForm* main = Application->MainForm();
    if (main && main != this && main->Visible()) next = main;
    Application->SetActiveForm(next);
  }
}

void TCustomForm::WndProc(TMessage& m) {
  switch (m.Msg) {
    case CM_VISIBLECHANGED:
      // See the constructor: the initial hide is ignored.
      if (constructing_) return;
      if (Visible()) ShowWindowNow();
      else HideWindowNow();
      return;
    case CM_DIALOGKEY:
      m.Result = DialogKey(static_cast<WORD>(m.WParam), m.LParam) ? 1 : 0;
      return;
    case CM_FOCUSCHANGED:
      // Records the focused control, so FocusFirst can restore it when the form is activated
      // again.
      activeControl_ = reinterpret_cast<TWinControl*>(m.LParam);
      return;
    case CM_CONTROLREMOVED: {
      auto* gone = reinterpret_cast<TControl*>(m.LParam);
      // Walks up from the active control, so removing the control or any of its ancestors clears
      // it.
      for (TControl* c = activeControl_; c; c = c->Parent())
        if (c == gone) {
          activeControl_ = nullptr;
          break;
        }
      return;
    }
    case WM_CLOSE:
      // A window-manager close goes through Close, so OnCloseQuery and OnClose apply.
      Close();
      return;
    default:
      TWinControl::WndProc(m);
  }
}

bool TCustomForm::DialogKey(WORD key, LPARAM keyData) {
  if (key == VK_TAB) {
    TShiftState shift = KeyDataToShiftState(keyData);
    // Ctrl+Tab and Alt+Tab are left to the controls. Shift+Tab moves backward.
    if (shift & (ssCtrl | ssAlt)) return false;
    TWinControl* from = nullptr;
    if (TWinControl* f = TWinControl::FindControl(GetFocus())) from = f;
    if (TWinControl* next = FindNextControl(from, !(shift & ssShift))) {
      next->SetFocus();
      return true;
    }
    return false;
  }
  // Any other key is offered to each control in turn. The first one that sets Result consumes it.
  TMessage m{CM_DIALOGKEY, key, keyData, 0};
  return Broadcast(this, m);
}

TWinControl* TCustomForm::FindNextControl(TWinControl* from, bool forward) const {
  std::vector<TWinControl*> list;
  TabList(this, list);
  if (list.empty()) return nullptr;
  int n = static_cast<int>(list.size());
  // When from is not in the list, start stays -1. Stepping then begins at the first entry going
  // forward, or at the last going backward.
  int start = -1;
  for (int i = 0; i < n; ++i)
    if (list[i] == from) start = i;
  for (int step = 1; step <= n; ++step) {
    // Wraps in both directions. Example: n = 4, start = 0, backward, step 1 gives ((0 - 1) % 4 +
    // 4) % 4 = 3. Step n lands back on from, which is skipped.
    int i = start < 0 ? (forward ? step - 1 : n - step) : ((start + (forward ? step : -step)) % n + n) % n;
    TWinControl* c = list[i];
    if (c != from && c->TabStop() && c->CanFocus()) return c;
  }
  return nullptr;
}

void TCustomForm::SetActiveControl(TWinControl* control) {
  activeControl_ = control;
  // Focus moves only on an active form. Otherwise the control is remembered, and FocusFirst
  // focuses it at activation.
  if (control && active_ && control->CanFocus()) control->SetFocus();
}

void TCustomForm::FocusFirst() {
  TWinControl* target = activeControl_;
  // Falls back to the first focusable control in tab order when none is remembered or it cannot
  // take focus.
  if (!target || !target->CanFocus()) target = FindNextControl(nullptr, true);
  if (target && target->CanFocus()) target->SetFocus();
}

bool TCustomForm::CloseQuery() {
  bool can = true;
  if (OnCloseQuery) OnCloseQuery(this, can);
  return can;
}

void TCustomForm::Close() {
  if (modal_) {
    // A modal close only sets the result. ShowModal's loop then runs CloseModal, where
    // OnCloseQuery and OnClose are asked.
    SetModalResult(mrCancel);
    return;
  }
  // The main form's close asks for the end of the run from its start; a refusal
  // takes that back.
  struct Request {
    bool open;
    // Runs on every exit while open: a refusing CloseQuery, a caNone action or an exception. Each
    // of these reports the main form's close as refused.
    ~Request() {
      if (open) Application->MainFormCloseRefused();
    }
  } request{Application->MainForm() == this};
  if (request.open) Application->MainFormCloseBegins();
  if (!CloseQuery()) return;
  TCloseAction action = caHide;
  DoClose(action);
  if (action == caNone) return;
  if (request.open) {
    // Cleared before Terminate, so an accepted close is not also reported as refused. For the main
    // form the action is not applied: Run's end takes over.
    request.open = false;
    Application->mainFormClosed_ = true;
    Application->Terminate();
    return;
  }
  if (action == caHide || action == caMinimize) {
    Hide();
  } else if (action == caFree) {
    Hide();
    // Without the application window the form is only hidden.
    if (HWND w = gAppWindow.load()) PostMessage(w, CM_RELEASE, 0, reinterpret_cast<LPARAM>(this));
  }
}

void TCustomForm::SetModalResult(int result) {
  modalResult_ = result;
  // Only a result other than mrNone ends the wait; mrNone changes the value and nothing more.
  if (result != mrNone && modalLoop_) static_cast<QEventLoop*>(modalLoop_)->quit();
}

void TCustomForm::CloseModal() {
  TCloseAction action = caNone;
  if (CloseQuery()) {
    action = caHide;
    DoClose(action);
  }
  // A refusal resets the result to mrNone, so ShowModal waits again. Any accepted action, caFree
  // included, only ends the wait here.
  if (action == caNone) modalResult_ = mrNone;
}

int TCustomForm::ShowModal() {
  if (Visible() || modal_) throw Exception("Cannot make a visible window modal");
  TCustomForm* previous = Application->ActiveForm();
  CancelModes();
  modal_ = true;
  modalResult_ = mrNone;
  struct Restore {
    TCustomForm* self;
    TCustomForm* previous;
    // Runs on every exit, exceptions included. Nothing may leave a destructor, so errors here go
    // to HandleException.
    ~Restore() {
      self->modal_ = false;
      try {
        self->SetVisible(false);
        if (previous && previous != self && LiveForms().count(previous) && previous->Visible())
          Application->SetActiveForm(previous);
      } catch (...) {
        Application->HandleException(self);
      }
    }
  } restore{this, previous};
  Show();
  platform::vcl::TModalRequest request;
  request.Kind = platform::vcl::TModalKind::Form;
  request.Caption = Caption();
  request.Form = this;
  request.RequestingThread = GetCurrentThreadId();
  // An answer other than mrNone from the responder is taken as the result before any waiting.
  int answer = platform::vcl::detail::AskResponder(request).Result;
  if (answer != mrNone) modalResult_ = answer;
  for (;;) {
    if (modalResult_ == mrNone) {
      if (QCoreApplication::instance()) {
        QEventLoop loop;
        modalLoop_ = &loop;
        // Checked again after modalLoop_ is set, so SetModalResult and the destructor can quit
        // this loop. A terminated application never enters it.
        if (modalResult_ == mrNone && !Application->Terminated()) loop.exec();
        modalLoop_ = nullptr;
      } else {
        // Without the toolkit, the queue is polled at least every 100 ms.
        while (modalResult_ == mrNone && !Application->Terminated()) {
          MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
          ServeQueue(64);
        }
      }
    }
    if (Application->Terminated()) {
      // Termination cancels the dialog without asking OnCloseQuery.
      modalResult_ = mrCancel;
      break;
    }
    if (modalResult_ != mrNone) {
      CloseModal();
      // A refused close leaves mrNone, and the loop waits again.
      if (modalResult_ != mrNone) break;
    }
  }
  return modalResult_;
}

// ---------------------------------------------------------------- application

TApplication::TApplication(TComponent* owner) : TComponent(owner) {}

TApplication::~TApplication() = default;

void TApplication::Initialize() {
  // Idempotent until ShutdownGui resets mainThread_.
  if (mainThread_) return;
  // A descriptor 0, 1 or 2 that the process was started without would be the next
  // one opened, the display's connection say, and standard error would write into it.
  for (int fd = 0; fd <= 2; ++fd) {
    // Only descriptors that are closed (EBADF) are filled. Lower ones are handled first, so open
    // returns fd itself, or higher when fd is open after all. Example: 0 and 1 open, 2 closed:
    // open returns 2 and nothing more is needed.
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = open("/dev/null", O_RDWR);
    if (opened > fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
  // Standard error may be a pipe whose reader has gone: what is written there (the
  // toolkit's warnings, a box's text during an end) is dropped, not a cause to die.
  signal(SIGPIPE, SIG_IGN);
  if (!QCoreApplication::instance()) {
    // Static, because the toolkit keeps references to argc and argv for the application object's
    // lifetime.
    static int argc = 1;
    static char name[] = "doruvura";
    static char* argv[] = {name, nullptr};
    // Over X shared memory every flush of a window's image comes back as a completion
    // event, which wakes the toolkit's event thread and then this one: twice for each
    // caret blink of an idle window. Our windows are small, so plain transfers cost
    // nothing. A value the user set stays.
    setenv("QT_XCB_NO_MITSHM", "1", 0);
    new QApplication(argc, argv);
  }
  mainThread_ = GetCurrentThreadId();
  // Hiding the last window must not end the toolkit loop; only Terminate ends Run.
  if (auto* g = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) g->setQuitOnLastWindowClosed(false);
  {
    std::lock_guard<std::mutex> lock(gPumpMutex);
    gPump = new QueuePump();
  }
  platform::SetQueueWakeHook(mainThread_, [] { QueuePump::Wake(); });
  // The window class is registered once per process, even when Initialize runs again after
  // ShutdownGui.
  static bool registered = [] {
    WNDCLASS wc{};
    wc.lpfnWndProc = &AppWindowProc;
    wc.lpszClassName = "DoruVclApplication";
    RegisterClass(&wc);
    return true;
  }();
  (void)registered;
  // An invisible window that receives CM_RUNONMAIN and CM_RELEASE.
  gAppWindow = CreateWindowEx(0, "DoruVclApplication", "", 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
  TopLevelHooks hooks;
  hooks.activated = [this](TWinControl* c) {
    if (TCustomForm* f = AsForm(c); f && f->Visible()) SetActiveForm(f);
  };
  hooks.closeRequested = [](TWinControl* c) {
    if (TCustomForm* f = AsForm(c)) {
      f->Close();
      // The toolkit's close is refused for forms: Close decides, through OnCloseQuery and OnClose.
      return false;
    }
    return true;
  };
  SetTopLevelHooks(std::move(hooks));
  QueuePump::Wake();  // whatever arrived before the hook
}

struct FormAccess {
  // Lets ShutdownGui reset the private main thread id.
  static DWORD& MainThread(TApplication* a) { return a->mainThread_; }
};

namespace platform::vcl {
bool RunOnMainThread(const std::function<void()>& fn) {
  // Before Initialize, or on the main thread, fn runs inline. Other threads block in SendMessage
  // until the main thread has run it.
  if (!Application->Initialized() || IsMainThread()) {
    fn();
    return true;
  }
  HWND w = gAppWindow.load();
  if (!w) return false;
  return SendMessage(w, CM_RUNONMAIN, 0, reinterpret_cast<LPARAM>(&fn)) == 1;
}

void ShutdownGui() {
  DWORD& main = FormAccess::MainThread(Application);
  if (!main) return;
  // The hook goes first, so no further wake is posted to the pump about to be deleted.
  platform::SetQueueWakeHook(main, nullptr);
  QueuePump* pump = nullptr;
  {
    std::lock_guard<std::mutex> lock(gPumpMutex);
    std::swap(pump, gPump);
  }
  // Deleted outside the lock, because the pump's destructor takes gPumpMutex itself.
  delete pump;
  if (HWND w = gAppWindow.exchange(0)) DestroyWindow(w);
  SetTopLevelHooks({});
  // Makes Initialized false, so Initialize can run again.
  main = 0;
}
}  // namespace platform::vcl

void TApplication::FormCreated(TCustomForm* form) {
  if (!mainForm_) {
    mainForm_ = form;
    mainFormClosed_ = false;
    // Only the first form becomes main, and it gets its window at once.
    form->HandleNeeded();
  }
}

void TApplication::FormGone(TCustomForm* form) {
  if (mainForm_ == form) mainForm_ = nullptr;
  if (activeForm_ == form) activeForm_ = nullptr;
}

void TApplication::SetActiveForm(TCustomForm* form) {
  if (form == activeForm_) return;
  TCustomForm* old = activeForm_;
  activeForm_ = form;
  if (old) {
    old->active_ = false;
    old->Deactivate();
  }
  // An OnDeactivate handler may have changed the active form. The new form is activated only when
  // it is still the one chosen.
  if (form && activeForm_ == form) {
    form->active_ = true;
    form->FocusFirst();
    form->Activate();
  }
}

void TApplication::Run() {
  // Returns at once without a main form.
  if (!mainForm_) return;
  running_ = true;
  WatchEndRequests();
  if (ShowMainForm && !terminated_) mainForm_->Show();
  while (!terminated_) {
    if (QCoreApplication::instance()) {
      // exec returns on every exit call; the loop re-enters it unless the application is
      // terminated.
      QCoreApplication::exec();
    } else {
      HandleMessage();
    }
  }
  // A signal that came before the main form's own close began, not taken since.
  TakeEndRequest();
  if (endRequested_) CloseMainFormForEnd();
  UnwatchEndRequests();
  running_ = false;
}

void TApplication::Terminate() {
  terminated_ = true;
  if (!QCoreApplication::instance()) return;
  if (platform::vcl::IsMainThread()) QCoreApplication::exit(0);
  else QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

void TApplication::ProcessMessages() {
  if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents);
  // The limit is large enough that the queue is in effect drained.
  ServeQueue(1 << 30);
}

void TApplication::HandleMessage() {
  if (QCoreApplication::instance()) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    ServeQueue(64);
    return;
  }
  MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT);
  ServeQueue(64);
}

String TApplication::ExeName() const {
  char buf[4096];
  // readlink writes no terminator, so the length n builds the string. The result is empty on
  // failure.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return String();
  return String(buf, static_cast<size_t>(n));
}

String TApplication::Title() const {
  if (!title_.empty()) return title_;
  String exe = ExeName();
  size_t slash = exe.find_last_of('/');
  String base = slash == String::npos ? exe : exe.substr(slash + 1);
  size_t dot = base.find_last_of('.');
  // Example: "/usr/bin/app.bin" gives "app". A leading dot, as in ".tool", is kept whole.
  return dot == String::npos || dot == 0 ? base : base.substr(0, dot);
}

void TApplication::SetTitle(const String& title) { title_ = title; }

void TApplication::HandleException(TObject* sender) {
  if (!std::current_exception()) return;  // not inside a handler: nothing to show
  try {
    try {
      // Rethrows the current exception to dispatch on its type. Exceptions of any other type are
      // dropped silently.
      throw;
    } catch (Exception& e) {
      if (OnException) OnException(sender, &e);
      else ShowException(&e);
    } catch (std::exception& e) {
      Exception wrapped(e.what());
      if (OnException) OnException(sender, &wrapped);
      else ShowException(&wrapped);
    }
  } catch (...) {
    // Nothing may leave the handler: it runs inside event delivery.
  }
}

void TApplication::ShowException(Exception* e) {
  String msg = e ? e->Message : String();
  // Compares the last byte. Example: "Not found" becomes "Not found.", while a message ending in
  // '.' or '!' is unchanged. A byte of a multibyte UTF-8 character also gets the period.
  if (!msg.empty() && static_cast<unsigned char>(msg.back()) > '.') msg += '.';
  MessageBox(msg, Title(), MB_OK | MB_ICONSTOP);
}

int TApplication::MessageBox(const String& text, const String& caption, UINT flags) {
  return ::MessageBox(0, text, caption, flags);
}

// Deletes newest first. The loop relies on each deletion reducing ComponentCount.
void TApplication::DestroyForms() {
  while (ComponentCount() > 0) delete Components(ComponentCount() - 1);
}
