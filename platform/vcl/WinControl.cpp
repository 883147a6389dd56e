// Windowed controls: the window class and procedure that hand messages to the
// control's WndProc, the window's life, children and alignment, focus and
// tab order, key messages and painting.
#include "platform/vcl/WinControl.h"

#include <QPainter>
#include <QWidget>
#include <algorithm>
#include <memory>

#include "platform/vcl/WidgetPeer.h"
#include "platform/win32/Sync.h"

using namespace platform::vcl::detail;

namespace {

// The class name under which every control window is registered and created.
constexpr const char* kControlClass = "DoruVclControl";

LRESULT CALLBACK_ControlWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// The static initialiser registers the window class once per process, on first use.
void EnsureClass() {
  static bool registered = [] {
    WNDCLASS wc{};
    wc.lpfnWndProc = &CALLBACK_ControlWndProc;
    wc.lpszClassName = kControlClass;
    RegisterClass(&wc);
    return true;
  }();
  (void)registered;
}

// WM_NCCREATE, the first message a window gets, carries the control in lpCreateParams. Storing it
// in the user data and the handle fields lets every later message reach the control's WndProc,
// including those sent during CreateWindowEx itself.
LRESULT CALLBACK_ControlWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCT*>(lParam);
    auto* c = static_cast<TWinControl*>(cs->lpCreateParams);
    SetWindowLongPtr(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(c));
    ControlAccess::SetHandle(c, hwnd);
    if (c->Peer()) c->Peer()->hwnd = hwnd;
  }
  auto* c = reinterpret_cast<TWinControl*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
  // Messages before WM_NCCREATE or after WM_NCDESTROY find no control and get default handling.
  if (!c) return DefWindowProc(hwnd, msg, wParam, lParam);
  TMessage m{msg, wParam, lParam, 0};
  // Exceptions never leave the window procedure; they go to the control exception handler, and the
  // result stays as the control set it.
  try {
    c->WndProc(m);
  } catch (...) {
    HandleControlException(c);
  }
  // Cleared after the control has handled WM_NCDESTROY, so no later message reaches a destroyed
  // control.
  if (msg == WM_NCDESTROY) SetWindowLongPtr(hwnd, GWLP_USERDATA, 0);
  return m.Result;
}

}  // namespace

// Each stored order that is in range and still free takes that place; the rest fill the gaps in
// sorted order. For example, stored orders 1, 1, 5: the first 1 takes place 1, then the second 1
// and the 5 fill places 0 and 2. This reruns for each sibling's Loaded.
void TWinControl::Loaded() {
  TControl::Loaded();
  if (TWinControl* p = Parent()) {
    // Stored tab orders take their places; the others fill the gaps in creation order.
    std::vector<TWinControl*> list;
    for (TControl* c : p->controls_)
      if (auto* w = dynamic_cast<TWinControl*>(c)) list.push_back(w);
    std::vector<TWinControl*> places(list.size(), nullptr);
    std::vector<TWinControl*> rest;
    std::stable_sort(list.begin(), list.end(), [](TWinControl* a, TWinControl* b) { return a->tabOrder_ < b->tabOrder_; });
    for (TWinControl* w : list) {
      int want = w->tabOrder_;
      if (w->tabOrderStored_ && want >= 0 && want < static_cast<int>(places.size()) && !places[want]) places[want] = w;
      else rest.push_back(w);
    }
    size_t next = 0;
    for (auto& place : places)
      if (!place) place = rest[next++];
    for (size_t i = 0; i < places.size(); ++i) places[i]->tabOrder_ = static_cast<int>(i);
    // Cleared only for this control; siblings keep their flag until their own Loaded runs.
    tabOrderStored_ = false;
    p->UpdateTabOrder();
  }
}

TWinControl::TWinControl(TComponent* owner) : TControl(owner), brush_(std::make_unique<TBrush>()) {}

// The brush colour is refreshed from Color on every call, so it never lags a colour change.
TBrush* TWinControl::Brush() {
  brush_->SetColor(Color());
  return brush_.get();
}

// The window goes first. Then the children are removed and deleted last to first, each taken out
// of the list before it is deleted.
TWinControl::~TWinControl() {
  MarkDestroying();
  DestroyHandle();
  // The controls a windowed control holds go with it.
  while (!controls_.empty()) {
    TControl* c = controls_.back();
    RemoveControl(c);
    delete c;
  }
}

