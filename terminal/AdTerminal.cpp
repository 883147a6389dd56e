#include "terminal/AdTerminal.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Forms.h"
#include "platform/win32/Messages.h"
#include "platform/win32/Sync.h"
#include "port/ApdBaseDispatcher.h"
#include "port/EAPDException.h"
#include "terminal/VT100Emulator.h"

// ---------------------------------------------------------------- construction

TAdCustomTerminal::TAdCustomTerminal(TComponent* owner)
    : TApdBaseWinControl(owner),
      input_(std::make_shared<TAdTerminalInput>()),
      canvas_(std::make_unique<TControlCanvas>()),
      timer_(std::make_unique<TTimer>(nullptr)) {
  canvas_->SetControl(this);
  timer_->SetEnabled(false);
  timer_->SetInterval(100);
  timer_->SetOnTimer(TNotifyEvent(this, &TAdCustomTerminal::TimerTick));
  builtin_ = std::make_unique<TAdTTYEmulator>(nullptr);
  builtin_->BuiltIn = true;
  builtin_->SetTerminal(this);
  emulator_ = builtin_.get();
  WatchBuffer(emulator_->Buffer(), true);
  SetActive(true);
  SetWidth(300);
  SetHeight(200);
  Font()->SetName("Terminal");
  Font()->SetSize(9);
  Font()->SetColor(clSilver);
  SetColor(clBlack);
}

TAdCustomTerminal::~TAdCustomTerminal() {
  MarkDestroying();
  TComponent::Destroying();
  // The handler, the window and the port users go first: the dispatcher thread
  // may be calling the handler right now.
  TApdBaseDispatcher* d = handlerRegistered_ ? input_->Dispatcher() : nullptr;
  Deactivate();
  if (d) WaitForHandlerCalls(d);
  DestroyHandle();
  DetachFromPort();
  input_->SetWindow(0);
  if (comPort_ && comPort_->PrimaryTerminal == this) comPort_->PrimaryTerminal = nullptr;
  SetEmulator(nullptr);
  emulator_ = nullptr;
  builtin_.reset();
  timer_.reset();
  canvas_.reset();
  UnregisterTermEmuLink(this, false);
  CloseCapture();
}

void TAdCustomTerminal::WaitForHandlerCalls(TApdBaseDispatcher* d) {
  // Deregistering during a dispatch only marks the record, and a call that read
  // the record before may still be on its way in: the dispatch drops the record
  // when it ends. Sends to this thread are served meanwhile, since that dispatch
  // may be waiting for one.
  const TTriggerEvent handler = DataAvailHandler();
  for (;;) {
    {
      TSectionLock lock(d->DispSection);
      const bool listed = std::any_of(d->EventHandlerList.begin(), d->EventHandlerList.end(),
                                      [&](const auto& h) { return h->Handler == handler; });
      if (!listed) return;
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, 0);
  }
}

TTriggerEvent TAdCustomTerminal::DataAvailHandler() const {
  return TTriggerEvent(input_.get(), &TAdTerminalInput::DataAvailHandler);
}

// ---------------------------------------------------------------- properties

void TAdCustomTerminal::SetBlinkTime(int value) {
  if (value == blinkTime_) return;
  blinkTime_ = value <= 0 ? 0 : std::max(value, 250);
}

void TAdCustomTerminal::SetBorderStyle(TBorderStyle value) {
  if (value == borderStyle_) return;
  borderStyle_ = value;
  RecreateWnd();
}

void TAdCustomTerminal::SetLazyByteDelay(int value) {
  if (value >= 1 && value <= 1024) lazyByteDelay_ = value;
}

void TAdCustomTerminal::SetLazyTimeDelay(int value) {
  if (value >= 1 && value <= 1000) lazyTimeDelay_ = value;
}

int TAdCustomTerminal::Columns() const {
  return emulator_ && emulator_->Buffer() ? emulator_->Buffer()->ColCount() : 0;
}