// Only windows of the calling thread count, and the control's own handle must match the stored
// one. A foreign or reused handle therefore gives null.
TWinControl* TWinControl::FindControl(HWND hwnd) {
  if (!hwnd) return nullptr;
  // No process id asked: that would cost a system call on every lookup.
  if (GetWindowThreadProcessId(hwnd, nullptr) != GetCurrentThreadId()) return nullptr;
  auto* c = reinterpret_cast<TWinControl*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
  return (c && c->handle_ == hwnd) ? c : nullptr;
}

HWND TWinControl::Handle() {
  if (!handle_) CreateHandle();
  return handle_;
}

// Creation parameters: a clip-siblings child at the control's bounds, under the parent's window if
// the parent has one.
void TWinControl::CreateParams(TCreateParams& p) {
  p.Caption = Text();
  p.Style = WS_CHILD | WS_CLIPSIBLINGS;
  if (tabStop_) p.Style |= WS_TABSTOP;
  if (!Enabled()) p.Style |= WS_DISABLED;
  p.X = Left();
  p.Y = Top();
  p.Width = Width();
  p.Height = Height();
  p.WndParent = Parent() ? Parent()->handle_ : 0;
  p.WinClassName = kControlClass;
}

// A child window needs its parent's window, so parents are created first. Creating the parent also
// creates its visible children, this one among them, hence the second check. Afterwards the
// visible windowed children get their windows and the widget tab order is rebuilt.
void TWinControl::CreateHandle() {
  if (handle_) return;
  if (Parent() && !Parent()->handle_) {
    Parent()->CreateHandle();
    if (handle_) return;  // made along with the parent
  }
  CreateWnd();
  for (size_t i = 0; i < controls_.size(); ++i)
    if (auto* w = dynamic_cast<TWinControl*>(controls_[i]); w && w->Visible() && !w->handle_) w->CreateHandle();
  UpdateTabOrder();
}

void TWinControl::CreateWidget() { peer_->MakePainted(); }

// The peer must exist before CreateWindowEx because WM_NCCREATE records the handle in it. If the
// widget or the window cannot be made, the peer is freed, handle_ stays clear and the exception
// reaches the caller.
void TWinControl::CreateWnd() {
  EnsureClass();
  TCreateParams params;
  CreateParams(params);
  peer_ = new TWidgetPeer(this, params);
  try {
    CreateWidget();
  } catch (...) {
    delete peer_;
    peer_ = nullptr;
    throw;
  }
  HWND h = CreateWindowEx(params.ExStyle, kControlClass, params.Caption.c_str(), params.Style, params.X, params.Y,
                          params.Width, params.Height, params.WndParent, nullptr, nullptr, this);
  if (!h) {
    delete peer_;
    peer_ = nullptr;
    handle_ = 0;
    throw Exception("Error creating window");
  }
  handle_ = h;
  peer_->hwnd = h;
  // Place sizes the widget and the backing image to the control's bounds. The widget then takes
  // the control's enabled state, its visibility (children only) and its caption (top-level only).
  peer_->Place(Left(), Top(), Width(), Height());
  if (QWidget* w = peer_->widget) {
    w->setEnabled(Enabled());
    if (!w->isWindow()) w->setVisible(Visible());
    if (w->isWindow()) w->setWindowTitle(QString::fromStdString(Text()));
    if (!peer_->painted) w->setFont(ToQFont(*Font()));
    // Painted widgets take Tab focus only when TabStop is set; toolkit controls keep their own
    // policy.
    w->setFocusPolicy(peer_->painted ? (tabStop_ ? Qt::StrongFocus : Qt::ClickFocus) : w->focusPolicy());
  }
}

// Children's windows are destroyed before this one, recursively, so the innermost go first.
void TWinControl::DestroyHandle() {
  if (!handle_) return;
  for (TControl* c : controls_)
    if (auto* w = dynamic_cast<TWinControl*>(c)) w->DestroyHandle();
  DestroyWnd();
}

// Focus, caret and capture that point at this window are dropped first, so no stale handle stays
// in the shared state. Deleting the peer before DestroyWindow makes WM_NCDESTROY find it gone and
// not free it a second time.
void TWinControl::DestroyWnd() {
  if (!handle_) return;
  HWND h = handle_;
  GuiState& g = Gui();
  if (g.focus == h) {
    // The control hears WM_KILLFOCUS, and with it OnExit, while it still has a window.
    Perform(WM_KILLFOCUS, 0, 0);
    g.focus = 0;
  }
  if (g.caret.owner == h) DestroyCaret();
  if (g.capture == h) g.capture = 0;
  delete peer_;
  peer_ = nullptr;
  DestroyWindow(h);
  handle_ = 0;
}

// Rebuilds the window with the current creation parameters and gives back the focus if it had it.
void TWinControl::RecreateWnd() {
  if (!handle_) return;
  bool hadFocus = Focused();
  DestroyHandle();
  CreateHandle();
  if (hadFocus && handle_) ::SetFocus(handle_);
}

// A windowed child without a tab order gets the last place, its count among windowed siblings
// minus one; the third windowed child gets 2. Inherited font and colour are applied, and a window
// is made if the parent has one. A graphic child is repainted, and alignment reruns when the child
// is aligned.
void TWinControl::InsertControl(TControl* c) {
  c->parent_ = this;
  controls_.push_back(c);
  auto* w = dynamic_cast<TWinControl*>(c);
  if (w && w->tabOrder_ < 0) {
    int n = 0;
    for (TControl* o : controls_)
      if (dynamic_cast<TWinControl*>(o)) ++n;
    w->tabOrder_ = n - 1;
  }
  if (c->parentFont_) c->Perform(CM_PARENTFONTCHANGED, 0, 0);
  if (c->parentColor_) c->Perform(CM_PARENTCOLORCHANGED, 0, 0);
  if (w && handle_ && w->Visible()) w->CreateHandle();
  if (!w && handle_) c->Invalidate();
  if (c->align_ != alNone) AlignControls();
}

void TWinControl::RemoveControl(TControl* c) {
  auto it = std::find(controls_.begin(), controls_.end(), c);
  if (it == controls_.end()) return;
  if (auto* w = dynamic_cast<TWinControl*>(c)) w->DestroyHandle();
  else c->Invalidate();
  // A press target that points at the removed child is cleared, so later mouse events do not reach
  // it.
  if (peer_ && peer_->mouseTarget == c) peer_->mouseTarget = nullptr;
  controls_.erase(std::find(controls_.begin(), controls_.end(), c));
  c->parent_ = nullptr;
  // The form is told after the child is detached, with the child in LParam.
  if (TWinControl* form = ParentFormControl(this)) form->Perform(CM_CONTROLREMOVED, 0, reinterpret_cast<LPARAM>(c));
}

// The search runs last to first, so the last inserted child containing the point wins. Invisible
// children are skipped, and so are disabled ones unless allowed. The point is in this control's
// client coordinates.
TControl* TWinControl::ControlAtPos(TPoint p, bool allowDisabled) const {
  for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
    TControl* c = *it;
    if (!c->Visible() || (!allowDisabled && !c->Enabled())) continue;
    if (PtInRect(c->BoundsRect(), p)) return c;
  }
  return nullptr;
}

// Focusable only when this control and every parent up the chain are visible and enabled.
bool TWinControl::CanFocus() const {
  for (const TControl* c = this; c; c = c->Parent())
    if (!c->Visible() || !c->Enabled()) return false;
  return true;
}

void TWinControl::SetFocus() {
  if (!CanFocus()) throw Exception("Cannot focus a disabled or invisible window");
  ::SetFocus(Handle());
}

bool TWinControl::Focused() const { return handle_ != 0 && Gui().focus == handle_; }

void TWinControl::SetTabOrder(int order) {
  TWinControl* p = Parent();
  if (!p || (ComponentState() & csLoading)) {  // siblings may still be missing: sorted out in Loaded
    tabOrder_ = order;
    tabOrderStored_ = true;
    return;
  }
  // The control is taken out, the siblings are sorted by current order and it is reinserted at the
  // clamped position; then all get 0..n-1. For example, A0 B1 C2 with C set to 0 gives C0 A1 B2,
  // and an order of 99 puts it last.
  std::vector<TWinControl*> list;
  for (TControl* c : p->controls_)
    if (auto* w = dynamic_cast<TWinControl*>(c); w && w != this) list.push_back(w);
  std::stable_sort(list.begin(), list.end(), [](TWinControl* a, TWinControl* b) { return a->tabOrder_ < b->tabOrder_; });
  order = std::clamp(order, 0, static_cast<int>(list.size()));
  list.insert(list.begin() + order, this);
  for (size_t i = 0; i < list.size(); ++i) list[i]->tabOrder_ = static_cast<int>(i);
  p->UpdateTabOrder();
}