void TAdCustomTerminal::SetColumns(int value) {
  TAdTerminalBuffer* b = emulator_ ? emulator_->Buffer() : nullptr;
  if (!b || value <= 0 || value == b->ColCount() || !ResizeBuffer(*b, [&] { b->tbSetColCount(value); })) return;
  OriginCol = 1;
  OriginRow = 1;
  ClampOriginToBuffer();
}

int TAdCustomTerminal::Rows() const {
  return emulator_ && emulator_->Buffer() ? emulator_->Buffer()->RowCount() : 0;
}

void TAdCustomTerminal::SetRows(int value) {
  TAdTerminalBuffer* b = emulator_ ? emulator_->Buffer() : nullptr;
  if (!b || value <= 0 || value == b->RowCount() || !ResizeBuffer(*b, [&] { b->tbSetRowCount(value); })) return;
  ClampOriginToBuffer();
}

int TAdCustomTerminal::ScrollbackRows() const {
  return emulator_ && emulator_->Buffer() ? emulator_->Buffer()->SVRowCount() : 0;
}

void TAdCustomTerminal::SetScrollbackRows(int value) {
  TAdTerminalBuffer* b = emulator_ ? emulator_->Buffer() : nullptr;
  if (!b || value <= 0 || !ResizeBuffer(*b, [&] { b->tbSetSVRowCount(value); })) return;
  ClampOriginToBuffer();
}

bool TAdCustomTerminal::ResizeBuffer(TAdTerminalBuffer& b, const std::function<void()>& resize) {
  // A size the buffer refuses, raising or not, changes nothing: the selection stays.
  const int cols = b.ColCount(), rows = b.RowCount(), sv = b.SVRowCount();
  resize();
  if (b.ColCount() == cols && b.RowCount() == rows && b.SVRowCount() == sv) return false;
  DropMovedSelection();
  return true;
}

void TAdCustomTerminal::ClampOriginToBuffer() {
  // The origin stays where the new size can fill the view from it, so every
  // painted row and column is one of the buffer's.
  const int cols = Columns(), rows = Rows();
  const int maxCol = std::max(cols - ClientWidth() / CharWidth() + 1, 1);
  const int maxRow = std::max(rows - ClientHeight() / CharHeight() + 1, 1);
  OriginCol = std::clamp(OriginCol, 1, maxCol);
  OriginRow = std::clamp(OriginRow, std::min(OldestRow(), maxRow), maxRow);
  RecalcView();
  Invalidate();
}

// ---------------------------------------------------------------- binding

void TAdCustomTerminal::SetComPort(TApdCustomComPort* value) {
  if (value == comPort_) return;
  if (!HandleAllocated()) {
    // The handler may be registered without a window (an open port): it leaves with the port.
    Deactivate();
    DetachFromPort();
    if (comPort_ && comPort_->PrimaryTerminal == this) comPort_->PrimaryTerminal = nullptr;
    comPort_ = value;
    if (value && !value->PrimaryTerminal) value->PrimaryTerminal = this;
    AttachToPort();
    return;
  }
  if (comPort_ && !Designing()) {
    Deactivate();
    DetachFromPort();
    if (comPort_->PrimaryTerminal == this) comPort_->PrimaryTerminal = nullptr;
  }
  comPort_ = value;
  if (value && !Designing()) {
    AttachToPort();
    if (!value->PrimaryTerminal) value->PrimaryTerminal = this;
    if (active_) RequestActivation();
  }
}

void TAdCustomTerminal::AttachToPort() {
  if (!comPort_ || Designing()) return;
  if (HandleAllocated()) comPort_->AttachWindowUser(Handle());
  if (!stateUser_) {
    comPort_->AttachStateCallback(TPortStateCallback(this, &TAdCustomTerminal::PortStateChanged));
    stateUser_ = true;
  }
  // A port that opened before this terminal had a window: take its data now, so
  // that what the device says first is not lost.
  if (!HandleAllocated() && active_ && comPort_->OpenState == osOpen) RegisterHandler(comPort_->Dispatcher);
}

void TAdCustomTerminal::DetachFromPort() {
  if (!comPort_) return;
  if (HandleAllocated()) comPort_->DetachWindowUser(Handle());
  if (stateUser_) {
    comPort_->DetachStateCallback(TPortStateCallback(this, &TAdCustomTerminal::PortStateChanged));
    stateUser_ = false;
  }
}

void TAdCustomTerminal::PortStateChanged(TObject*, TPortUserState state) {
  // The window's messages serve while it exists; this covers the time without one.
  if (HandleAllocated()) return;
  if (state == puOpened) {
    if (active_ && comPort_ && comPort_->OpenState == osOpen) RegisterHandler(comPort_->Dispatcher);
  } else {
    Deactivate();
  }
}

// ---------------------------------------------------------------- activation

void TAdCustomTerminal::RequestActivation() {
  ActivatePending = true;
  PostMessage(Handle(), TM_ACTIVATE, 0, 0);
}

void TAdCustomTerminal::RegisterHandler(TApdBaseDispatcher* d) {
  if (handlerRegistered_ || !d) return;
  input_->SetDispatcher(d);
  d->RegisterEventTriggerHandler(DataAvailHandler());
  handlerRegistered_ = true;
  ActivatePending = false;
}

void TAdCustomTerminal::Deactivate() {
  if (handlerRegistered_) {
    if (TApdBaseDispatcher* d = input_->Dispatcher()) d->DeregisterEventTriggerHandler(DataAvailHandler());
    input_->SetDispatcher(nullptr);
    handlerRegistered_ = false;
  }
  if (active_) ActivatePending = true;
}

void TAdCustomTerminal::SetActive(bool value) {
  if (value == active_) return;
  ActivatePending = false;
  active_ = value;
  if (comPort_) {
    if (Designing()) return;
    if (value)
      RequestActivation();
    else
      Deactivate();
  } else if (value) {
    ActivatePending = true;
  }
}

void TAdCustomTerminal::ActivateMsg() {
  if (activating_) return;
  activating_ = true;
  struct Clear {
    bool& flag;
    ~Clear() { flag = false; }
  } clear{activating_};
  if (!comPort_) return;
  if (comPort_->ComponentState() & csLoading) {
    PostMessage(Handle(), TM_ACTIVATE, 0, 0);
    return;
  }
  if (handlerRegistered_ || (!comPort_->AutoOpen() && !comPort_->Open())) {
    ActivatePending = active_;
    // A re-creation keeps the registration, and Loaded still runs again.
    if (handlerRegistered_ && recreating_) {
      recreating_ = false;
      Loaded();
    }
    return;
  }
  ActivatePending = false;
  if (!comPort_->Open()) comPort_->SetOpen(true);
  // A port whose close is still under way has a dispatcher that is going away:
  // the opened message of its reopen brings the activation back.
  if (!comPort_ || comPort_->OpenState != osOpen || !comPort_->Dispatcher) {
    ActivatePending = active_;
    return;
  }
  if (active_) RegisterHandler(comPort_->Dispatcher);
  recreating_ = false;
  Loaded();
}

// ---------------------------------------------------------------- emulator

TAdTerminalEmulator* TAdCustomTerminal::Emulator() const {
  return emulator_ == builtin_.get() ? nullptr : emulator_;
}

void TAdCustomTerminal::SetEmulator(TAdTerminalEmulator* value) {
  if (!emulator_ || !emulator_->Buffer() || value == Emulator()) return;
  const bool window = HandleAllocated();
  if (window) timer_->SetEnabled(false);
  // The selection lives in the old buffer's cells.
  ClearSelection();
  Selecting = false;
  TAdTerminalBuffer* old = emulator_->Buffer();
  WatchBuffer(old, false);
  const int sv = old->SVRowCount(), rows = old->RowCount(), cols = old->ColCount();
  if (emulator_ != builtin_.get()) {
    if (window && !Destroying()) old->DeregisterTerminal();
    emulator_ = nullptr;
    UnregisterTermEmuLink(this, true);
  }
  emulator_ = value ? value : builtin_.get();
  WatchBuffer(emulator_->Buffer(), true);
  if (emulator_->Buffer() && window && !Destroying()) emulator_->Buffer()->RegisterTerminal(Handle());
  if (value) RegisterTermEmuLink(this, value);
  if (sv > 0 && emulator_ && emulator_->Buffer()) {
    TAdTerminalBuffer* b = emulator_->Buffer();
    b->tbSetSVRowCount(sv);
    b->tbSetRowCount(rows);
    b->tbSetColCount(cols);
  }
  if (window && !Destroying()) timer_->SetEnabled(true);
  if (Designing()) ShowDesignText();
}