void TWinControl::SetTabStop(bool v) {
  tabStop_ = v;
  // Only painted widgets follow TabStop; toolkit controls keep their own focus policy.
  if (peer_ && peer_->painted && peer_->widget) peer_->widget->setFocusPolicy(v ? Qt::StrongFocus : Qt::ClickFocus);
}

void TWinControl::SetCtl3D(bool v) {
  if (v == ctl3D_) return;
  ctl3D_ = v;
  // An explicit setting stops the control from following its parent.
  ParentCtl3D = false;
  Perform(CM_CTL3DCHANGED, 0, 0);
}

// Chains the widgets of windowed children in tab order for the toolkit's Tab navigation; children
// without a widget are left out.
void TWinControl::UpdateTabOrder() {
  std::vector<TWinControl*> list;
  for (TControl* c : controls_)
    if (auto* w = dynamic_cast<TWinControl*>(c); w && w->peer_ && w->peer_->widget) list.push_back(w);
  std::stable_sort(list.begin(), list.end(), [](TWinControl* a, TWinControl* b) { return a->tabOrder_ < b->tabOrder_; });
  for (size_t i = 1; i < list.size(); ++i) QWidget::setTabOrder(list[i - 1]->peer_->widget, list[i]->peer_->widget);
}

// Without a peer, the width is worked out from the creation parameters the window would get. For
// example, a 100-wide child with WS_BORDER and WS_VSCROLL gives 100 - 2 - kScrollBarSize.
int TWinControl::ClientWidth() const {
  if (peer_) return peer_->ClientW();
  TCreateParams p;
  const_cast<TWinControl*>(this)->CreateParams(p);
  int border = TWidgetPeer::FrameWidth(p);
  return std::max(0, Width() - 2 * border - ((p.Style & WS_VSCROLL) ? kScrollBarSize : 0));
}

int TWinControl::ClientHeight() const {
  if (peer_) return peer_->ClientH();
  TCreateParams p;
  const_cast<TWinControl*>(this)->CreateParams(p);
  int border = TWidgetPeer::FrameWidth(p);
  return std::max(0, Height() - 2 * border - ((p.Style & WS_HSCROLL) ? kScrollBarSize : 0));
}

// The peer is placed first, so ClientWidth and ClientHeight in WM_SIZE are the new values.
// Children are realigned on a resize, and the parent realigns when this control is aligned.
void TWinControl::BoundsChanged(const TRect& old) {
  bool resized = old.Width() != Width() || old.Height() != Height();
  if (peer_) {
    peer_->Place(Left(), Top(), Width(), Height());
    if (resized) Perform(WM_SIZE, 0, MAKELPARAM(static_cast<WORD>(ClientWidth()), static_cast<WORD>(ClientHeight())));
  }
  if (resized) AlignControls();
  if (Parent() && Align() != alNone) Parent()->AlignControls();
}

// aligning_ stops reentry, since a child's SetBounds can come back here through BoundsChanged.
// Bands are placed top, bottom, left, right, then client, each taking its space off the remaining
// rectangle. For example, in 200x100 an alTop of height 20, an alLeft of width 50 and an alClient
// get (0,0,200,20), (0,20,50,80) and (50,20,150,80).
void TWinControl::AlignControls() {
  if (aligning_) return;
  aligning_ = true;
  TRect r = ClientRect();
  auto place = [&](TAlign which) {
    for (TControl* c : controls_) {
      if (c->Align() != which || !c->Visible()) continue;
      switch (which) {
        case alTop: c->SetBounds(r.Left, r.Top, r.Width(), c->Height()); r.Top += c->Height(); break;
        case alBottom: c->SetBounds(r.Left, r.Bottom - c->Height(), r.Width(), c->Height()); r.Bottom -= c->Height(); break;
        case alLeft: c->SetBounds(r.Left, r.Top, c->Width(), r.Height()); r.Left += c->Width(); break;
        case alRight: c->SetBounds(r.Right - c->Width(), r.Top, c->Width(), r.Height()); r.Right -= c->Width(); break;
        case alClient: c->SetBounds(r.Left, r.Top, r.Width(), r.Height()); break;
        default: break;
      }
    }
  };
  place(alTop);
  place(alBottom);
  place(alLeft);
  place(alRight);
  place(alClient);
  aligning_ = false;
}