void TAdCustomTerminal::Notification(TComponent* component, TOperation operation) {
  if (operation == opRemove) {
    if (component == Emulator() && component)
      SetEmulator(nullptr);
    else if (component == comPort_ && component) {
      if (component->ComponentState() & csDestroying) {
        // Told from the port's last destructor: its close has deactivated this
        // terminal, it has dropped its users, and nothing of it may be touched.
        active_ = false;
        ActivatePending = false;
        stateUser_ = false;
        comPort_ = nullptr;
      } else {
        SetActive(false);
        SetComPort(nullptr);
      }
    }
  } else {
    if (auto* e = dynamic_cast<TAdTerminalEmulator*>(component); e && !Emulator())
      SetEmulator(e);
    else if (auto* p = dynamic_cast<TApdCustomComPort*>(component); p && !comPort_)
      SetComPort(p);
  }
  TApdBaseWinControl::Notification(component, operation);
}

void TAdCustomTerminal::ShowDesignText() {
  TAdTerminalBuffer* b = emulator_ ? emulator_->Buffer() : nullptr;
  if (!b) return;
  for (int i = 0; i < ScrollbackRows(); ++i) WriteString("\r\n");
  const int rows = Rows();
  // A VT100 emulator shows each line in the next of the colours 31 to 37.
  const bool coloured = dynamic_cast<TAdVT100Emulator*>(emulator_) != nullptr;
  int colour = 31;
  for (int r = 1; r <= rows; ++r) {
    const String prefix = coloured ? Format("\x1b[0;%dm", colour) : String();
    WriteString(prefix + Format(r < rows ? "Design mode; line %.2d\r\n" : "Design mode; line %.2d\r", r));
    colour = colour == 37 ? 31 : colour + 1;
  }
  Invalidate();
}

// ---------------------------------------------------------------- window

void TAdCustomTerminal::Loaded() {
  MeasureCell();
  if (emulator_ && emulator_->Buffer()) emulator_->Buffer()->SetCursorRow(1);
  TApdBaseWinControl::Loaded();
}

void TAdCustomTerminal::CreateParams(TCreateParams& params) {
  TApdBaseWinControl::CreateParams(params);
  if (borderStyle_ == bsSingle) params.Style |= WS_BORDER;
  if (HorzScrollBarNeeded()) params.Style |= WS_HSCROLL;
  if (VertScrollBarNeeded()) params.Style |= WS_VSCROLL;
  if (NewStyleControls && Ctl3D() && borderStyle_ == bsSingle) {
    params.Style &= ~WS_BORDER;
    params.ExStyle |= WS_EX_CLIENTEDGE;
  }
}

void TAdCustomTerminal::CreateWnd() {
  FreeCaret();
  TApdBaseWinControl::CreateWnd();
  if (!HandleAllocated()) return;
  input_->SetWindow(Handle());
  if (!comPort_) {
    if (TCustomForm* form = GetParentForm(this)) comPort_ = FindPortOnOwner(form);
  }
  if (comPort_ && !Designing()) {
    AttachToPort();
    if (active_) RequestActivation();
  }
  MeasureCell();
  timer_->SetEnabled(true);
  if (Designing()) ShowDesignText();
  if (emulator_ && emulator_->Buffer() && !Destroying()) emulator_->Buffer()->RegisterTerminal(Handle());
  // What came while there was no window (before the first one, or during a
  // re-creation, whose posts went to the old window) is shown now.
  input_->AnnounceQueued();
}