// The background is erased on repaint unless the control is csOpaque.
void TWinControl::Invalidate() {
  if (handle_) InvalidateRect(handle_, nullptr, !(controlStyle_ & csOpaque));
}

void TWinControl::Update() {
  if (handle_) UpdateWindow(handle_);
}

void TWinControl::HandlePaint() { Perform(WM_PAINT, 0, 0); }

// Graphic children paint in insertion order after the control; during a paint, only those meeting
// the clip region are painted. A paint handler may destroy the peer, and that stops the loop.
void TWinControl::PaintControls() {
  if (!peer_ || !peer_->painted) return;
  QRegion area = ToQRegion(peer_->paintClip);
  for (size_t i = 0; i < controls_.size(); ++i) {
    TControl* c = controls_[i];
    if (dynamic_cast<TWinControl*>(c) || !c->Visible()) continue;
    if (peer_->inPaint && !area.intersects(QR(c->BoundsRect()))) continue;
    c->Perform(WM_PAINT, 0, 0);
    if (!peer_) return;
  }
}

// A key-down is offered first as CN_KEYDOWN or CN_SYSKEYDOWN. When that is taken, the original is
// not delivered, and a Result of -1 tells the caller to drop the key's characters.
void TWinControl::HandleKeyMessage(TMessage& m) {
  bool down = m.Msg == WM_KEYDOWN || m.Msg == WM_SYSKEYDOWN;
  if (down) {
    TMessage cn{m.Msg == WM_KEYDOWN ? CN_KEYDOWN : CN_SYSKEYDOWN, m.WParam, m.LParam, 0};
    WndProc(cn);
    if (cn.Result != 0) {
      m.Result = -1;
      return;
    }
  }
  WndProc(m);
}

void TWinControl::WndProc(TMessage& m) {
  switch (m.Msg) {
    // The invalid region and erase flag are taken and cleared before painting, so invalidations
    // made while painting start a new round. paintClip holds the region for canvases, and End
    // resets the paint state and shows the region on every exit unless the peer was replaced.
    case WM_PAINT: {
      if (!peer_ || !peer_->painted) {
        if (peer_) peer_->invalid = QRegion();
        return;
      }
      TWidgetPeer* peer = peer_;
      QRegion region = peer->invalid;
      bool erase = peer->erase;
      peer->invalid = QRegion();
      peer->erase = false;
      if (region.isEmpty()) return;
      peer->inPaint = true;
      ++peer->paintSerial;
      peer->paintClip = FromQRegion(region);
      struct End {
        TWinControl* self;
        TWidgetPeer* peer;
        QRegion region;
        ~End() {
          if (self->peer_ != peer) return;
          peer->inPaint = false;
          peer->paintClip.clear();
          peer->Show(region.boundingRect());
        }
      } end{this, peer, region};
      if (erase) Perform(WM_ERASEBKGND, 0, 0);
      // A handler may destroy or recreate the window; painting then stops here.
      if (peer_ != peer) return;
      PaintWindow();
      if (peer_ != peer) return;
      PaintControls();
      return;
    }
    case WM_ERASEBKGND:
      if (peer_ && peer_->painted) {
        QPainter p(&peer_->backing);
        // During a paint, only the paint region is filled with the control's colour; otherwise the
        // whole client area is. Result 1 reports that the background was erased.
        QRegion area = peer_->inPaint ? ToQRegion(peer_->paintClip) : QRegion(peer_->ClientQRect());
        p.setClipRegion(area);
        p.fillRect(peer_->ClientQRect(), QColor::fromRgb(static_cast<QRgb>(ColorToQRgb(Color()))));
      }
      m.Result = 1;
      return;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
      WORD key = static_cast<WORD>(m.WParam);
      KeyDown(key, KeyDataToShiftState(m.LParam));
      return;
    }
    case WM_KEYUP:
    case WM_SYSKEYUP: {
      WORD key = static_cast<WORD>(m.WParam);
      KeyUp(key, KeyDataToShiftState(m.LParam));
      return;
    }
    case WM_CHAR: {
      WideChar ch = static_cast<WideChar>(m.WParam);
      KeyPress(ch);
      return;
    }
    case CN_KEYDOWN:
    case CN_SYSKEYDOWN: {
      WORD key = static_cast<WORD>(m.WParam);
      LRESULT want = 0;
      // Tab, the arrows, Return, Escape, Execute and Cancel go to the form as dialog keys unless
      // WM_GETDLGCODE says the control wants them. Result 1 means the form used the key, which
      // stops the key-down.
      if (key == VK_TAB) want = DLGC_WANTTAB;
      else if (key >= VK_LEFT && key <= VK_DOWN) want = DLGC_WANTARROWS;
      else if (key == VK_RETURN || key == VK_ESCAPE || key == VK_EXECUTE || key == VK_CANCEL) want = DLGC_WANTALLKEYS;
      m.Result = 0;
      if (want && !(Perform(WM_GETDLGCODE, 0, 0) & (want | DLGC_WANTALLKEYS))) {
        if (TWinControl* form = ParentFormControl(this))
          m.Result = form->Perform(CM_DIALOGKEY, key, m.LParam) != 0 ? 1 : 0;
      }
      return;
    }
    case WM_GETDLGCODE:
      // By default a control wants no keys.
      m.Result = 0;
      return;
    case WM_SETFOCUS:
      if (TWinControl* form = ParentFormControl(this))
        form->Perform(CM_FOCUSCHANGED, 0, reinterpret_cast<LPARAM>(this));
      DoEnter();
      return;
    case WM_KILLFOCUS:
      DoExit();
      return;
    case WM_NCDESTROY:
      if (handle_ && peer_) {  // destroyed behind our back
        delete peer_;
        peer_ = nullptr;
        handle_ = 0;
      }
      return;
    case CM_FONTCHANGED:
      if (peer_ && peer_->widget && !peer_->painted) peer_->widget->setFont(ToQFont(*Font()));
      // Every child, windowed or graphic, is told that the parent font changed.
      for (size_t i = 0; i < controls_.size(); ++i) controls_[i]->Perform(CM_PARENTFONTCHANGED, 0, 0);
      Invalidate();
      return;
    case CM_COLORCHANGED:
      for (size_t i = 0; i < controls_.size(); ++i) controls_[i]->Perform(CM_PARENTCOLORCHANGED, 0, 0);
      Invalidate();
      return;
    case CM_ENABLEDCHANGED:
      if (peer_ && peer_->widget) peer_->widget->setEnabled(Enabled());
      Invalidate();
      return;
    case CM_VISIBLECHANGED:
      // Showing a control whose parent has a window creates its window on demand; hiding the
      // focused control takes the focus away.
      if (Visible() && !handle_ && Parent() && Parent()->handle_) CreateHandle();
      if (peer_ && peer_->widget && !peer_->widget->isWindow()) peer_->widget->setVisible(Visible());
      if (!Visible() && Focused() && Parent()) {
        ::SetFocus(0);
      }
      return;
    case CM_TEXTCHANGED:
      if (peer_ && peer_->widget && peer_->widget->isWindow())
        peer_->widget->setWindowTitle(QString::fromStdString(Text()));
      Invalidate();
      return;
    default:
      if (m.Msg >= WM_MOUSEMOVE && m.Msg <= WM_MBUTTONDBLCLK) {
        TControl::WndProc(m);
        return;
      }
      TControl::WndProc(m);
  }
}

void TWinControl::DefaultHandler(TMessage& m) {
  // WM_CANCELMODE ends a capture this window holds. WM_CLOSE never reaches the default procedure,
  // and without a window the result is 0.
  if (m.Msg == WM_CANCELMODE && handle_ && GetCapture() == handle_) ReleaseCapture();
  if (handle_ && m.Msg != WM_CLOSE) m.Result = DefWindowProc(handle_, m.Msg, m.WParam, m.LParam);
  else m.Result = 0;
}

void TWinControl::KeyDown(WORD& key, TShiftState shift) {
  if (OnKeyDown) OnKeyDown(this, key, shift);
}

void TWinControl::KeyUp(WORD& key, TShiftState shift) {
  if (OnKeyUp) OnKeyUp(this, key, shift);
}

void TWinControl::KeyPress(WideChar& key) {
  if (OnKeyPress) OnKeyPress(this, key);
}

void TWinControl::DoEnter() {
  if (OnEnter) OnEnter(this);
}

void TWinControl::DoExit() {
  if (OnExit) OnExit(this);
}