void TAdCustomTerminal::DestroyWnd() {
  if (HandleAllocated()) {
    if (comPort_ && !Designing()) {
      // A re-creation keeps the handler: the queue needs no window, and bytes
      // announced meanwhile wait in it for the new one.
      if (Destroying())
        Deactivate();
      else
        recreating_ = handlerRegistered_;
      comPort_->DetachWindowUser(Handle());
    }
    input_->SetWindow(0);
    if (emulator_ && emulator_->Buffer()) emulator_->Buffer()->DeregisterTerminal();
    timer_->SetEnabled(false);
    FreeCaret();
  }
  TApdBaseWinControl::DestroyWnd();
}

void TAdCustomTerminal::WndProc(TMessage& m) {
  switch (m.Msg) {
    case PortOpenedMessage:
      if (ActivatePending) RequestActivation();
      return;
    case PortClosingMessage:
    case PortClosedMessage:
      Deactivate();
      return;
    case TM_ACTIVATE:
      ActivateMsg();
      return;
    case TM_PROCESSINPUT:
      ProcessInputMsg(m.WParam);
      return;
    case TM_RECREATEWND:
      RecreateWnd();
      return;
    case TM_REPAINT:
      if (!UseLazyDisplay) RepaintStep();
      return;
    case WM_PAINT:
      // The update region is taken where the pixels are once they have moved.
      CatchUpView();
      TApdBaseWinControl::WndProc(m);
      return;
    case WM_ERASEBKGND:
      m.Result = 1;
      return;
    case WM_SIZE:
      SizeChanged();
      return;
    case WM_HSCROLL:
      HScroll(LOWORD(m.WParam), static_cast<int16_t>(HIWORD(m.WParam)));
      return;
    case WM_VSCROLL:
      VScroll(LOWORD(m.WParam), static_cast<int16_t>(HIWORD(m.WParam)));
      return;
    case WM_SETFOCUS:
      TApdBaseWinControl::WndProc(m);
      SetFocusMsg();
      return;
    case WM_KILLFOCUS:
      KillFocusMsg();
      TApdBaseWinControl::WndProc(m);
      return;
    case CM_FONTCHANGED:
      TApdBaseWinControl::WndProc(m);
      if (!(ComponentState() & csLoading) && HandleAllocated()) MeasureCell();
      return;
    case CM_CTL3DCHANGED:
      if ((ComponentState() & csLoading) || !HandleAllocated()) return;
      if (NewStyleControls && borderStyle_ == bsSingle) RecreateWnd();
      TApdBaseWinControl::WndProc(m);
      return;
    // Every key takes the terminal's own steps; the platform's dialog keys are
    // not asked (Tab, Enter, Esc and the arrows stay here).
    case CN_KEYDOWN:
    case CN_SYSKEYDOWN:
      KeyDownMsg(m);
      return;
    case WM_GETDLGCODE:
      if (WantAllKeys)
        m.Result = DLGC_WANTARROWS | DLGC_WANTTAB | DLGC_HASSETSEL | DLGC_WANTCHARS;
      else
        TApdBaseWinControl::WndProc(m);
      return;
    case WM_CANCELMODE:
      ClearSelection();
      Selecting = false;
      return;
    case WM_COPY:
      CopyToClipboard();
      m.Result = 1;
      return;
    case WM_PASTE:
      PasteFromClipboard();
      return;
    default:
      TApdBaseWinControl::WndProc(m);
  }
}

// ---------------------------------------------------------------- received data

void TAdCustomTerminal::ProcessInputMsg(WPARAM wParam) {
  const auto source = static_cast<TAdCharSource>(wParam & 0xFF);
  // The block is this drain's own: a message loop run meanwhile (an event
  // handler's box) drains the next one into other storage.
  std::vector<uint8_t> block = std::move(block_);
  if (!input_->TakeAll(block)) {
    block_ = std::move(block);
    return;
  }
  const int n = static_cast<int>(block.size());
  CaptureBlock(block);
  {
    const ViewBatch batch(*this);
    emulator_->ProcessBlock(block.data(), n, source);
  }
  block_ = std::move(block);
  if (!UseLazyDisplay && emulator_->NeedsUpdate()) RepaintStep();
  LazyBytes += n;
  ShowDeferredReports();
}

void TAdCustomTerminal::SendReply(const AnsiString& text) {
  try {
    comPort_->SendText(text);
    replyFailing_ = false;
  } catch (EAPDException&) {
    // The received bytes after the request are interpreted all the same; the
    // failure is told once, until a reply goes out again.
    if (replyFailing_) return;
    replyFailing_ = true;
    // A drain interprets its block inside a view batch, and only a drain makes one.
    if (viewBatch_.depth == 0) throw;
    DeferReport();
  }
}

void TAdCustomTerminal::DeferReport() { deferredReports_.push_back(std::current_exception()); }

void TAdCustomTerminal::ShowDeferredReports() {
  // Taken first: a box's message loop may drain again and add its own.
  std::vector<std::exception_ptr> reports;
  reports.swap(deferredReports_);
  for (const std::exception_ptr& e : reports) {
    try {
      std::rethrow_exception(e);
    } catch (...) {
      if (Application) Application->HandleException(this);
    }
  }
}

void TAdCustomTerminal::WriteChar(char ch) { input_->Put(&ch, 1, csWriteChar); }

void TAdCustomTerminal::WriteString(const AnsiString& s) { input_->Put(s.data(), s.size(), csWriteChar); }

void TAdCustomTerminal::Clear() {
  if (emulator_) emulator_->Clear();
}

// ---------------------------------------------------------------- capture

void TAdCustomTerminal::CaptureBlock(const std::vector<uint8_t>& block) {
  if (capture_ != cmOn || !captureStream_) return;
  try {
    captureStream_->WriteBuffer(block.data(), static_cast<int>(block.size()));
  } catch (Exception&) {
    // The block is shown all the same; capture stops and says so once, after the
    // block, since the box's message loop shows the blocks that come meanwhile.
    CloseCapture();
    capture_ = cmOff;
    DeferReport();
  }
}

void TAdCustomTerminal::CloseCapture() { captureStream_.reset(); }

void TAdCustomTerminal::OpenCapture(TAdCaptureMode mode) {
  try {
    // Deny-write holds off other writers of this program only: Linux has no share modes.
    if (mode == cmOn) {
      // A pipe or a device stays open as the create opened it: closing a pipe would
      // end its reader's input. A file is opened again for reading and writing.
      captureStream_ = std::make_unique<TFileStream>(captureFile_, fmCreate | fmShareDenyWrite);
      if (FileExists(captureFile_)) {
        captureStream_.reset();
        captureStream_ = std::make_unique<TFileStream>(captureFile_, fmOpenReadWrite | fmShareDenyWrite);
      }
    } else {
      captureStream_ = std::make_unique<TFileStream>(captureFile_, fmOpenReadWrite | fmShareDenyWrite);
      captureStream_->Seek(0, soFromEnd);
    }
  } catch (...) {
    // Capture reads as it is: off, so setting it again tries again.
    captureStream_.reset();
    capture_ = cmOff;
    throw;
  }
  capture_ = cmOn;
}

void TAdCustomTerminal::SetCapture(TAdCaptureMode value) {
  if (value == capture_) return;
  if (value == cmAppend && capture_ == cmOn) return;
  if (capture_ == cmOn) CloseCapture();
  capture_ = value;
  if (value == cmOff) return;
  if (captureFile_.empty()) captureFile_ = DefaultCaptureFile;
  if (Designing()) return;
  OpenCapture(value);
}

void TAdCustomTerminal::SetCaptureFile(const String& value) {
  if (value == captureFile_) return;
  if (capture_ != cmOff) {
    SetCapture(cmOff);
    captureFile_ = value;
    SetCapture(cmOn);
  } else {
    captureFile_ = value;
  }
}
