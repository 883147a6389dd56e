// Controls over toolkit widgets: each windowed control has a window of our
// window table (its procedure calls the control's WndProc) and, while the
// window exists, a widget peer that turns toolkit events into messages.
#include "platform/vcl/Controls.h"

#include <memory>
#include <utility>
#include <QApplication>
#include <QCursor>
#include <QFocusEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QRegion>
#include <QScrollBar>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <map>

#include "platform/vcl/GuiPrivate.h"
#include "platform/vcl/Keyboard.h"
#include "platform/win32/Sync.h"

using namespace platform::vcl::detail;

// Declared ahead so TWidgetPeer can hold a pointer to it (surface) before its definition.
class PeerWidget;

// ---------------------------------------------------------------- shared state

namespace {

// The window class that every control window is registered and created under; CreateParams puts it
// in WinClassName and CreateWnd passes it to CreateWindowEx.
constexpr const char* kControlClass = "DoruVclControl";

// The window-side state of the main thread.
struct GuiState {
  // The window with the keyboard focus, 0 for none; in this file only SetFocus and DestroyWnd
  // change it.
  HWND focus = 0;
  // True while SetFocus moves the toolkit focus, so the focus-in handlers of PeerWidget and
  // NativeFilter do not call SetFocus again for the same move.
  bool settingFocus = false;
  // The window that gets every mouse event, whatever is under the pointer; set by SetCapture,
  // cleared by it with 0 and by DestroyWnd.
  HWND capture = 0;
  bool captureByPress = false;  // taken by a button press, not by a call
  // The last pointer position in screen coordinates, recorded from mouse events and SetCursorPos;
  // GetCursorPos returns it.
  TPoint cursor;
  struct Caret {
    HWND owner = 0;
    int width = 0, height = 0;
    TPoint pos;
    // Nesting count of HideCaret calls; the caret draws only at 0, and CreateCaret starts it at 1,
    // so a new caret stays hidden until the first ShowCaret.
    int hideCount = 0;
    // Flipped by the blink timer; the caret is drawn only in the on phase.
    bool blinkOn = true;
    // Blink period in milliseconds; 0 keeps the timer stopped (see RestartBlink).
    UINT blinkTime = 530;
    // Created on first use by RestartBlink.
    QTimer* timer = nullptr;
  } caret;
  // Callbacks for a top-level window's activation and close request, set through SetTopLevelHooks;
  // either may be empty.
  TopLevelHooks hooks;
};

// Heap-allocated on the first call and never deleted, so the state stays valid even during static
// destruction.
GuiState& Gui() {
  static GuiState* state = new GuiState;
  return *state;
}

// Declared here so EnsureClass can take its address; defined with the window calls below.
LRESULT CALLBACK_ControlWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Registers the control window class once per process; the static initializer runs on the first
// call only, so later calls do nothing.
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

// Short name for ToQRect, used wherever a TRect becomes a toolkit rectangle.
QRect QR(const TRect& r) { return ToQRect(r); }

// Finds the peer of a control window of this thread, or null; defined after the window procedure.
TWidgetPeer* PeerOf(HWND hwnd);

}  // namespace

// Lets PeerWidget and the window procedure set the handle of a TWinControl and run its paint, key
// and resize handlers through one struct.
struct ControlAccess {
  // Called at WM_NCCREATE, so the control's handle is set before CreateWindowEx returns and before
  // any later message of the creation.
  static void SetHandle(TWinControl* c, HWND h) { c->handle_ = h; }
  static HWND RawHandle(TWinControl* c) { return c->handle_; }
  // Runs HandlePaint, which sends WM_PAINT to the control.
  static void Paint(TWinControl* c) { c->HandlePaint(); }
  static void Key(TWinControl* c, TMessage& m) { c->HandleKeyMessage(m); }
  // After the client size changes, the children are laid out again.
  static void ClientResized(TWinControl* c) { c->AlignControls(); }
};

// ---------------------------------------------------------------- peer

// The toolkit side of one window: its widget (none without a widget
// application), its backing image, invalid region, style and scroll bars.
class TWidgetPeer {
 public:
  // One scroll bar as the window calls see it: range min to max, page size, position and last
  // track position; the toolkit bar only shows this state.
  struct Bar {
    int min = 0, max = 100;
    UINT page = 0;
    // The position reported with the last scroll action, returned as nTrackPos by GetScrollInfo.
    int pos = 0, track = 0;
    QScrollBar* widget = nullptr;
  };

  // Takes the styles and the frame width from the create params; barStyle keeps only the two
  // scroll bar bits of the style.
  TWidgetPeer(TWinControl* control, const TCreateParams& params)
      : control(control), style(params.Style), exStyle(params.ExStyle),
        barStyle(params.Style & (WS_VSCROLL | WS_HSCROLL)), border(FrameWidth(params)) {
    // A bar the window is made with starts with the range 0 to 100; any other
    // starts empty (hidden).
    for (int bar = 0; bar < 2; ++bar)
      if (!HasBar(bar)) bars[bar].max = 0;
  }
  // Top-level windows get their frame from the desktop, outside the client area.
  static int FrameWidth(const TCreateParams& p) {
    // Example: a child with WS_EX_CLIENTEDGE gets a 2-pixel frame and one with only WS_BORDER 1,
    // so a 100-wide client-edge child has 96 client pixels before any bar.
    if (!(p.Style & WS_CHILD)) return 0;
    if (p.ExStyle & WS_EX_CLIENTEDGE) return 2;
    return (p.Style & WS_BORDER) ? 1 : 0;
  }
  ~TWidgetPeer();

  // The control whose window this is; a peer lives from CreateWnd to DestroyWnd.
  TWinControl* control;
  HWND hwnd = 0;
  // The styles GetWindowLong and SetWindowLong read and write; ShowBar keeps the bar bits of style
  // in step with barStyle.
  DWORD style, exStyle;
  DWORD barStyle;  // the bars shown now (WS_VSCROLL, WS_HSCROLL)
  // Frame thickness on each side, 0 to 2; PeerWidget draws it outside the client area.
  int border;
  // True when the control draws itself into the backing image; false for a toolkit widget set by
  // UseNativeWidget, which paints on its own.
  bool painted = false;
  QWidget* widget = nullptr;  // null when headless
  PeerWidget* surface = nullptr;  // the widget when it is a painted one
  // The client-area image the control paints into; PeerWidget copies it to the screen.
  // ResizeBacking keeps it at the client size, at least 1x1.
  QImage backing;
  // The client-area region waiting for WM_PAINT; Invalidate clips what it adds to the client
  // rectangle.
  QRegion invalid;
  // Whether the next paint erases the background first; set when any pending invalidation asked
  // for it.
  bool erase = false;
  // True while WM_PAINT runs; canvases and PaintControls then clip to paintClip.
  bool inPaint = false;
  unsigned paintSerial = 0;  // counts paints, so canvases can tell a new one
  // The rectangles of the region being painted, in client coordinates; cleared when the paint
  // ends.
  std::vector<TRect> paintClip;
  Bar bars[2];
  // SetTimer's timers by id; a repeated id reuses and restarts its timer.
  std::map<uintptr_t, std::unique_ptr<QTimer>> timers;
  // Outer size, frame and bars included, set by Place; never negative.
  int width = 0, height = 0;
  // Set on a press and cleared after the last button comes up, so a drag keeps going to the
  // graphic child it began on even after the pointer leaves it.
  TControl* mouseTarget = nullptr;  // the control that got the button press
  // True while Place moves the widget, so its resize and move events do not call SetBounds back.
  bool settingGeometry = false;

  // Maps SB_VERT to WS_VSCROLL and any other code to WS_HSCROLL.
  static DWORD BarBit(int bar) { return bar == SB_VERT ? WS_VSCROLL : WS_HSCROLL; }
  bool HasBar(int bar) const { return (barStyle & BarBit(bar)) != 0; }
  // Example: width 120, a 1-pixel frame and a vertical bar leave 118 minus kScrollBarSize; a
  // result below 0 becomes 0.
  int ClientW() const { return std::max(0, width - 2 * border - (HasBar(SB_VERT) ? kScrollBarSize : 0)); }
  int ClientH() const { return std::max(0, height - 2 * border - (HasBar(SB_HORZ) ? kScrollBarSize : 0)); }
  QRect ClientQRect() const { return QRect(0, 0, ClientW(), ClientH()); }
  // Client origin inside the widget: the frame width on both axes.
  QPoint Offset() const { return QPoint(border, border); }

  void MakePainted();
  void MakeNative(QWidget* w);
  void Place(int left, int top, int w, int h);
  void LayoutBars();
  void SyncBar(int bar);
  // Shows or hides a bar; true when that changed the client area.
  bool ShowBar(int bar, bool show);
  void ResizeBacking();
  // Adds the part of r inside the client area to the pending region and asks the widget to repaint
  // its bounding box; an area wholly outside the client does nothing.
  void Invalidate(const QRegion& r, bool eraseToo) {
    QRegion add = r & ClientQRect();
    if (add.isEmpty()) return;
    invalid += add;
    erase = erase || eraseToo;
    // The widget's paint event runs PaintNow, so asking for a widget update is how a control paint
    // gets scheduled.
    Show(add.boundingRect());
  }
  // Maps client coordinates to widget coordinates; without a widget it does nothing.
  void Show(const QRect& clientRect) {
    if (widget) widget->update(clientRect.translated(Offset()));
  }
  // Paints only a painted control with something pending; called from the widget's paint event and
  // from UpdateWindow.
  void PaintNow() {
    if (!invalid.isEmpty() && painted) ControlAccess::Paint(control);
  }
};

namespace {

// Guards event delivery: exceptions go to the application's handler, and a
// peer destroyed by the handler is noticed.
template <class F>
void Deliver(TObject* sender, F&& f) {
  // Catches every exception, so none crosses a toolkit event handler; HandleControlException gets
  // the sender.
  try {
    f();
  } catch (...) {
    HandleControlException(sender);
  }
}

// Builds the MK_ flags of a mouse message from the toolkit's buttons and modifiers; Alt has no MK_
// flag and KeysToShiftState reads it from the key state instead.
WPARAM MouseKeys(Qt::KeyboardModifiers m, Qt::MouseButtons b) {
  WPARAM k = 0;
  if (b & Qt::LeftButton) k |= MK_LBUTTON;
  if (b & Qt::RightButton) k |= MK_RBUTTON;
  if (b & Qt::MiddleButton) k |= MK_MBUTTON;
  if (m & Qt::ShiftModifier) k |= MK_SHIFT;
  if (m & Qt::ControlModifier) k |= MK_CONTROL;
  return k;
}

// Packs x and y as signed 16-bit words, so a point left of or above the client, such as x = -5,
// survives as 0xFFFB and HandleMouse sign-extends it back to -5.
LPARAM Coords(int x, int y) {
  return MAKELPARAM(static_cast<WORD>(static_cast<int16_t>(x)), static_cast<WORD>(static_cast<int16_t>(y)));
}

}  // namespace

// The widget of a painted control: shows the backing image, draws the border
// and the caret, holds the scroll bars and turns events into messages.
class PeerWidget : public QWidget {
 public:
  // Mouse tracking delivers moves with no button held, which WM_MOUSEMOVE needs; ClickFocus lets a
  // click focus it, and CreateWnd raises it to StrongFocus for a tab stop.
  PeerWidget(TWidgetPeer* peer, QWidget* parent) : QWidget(parent), peer_(peer) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
  }
  // Called from the peer's destructor; after it every handler returns early, and the last running
  // handler deletes the widget.
  void Detach() { peer_ = nullptr; }
  // How many of this widget's handlers are running now; while above 0 the peer's destructor only
  // unparents the widget and leaves its deletion to them.
  int depth = 0;

 protected:
  bool event(QEvent* e) override {
    if (!peer_) return QWidget::event(e);
    // Counted so that a peer destroyed inside the handlers below does not delete this widget while
    // it is still on the stack.
    ++depth;
    bool handled = false;
    switch (e->type()) {
      case QEvent::ShortcutOverride:
        e->accept();  // every key, Tab included, goes through the control first
        handled = true;
        break;
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
        Key(static_cast<QKeyEvent*>(e));
        handled = true;
        break;
      case QEvent::WindowActivate:
        // Only a top-level widget reports activation, and only when the hook is set.
        if (isWindow() && Gui().hooks.activated) {
          TWinControl* c = peer_->control;
          Deliver(c, [&] { Gui().hooks.activated(c); });
        }
        break;
      case QEvent::WindowDeactivate:
        if (isWindow()) Deactivated();
        break;
      default:
        break;
    }
    // Events not handled above go to the base class, which dispatches them to the paint, resize,
    // mouse and other overrides below.
    bool result = handled ? true : QWidget::event(e);
    --depth;
    // A handler may have destroyed the peer; the outermost handler then schedules the orphaned
    // widget for deletion, since it is still running.
    if (depth == 0 && !peer_) deleteLater();
    return result;
  }

  // Paints pending areas into the backing image first, then draws the frame, the corner between
  // the bars, the client image and the caret.
  void paintEvent(QPaintEvent* e) override {
    if (!peer_) return;
    TWidgetPeer* peer = peer_;
    if (!peer->invalid.isEmpty()) {
      Deliver(peer->control, [&] { peer->PaintNow(); });
      // The paint handlers may have destroyed the window, which would leave peer dangling.
      if (!peer_) return;
    }
    QPainter p(this);
    QRect outer = rect();
    // A 1-pixel frame is one grey line; a 2-pixel frame adds a darker inner line.
    if (peer->border > 0) {
      p.setPen(QColor(0x80, 0x80, 0x80));
      p.drawRect(outer.adjusted(0, 0, -1, -1));
      if (peer->border > 1) {
        p.setPen(QColor(0x40, 0x40, 0x40));
        p.drawRect(outer.adjusted(1, 1, -2, -2));
      }
    }
    // With both bars shown, the square where they meet belongs to neither and is filled here.
    if (peer->HasBar(SB_VERT) && peer->HasBar(SB_HORZ))
      p.fillRect(QRect(width() - peer->border - kScrollBarSize, height() - peer->border - kScrollBarSize,
                       kScrollBarSize, kScrollBarSize),
                 QColor(0xF0, 0xF0, 0xF0));
    QRect client = peer->ClientQRect().translated(peer->Offset());
    // Clipped to the client, so the image never covers the frame or the bars.
    p.setClipRegion(e->region() & client);
    p.drawImage(client.topLeft(), peer->backing);
    const auto& caret = Gui().caret;
    // The caret draws only on its owner's window, when shown (hideCount 0), in the on phase of its
    // blink and with a non-empty size.
    if (caret.owner == peer->hwnd && caret.hideCount == 0 && caret.blinkOn && caret.width > 0 &&
        caret.height > 0) {
      QRect cr(caret.pos.X, caret.pos.Y, caret.width, caret.height);
      cr &= peer->ClientQRect();
      if (!cr.isEmpty()) {
        // The caret is the inverted backing pixels under it, so it shows on any background and the
        // backing itself is never changed.
        QImage part = peer->backing.copy(cr);
        part.invertPixels();
        p.drawImage(cr.topLeft() + peer->Offset(), part);
      }
    }
  }

  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    // Only top-level windows report size changes made by the toolkit; children are placed by
    // Place, and settingGeometry drops the echo of that.
    if (!peer_ || peer_->settingGeometry || !isWindow()) return;
    TControl* c = peer_->control;
    // Left and Top are kept; only the size came from the toolkit.
    Deliver(c, [&] { c->SetBounds(c->Left(), c->Top(), width(), height()); });
  }

  void moveEvent(QMoveEvent* e) override {
    QWidget::moveEvent(e);
    if (!peer_ || peer_->settingGeometry || !isWindow()) return;
    TControl* c = peer_->control;
    QPoint p = pos();
    Deliver(c, [&] { c->SetBounds(p.x(), p.y(), c->Width(), c->Height()); });
  }

  void closeEvent(QCloseEvent* e) override {
    // Without a close hook the toolkit's default close applies.
    if (!peer_ || !Gui().hooks.closeRequested) return QWidget::closeEvent(e);
    TWinControl* c = peer_->control;
    bool let = false;
    // The hook decides; if it throws, let stays false and the window stays open.
    Deliver(c, [&] { let = Gui().hooks.closeRequested(c); });
    if (let) e->accept();
    else e->ignore();
  }

  void focusInEvent(QFocusEvent* e) override {
    QWidget::focusInEvent(e);
    // Skips focus that SetFocus itself gave and focus already recorded, so a click focus becomes
    // exactly one SetFocus with its WM_KILLFOCUS and WM_SETFOCUS.
    if (!peer_ || Gui().settingFocus || Gui().focus == peer_->hwnd) return;
    HWND h = peer_->hwnd;
    Deliver(peer_->control, [&] { ::SetFocus(h); });
  }

  // Kinds: 0 press, 1 release, 2 double click, 3 move.
  void mousePressEvent(QMouseEvent* e) override { Mouse(e, 0); }
  void mouseReleaseEvent(QMouseEvent* e) override { Mouse(e, 1); }
  void mouseDoubleClickEvent(QMouseEvent* e) override { Mouse(e, 2); }
  void mouseMoveEvent(QMouseEvent* e) override { Mouse(e, 3); }

 private:
  // FeedKeyEvent may report a stroke later, as with a held-back key-up, so the callback checks
  // through a QPointer that the widget still exists and is attached.
  void Key(QKeyEvent* e) {
    QPointer<PeerWidget> self(this);
    FeedKeyEvent(e, [self](const KeyStroke& stroke) {
      if (self && self->peer_) self->Stroke(stroke);
    });
  }

  // One key message, and the characters of a key-down that was not consumed.
  void Stroke(const KeyStroke& s) {
    TWinControl* c = peer_->control;
    QPointer<PeerWidget> self(this);
    ++depth;  // a held-back key-up arrives outside event()
    Deliver(c, [&] {
      TMessage m;
      m.WParam = s.vk;
      m.LParam = s.data;
      // A key-up is a single message with no characters.
      if (!s.down) {
        m.Msg = s.alt ? WM_SYSKEYUP : WM_KEYUP;
        ControlAccess::Key(c, m);
        return;
      }
      m.Msg = s.alt ? WM_SYSKEYDOWN : WM_KEYDOWN;
      // A stroke with vk 0 carries only characters: no key-down goes out, but the characters do.
      if (s.vk) ControlAccess::Key(c, m);
      if (m.Result == -1) return;  // consumed before the key-down
      // Each character goes straight to WndProc as WM_CHAR or WM_SYSCHAR; a handler may destroy
      // the window between two of them, hence the check.
      for (char16_t ch : s.chars) {
        if (!self || !peer_) return;
        TMessage cm{s.alt ? WM_SYSCHAR : WM_CHAR, ch, s.data, 0};
        c->WndProc(cm);
      }
    });
    --depth;
    // Same rule as in event(): the outermost handler deletes a widget whose peer is gone.
    if (self && depth == 0 && !peer_) deleteLater();
  }

  // Our window lost the keyboard and the mouse to another one.
  void Deactivated() {
    // Keys still held are forgotten, since their key-ups will go to the other window.
    ForgetHeldKeys();
    // Only a capture held inside this top-level window is released.
    if (TWinControl* cap = TWinControl::FindControl(Gui().capture))
      if (QWidget* w = WidgetOf(cap); w && w->window() == this) Deliver(cap, [] { ReleaseCapture(); });
  }

  // A mouse event goes to the window with the capture, else to this one, and
  // within it to the graphic child that took the button press, else to the
  // child under the pointer. A press captures the mouse for a control that
  // asks for it (csCaptureMouse) until the last button comes up.
  void Mouse(QMouseEvent* e, int kind) {
    if (!peer_) return;
    ++depth;
    NoteModifiers(static_cast<int>(e->modifiers()));
    NoteMouseButtons(static_cast<int>(e->buttons()));
    QPoint global = e->globalPosition().toPoint();
    Gui().cursor = TPoint{global.x(), global.y()};
    // A press with no other button held ends a capture that an earlier press
    // took and whose release never reached us.
    if ((kind == 0 || kind == 2) && Gui().captureByPress && e->buttons() == e->button())
      Deliver(peer_->control, [] { ReleaseCapture(); });
    // ReleaseCapture sends WM_CAPTURECHANGED, whose handler may have destroyed this window.
    if (!peer_) {
      --depth;
      if (depth == 0) deleteLater();
      return;
    }
    TWidgetPeer* to = peer_;
    // Widget coordinates minus the frame give client coordinates.
    QPoint pt = e->position().toPoint() - peer_->Offset();
    // With the capture on another window the event goes there instead, in that window's client
    // coordinates worked out from the screen position.
    if (Gui().capture && Gui().capture != peer_->hwnd)
      if (TWidgetPeer* cp = PeerOf(Gui().capture)) {
        to = cp;
        TPoint p = cp->control->ScreenToClient(Gui().cursor);
        pt = QPoint(p.X, p.Y);
      }
    TWinControl* c = to->control;
    const HWND toHwnd = to->hwnd;
    TControl* target = to->mouseTarget;
    // Hit-testing happens only on the window under the pointer when no press target is set;
    // windowed children have their own widgets, so only graphic children become targets.
    if (!target && to == peer_) {
      TControl* child = c->ControlAtPos(TPoint{pt.x(), pt.y()});
      target = (child && !dynamic_cast<TWinControl*>(child)) ? child : c;
    }
    if (!target) target = c;
    UINT msg = WM_MOUSEMOVE;
    Qt::MouseButton b = e->button();
    if (kind != 3) {
      // Any button but left and right counts as the middle one.
      int base = b == Qt::LeftButton ? WM_LBUTTONDOWN : b == Qt::RightButton ? WM_RBUTTONDOWN : WM_MBUTTONDOWN;
      // A release is base + 1 and a double click base + 2, as in the Windows message numbering; a
      // target without csDoubleClicks gets a second press instead.
      if (kind == 0) msg = base;
      else if (kind == 1) msg = base + 1;
      else msg = (target->ControlStyle() & csDoubleClicks) ? base + 2 : base;
    }
    // True when this release lifts the last held button, which ends both the capture and the press
    // target.
    const bool lastUp = kind == 1 && e->buttons() == Qt::NoButton;
    bool toldOthers = false;  // WM_CAPTURECHANGED ran: the target may be gone
    if (kind == 0 || kind == 2) {
      to->mouseTarget = target;
      // A press captures the mouse only for a target with csCaptureMouse; captureByPress marks
      // that for the stuck-capture check above.
      if ((target->ControlStyle() & csCaptureMouse) && Gui().capture != toHwnd) {
        toldOthers = Gui().capture != 0;
        Deliver(c, [&] { ::SetCapture(toHwnd); });
        // Stays false if a WM_CAPTURECHANGED handler moved the capture somewhere else.
        Gui().captureByPress = Gui().capture == toHwnd;
      }
    } else if (lastUp && Gui().capture == toHwnd) {
      toldOthers = true;
      Deliver(c, [&] { ReleaseCapture(); });
    }
    QPointer<PeerWidget> self(this);
    // Once WM_CAPTURECHANGED has run, the message goes out only if the window still has the same
    // peer and the target is the window itself or still its press target, since the handler may
    // have removed the target.
    if (!toldOthers || (PeerOf(toHwnd) == to && (target == c || to->mouseTarget == target))) {
      // A graphic child gets coordinates relative to its own top left corner.
      int x = pt.x() - (target == c ? 0 : target->Left());
      int y = pt.y() - (target == c ? 0 : target->Top());
      Deliver(target, [&] { target->Perform(msg, MouseKeys(e->modifiers(), e->buttons()), Coords(x, y)); });
      // The handler may have destroyed the window, so the peer is looked up again before its press
      // target is cleared.
      if (lastUp)
        if (TWidgetPeer* now = PeerOf(toHwnd)) now->mouseTarget = nullptr;
    }
    --depth;
    if (self && depth == 0 && !peer_) deleteLater();
  }

  // Null after Detach.
  TWidgetPeer* peer_;
};

// Keeps the focus bookkeeping right for toolkit controls.
class NativeFilter : public QObject {
 public:
  // Installed on a toolkit widget by MakeNative, with the widget as its QObject parent.
  NativeFilter(TWidgetPeer* peer, QObject* parent) : QObject(parent), peer_(peer) {}
  void Detach() { peer_ = nullptr; }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (!peer_) return false;
    // A toolkit widget that takes focus by itself is reported through SetFocus, so the focus
    // record, WM_KILLFOCUS and WM_SETFOCUS follow.
    if (e->type() == QEvent::FocusIn && !Gui().settingFocus && Gui().focus != peer_->hwnd) {
      HWND h = peer_->hwnd;
      Deliver(peer_->control, [&] { ::SetFocus(h); });
    } else if (e->type() == QEvent::MouseMove || e->type() == QEvent::MouseButtonPress ||
               e->type() == QEvent::MouseButtonRelease) {
      auto* me = static_cast<QMouseEvent*>(e);
      QPoint global = me->globalPosition().toPoint();
      Gui().cursor = TPoint{global.x(), global.y()};
      NoteMouseButtons(static_cast<int>(me->buttons()));
    } else if (e->type() == QEvent::KeyPress) {
      auto* ke = static_cast<QKeyEvent*>(e);
      NoteModifiers(static_cast<int>(ke->modifiers()));
      // Return, Enter and Escape first reach the control as CN_KEYDOWN, which may pass them to the
      // form as dialog keys; Enter is sent as VK_RETURN.
      if (ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter || ke->key() == Qt::Key_Escape) {
        WORD vk = ke->key() == Qt::Key_Escape ? VK_ESCAPE : VK_RETURN;
        TWinControl* c = peer_->control;
        TMessage m{CN_KEYDOWN, vk, 1, 0};
        bool consumed = false;
        Deliver(c, [&] {
          c->WndProc(m);
          consumed = m.Result != 0;
        });
        // Returning true stops the key before the widget sees it.
        return consumed;
      }
    }
    (void)o;
    return false;
  }

 private:
  TWidgetPeer* peer_;
};

namespace {
// Counts the toolkit signal handlers now running, so a peer destroyed inside one defers deleting
// its widget.
int gNativeHandlers = 0;  // toolkit control signal handlers running now
}  // namespace

namespace platform::vcl::detail {
// Wraps a toolkit widget's signal handler: counted while it runs, with any exception sent to the
// application's handler for sender.
void RunNativeHandler(TObject* sender, const std::function<void()>& handler) {
  ++gNativeHandlers;
  try {
    handler();
  } catch (...) {
    HandleControlException(sender);
  }
  --gNativeHandlers;
}
}  // namespace platform::vcl::detail

TWidgetPeer::~TWidgetPeer() {
  // Timers stop and are deleted along with the peer.
  for (auto& t : timers) t.second->stop();
  timers.clear();
  if (!widget) return;
  // A painted widget is detached so its handlers stop acting; if one is running (depth above 0) it
  // is only hidden and unparented, and that handler deletes it later.
  if (surface) {
    surface->Detach();
    surface->hide();
    if (surface->depth > 0) {
      surface->setParent(nullptr);
      return;  // deletes itself once its event handler has returned
    }
    // Deleting the widget also deletes its scroll bars, which are its children.
    delete widget;
    return;
  }
  // A toolkit widget's filter is detached, so events after this point change nothing.
  for (QObject* o : widget->children())
    if (auto* f = dynamic_cast<NativeFilter*>(o)) f->Detach();
  // While any toolkit handler runs, the widget is disconnected, hidden, unparented and deleted
  // later instead of now.
  if (gNativeHandlers > 0) {
    // Its own signal may be on the stack: out of the way now, deleted later.
    QObject::disconnect(widget, nullptr, nullptr, nullptr);
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
    return;
  }
  delete widget;
}

void TWidgetPeer::MakePainted() {
  painted = true;
  // With no widget application the control still paints into its backing image, but gets no widget
  // or scroll bars.
  if (WidgetsAvailable()) {
    QWidget* parentWidget = nullptr;
    // A child's widget is made inside its parent control's widget; with no parent widget it
    // becomes a top-level window.
    if (TWinControl* p = control->Parent()) parentWidget = WidgetOf(p);
    surface = new PeerWidget(this, parentWidget);
    widget = surface;
    if (!parentWidget) widget->setWindowFlag(Qt::Window);
    // Both bars are made up front; LayoutBars shows or hides them.
    for (int bar = 0; bar < 2; ++bar) {
      auto* sb = new QScrollBar(bar == SB_VERT ? Qt::Vertical : Qt::Horizontal, widget);
      sb->setFocusPolicy(Qt::NoFocus);
      bars[bar].widget = sb;
      // Each user action becomes WM_VSCROLL or WM_HSCROLL with its SB_ code; any other action is
      // dropped.
      QObject::connect(sb, &QAbstractSlider::actionTriggered, sb, [this, bar, sb](int action) {
        WORD code;
        switch (action) {
          case QAbstractSlider::SliderSingleStepAdd: code = SB_LINEDOWN; break;
          case QAbstractSlider::SliderSingleStepSub: code = SB_LINEUP; break;
          case QAbstractSlider::SliderPageStepAdd: code = SB_PAGEDOWN; break;
          case QAbstractSlider::SliderPageStepSub: code = SB_PAGEUP; break;
          case QAbstractSlider::SliderToMinimum: code = SB_TOP; break;
          case QAbstractSlider::SliderToMaximum: code = SB_BOTTOM; break;
          case QAbstractSlider::SliderMove: code = SB_THUMBTRACK; break;
          default: return;
        }
        // Only a drag carries a new position; other codes report the current one, and the
        // control's handler sets the real position through SetScrollInfo.
        int pos = code == SB_THUMBTRACK ? sb->sliderPosition() : bars[bar].pos;
        bars[bar].track = pos;
        TWinControl* c = control;
        UINT msg = bar == SB_VERT ? WM_VSCROLL : WM_HSCROLL;
        // The handler may destroy the window, and this bar with it.
        QPointer<QScrollBar> guard(sb);
        Deliver(c, [&] { c->Perform(msg, MAKELPARAM(code, static_cast<WORD>(pos)), 0); });
        // The control decides the position; the bar shows what it decided.
        if (guard) guard->setSliderPosition(bars[bar].pos);
      });
      // Ending a drag sends the final position, then SB_ENDSCROLL.
      QObject::connect(sb, &QAbstractSlider::sliderReleased, sb, [this, bar, sb]() {
        int pos = sb->sliderPosition();
        TWinControl* c = control;
        UINT msg = bar == SB_VERT ? WM_VSCROLL : WM_HSCROLL;
        Deliver(c, [&] {
          c->Perform(msg, MAKELPARAM(SB_THUMBPOSITION, static_cast<WORD>(pos)), 0);
          c->Perform(msg, MAKELPARAM(SB_ENDSCROLL, 0), 0);
        });
      });
    }
  }
}

// The toolkit widget paints itself: painted stays false, so no backing image is made and WM_PAINT
// only drops the pending region.
void TWidgetPeer::MakeNative(QWidget* w) {
  painted = false;
  widget = w;
  w->installEventFilter(new NativeFilter(this, w));
}

void TWidgetPeer::ResizeBacking() {
  if (!painted) return;
  int w = ClientW(), h = ClientH();
  // An unchanged size keeps the pixels and the pending region as they are.
  if (backing.width() == w && backing.height() == h && !backing.isNull()) return;
  // At least 1x1, since a 0-size image would be null and the canvas resolvers treat a null backing
  // as nothing to draw on.
  QImage img(std::max(w, 1), std::max(h, 1), QImage::Format_RGB32);
  // New areas start in the control's color; the old pixels are copied to the top left.
  img.fill(static_cast<QRgb>(ColorToQRgb(control->Color())));
  if (!backing.isNull()) {
    QPainter p(&img);
    p.drawImage(0, 0, backing);
  }
  backing = img;
  // The whole new client becomes pending with erase, replacing the old pending region.
  invalid = QRegion();
  Invalidate(ClientQRect(), true);
}

void TWidgetPeer::Place(int left, int top, int w, int h) {
  // Negative sizes become 0.
  width = std::max(0, w);
  height = std::max(0, h);
  if (widget) {
    settingGeometry = true;
    // A top-level widget is placed as given; a child is shifted by its parent's frame, since it
    // lies in the parent's widget. Example: left 10 in a parent with a 2-pixel frame puts the
    // widget at x 12.
    if (widget->isWindow()) widget->setGeometry(left, top, width, height);
    else {
      QPoint off(0, 0);
      if (TWinControl* p = control->Parent())
        if (p->Peer()) off = p->Peer()->Offset();
      widget->setGeometry(left + off.x(), top + off.y(), width, height);
    }
    settingGeometry = false;
  }
  // Bars and backing follow the new size; ResizeBacking invalidates only when the client size
  // changed.
  LayoutBars();
  ResizeBacking();
}

void TWidgetPeer::LayoutBars() {
  for (int bar = 0; bar < 2; ++bar) {
    QScrollBar* sb = bars[bar].widget;
    if (!sb) continue;
    if (!HasBar(bar)) {
      sb->hide();
      continue;
    }
    // The vertical bar takes the right edge inside the frame, as tall as the client; the
    // horizontal bar the bottom edge, as wide as the client, so they never overlap and leave the
    // corner square.
    if (bar == SB_VERT)
      sb->setGeometry(width - border - kScrollBarSize, border, kScrollBarSize, ClientH());
    else
      sb->setGeometry(border, height - border - kScrollBarSize, ClientW(), kScrollBarSize);
    SyncBar(bar);
    sb->show();
  }
}

bool TWidgetPeer::ShowBar(int bar, bool show) {
  if (HasBar(bar) == show) return false;
  // barStyle flips the bar's bit; style follows, so GetWindowLong(GWL_STYLE) reports the bar.
  barStyle ^= BarBit(bar);
  style = show ? (style | BarBit(bar)) : (style & ~BarBit(bar));
  LayoutBars();
  ResizeBacking();
  return true;
}

void TWidgetPeer::SyncBar(int bar) {
  QScrollBar* sb = bars[bar].widget;
  if (!sb) return;
  const Bar& b = bars[bar];
  // The highest position is max minus page plus 1. Example: min 0, max 99, page 10 gives 90, so
  // the thumb reaches the end.
  int hi = b.max - std::max(static_cast<int>(b.page) - 1, 0);
  // Signals are blocked so setting range and value sends no scroll messages back to the control.
  sb->blockSignals(true);
  sb->setRange(b.min, std::max(b.min, hi));
  sb->setPageStep(std::max<int>(1, static_cast<int>(b.page)));
  sb->setSingleStep(1);
  sb->setValue(b.pos);
  // A bar with nothing to scroll is disabled.
  sb->setEnabled(hi > b.min);
  sb->blockSignals(false);
}

// ---------------------------------------------------------------- window procedure

namespace {

LRESULT CALLBACK_ControlWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // WM_NCCREATE carries the control in lpCreateParams (CreateWnd passes this); it is stored in
  // GWLP_USERDATA, where every later message and FindControl find it.
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCT*>(lParam);
    auto* c = static_cast<TWinControl*>(cs->lpCreateParams);
    SetWindowLongPtr(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(c));
    ControlAccess::SetHandle(c, hwnd);
    if (c->Peer()) c->Peer()->hwnd = hwnd;
  }
  auto* c = reinterpret_cast<TWinControl*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
  // Messages before WM_NCCREATE or after WM_NCDESTROY find no control and get the system default.
  if (!c) return DefWindowProc(hwnd, msg, wParam, lParam);
  TMessage m{msg, wParam, lParam, 0};
  try {
    c->WndProc(m);
  } catch (...) {
    HandleControlException(c);
  }
  // Clearing the pointer after WM_NCDESTROY keeps any later message away from a control whose
  // window is gone.
  if (msg == WM_NCDESTROY) SetWindowLongPtr(hwnd, GWLP_USERDATA, 0);
  return m.Result;
}

// Null for a window of another thread, a handle no longer its control's, or a control without a
// peer.
TWidgetPeer* PeerOf(HWND hwnd) {
  TWinControl* c = TWinControl::FindControl(hwnd);
  return c ? c->Peer() : nullptr;
}

}  // namespace

namespace platform::vcl::detail {

// True only under a QApplication; any other application, or none, runs headless.
bool WidgetsAvailable() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

QWidget* WidgetOf(TWinControl* control) {
  // The peer's widget already serves while the window is being created, so
  // settings made before the window existed reach the screen.
  if (!control || !control->Peer()) return nullptr;
  return control->Peer()->widget;
}

// Null unless the control paints itself; toolkit widgets have no image.
QImage* BackingImage(TWinControl* control) {
  if (!control || !control->Peer() || !control->Peer()->painted) return nullptr;
  return &control->Peer()->backing;
}

// Dereferences the peer, so it only works while one exists, as during CreateWidget inside
// CreateWnd.
void UseNativeWidget(TWinControl* control, QWidget* widget) { control->Peer()->MakeNative(widget); }

void SetTopLevelHooks(TopLevelHooks hooks) { Gui().hooks = std::move(hooks); }

// Lets the focused window end its own modes through WM_CANCELMODE, then drops any capture.
void CancelModes() {
  if (TWinControl* c = TWinControl::FindControl(Gui().focus)) c->Perform(WM_CANCELMODE, 0, 0);
  ReleaseCapture();  // whatever the window did with the message, the box gets the mouse
}

}  // namespace platform::vcl::detail

// Alt comes from the KF_ALTDOWN bit of the key data; Shift and Ctrl from the current key state,
// where a negative GetKeyState means down.
TShiftState KeyDataToShiftState(LPARAM keyData) {
  TShiftState s = 0;
  if (GetKeyState(VK_SHIFT) < 0) s |= ssShift;
  if (GetKeyState(VK_CONTROL) < 0) s |= ssCtrl;
  if (keyData & KF_ALTDOWN_BIT) s |= ssAlt;
  return s;
}

// Alt has no MK_ flag, so it comes from the current key state.
TShiftState KeysToShiftState(WPARAM keys) {
  TShiftState s = 0;
  if (keys & MK_SHIFT) s |= ssShift;
  if (keys & MK_CONTROL) s |= ssCtrl;
  if (keys & MK_LBUTTON) s |= ssLeft;
  if (keys & MK_RBUTTON) s |= ssRight;
  if (keys & MK_MBUTTON) s |= ssMiddle;
  if (GetKeyState(VK_MENU) < 0) s |= ssAlt;
  return s;
}

// ---------------------------------------------------------------- TControl

TControl::TControl(TComponent* owner) : TComponent(owner), color_(clWindow), font_(std::make_unique<TFont>()) {
  // The control reacts to changes of its own font.
  font_->OnChange = TNotifyEvent(this, &TControl::FontChange);
}

TControl::~TControl() {
  destroying_ = true;
  // The parent's list drops it, so the parent no longer paints, hit-tests or deletes it.
  if (parent_) parent_->RemoveControl(this);
}

void TControl::FontChange(TObject*) {
  // settingParentFont_ tells a change made by CM_PARENTFONTCHANGED from one made on the font
  // directly; only the latter stops following the parent.
  if (!settingParentFont_) parentFont_ = false;
  Perform(CM_FONTCHANGED, 0, 0);
}

void TControl::SetParent(TWinControl* parent) {
  if (parent == parent_) return;
  // A control given as its own parent is refused with an exception.
  if (parent == this) throw Exception("A control cannot have itself as its parent");
  // Moving is remove then insert, so the old parent destroys a windowed child's window and the new
  // parent may create one.
  if (parent_) parent_->RemoveControl(this);
  if (parent) parent->InsertControl(this);
}

void TControl::SetBounds(int left, int top, int width, int height) {
  // Unchanged bounds do nothing: no repaint and no alignment.
  if (left == left_ && top == top_ && width == width_ && height == height_) return;
  TRect old = BoundsRect();
  left_ = left;
  top_ = top;
  // Negative sizes are stored as 0.
  width_ = std::max(0, width);
  height_ = std::max(0, height);
  // BoundsChanged is virtual; windowed controls move their widget there.
  BoundsChanged(old);
}

void TControl::BoundsChanged(const TRect& old) {
  // A visible control repaints both its old and new rectangles in the parent, with erase.
  if (parent_ && parent_->HandleAllocated() && visible_) {
    InvalidateRect(parent_->handle_, &old, TRUE);
    TRect now = BoundsRect();
    InvalidateRect(parent_->handle_, &now, TRUE);
  }
  // An aligned control's parent lays its children out again; AlignControls ignores re-entry.
  if (parent_ && align_ != alNone) parent_->AlignControls();
}

TPoint TControl::ClientToScreen(TPoint p) const {
  // Walks up from this control, adding positions, until a control with a widget maps the point to
  // the screen.
  const TControl* c = this;
  while (c) {
    if (auto* w = dynamic_cast<const TWinControl*>(c); w && w->peer_ && w->peer_->widget) {
      QPoint g = w->peer_->widget->mapToGlobal(QPoint(p.X, p.Y) + w->peer_->Offset());
      return TPoint{g.x(), g.y()};
    }
    p.X += c->left_;
    p.Y += c->top_;
    if (c->parent_ && c->parent_->peer_) {
      p.X += c->parent_->peer_->border;
      p.Y += c->parent_->peer_->border;
    }
    c = c->parent_;
  }
  return p;
}

TPoint TControl::ScreenToClient(TPoint p) const {
  // Subtracts the screen position of the client origin, as given by ClientToScreen.
  TPoint origin = ClientToScreen(TPoint{0, 0});
  return TPoint{p.X - origin.X, p.Y - origin.Y};
}

void TControl::SetAlign(TAlign a) {
  if (a == align_) return;
  align_ = a;
  // The siblings are laid out again, since the aligned space changed.
  if (parent_) parent_->AlignControls();
}

void TControl::SetVisible(bool v) {
  if (v == visible_) return;
  visible_ = v;
  // The message goes out before any repaint; windowed controls show or hide their widget there.
  Perform(CM_VISIBLECHANGED, v, 0);
  // Only graphic controls repaint in the parent; a windowed control shows or hides its own widget.
  if (parent_ && !dynamic_cast<TWinControl*>(this) && parent_->HandleAllocated()) {
    TRect r = BoundsRect();
    InvalidateRect(parent_->handle_, &r, TRUE);
  }
  if (parent_ && align_ != alNone) parent_->AlignControls();
}

void TControl::SetEnabled(bool v) {
  if (v == enabled_) return;
  enabled_ = v;
  Perform(CM_ENABLEDCHANGED, 0, 0);
}

// True only if this control and every parent are visible.
bool TControl::Showing() const {
  for (const TControl* c = this; c; c = c->parent_)
    if (!c->visible_) return false;
  return true;
}

void TControl::SetColor(TColor c) {
  if (c == color_) return;
  color_ = c;
  // Setting a color explicitly stops following the parent's color.
  parentColor_ = false;
  Perform(CM_COLORCHANGED, 0, 0);
}

void TControl::SetParentColor(bool v) {
  if (v == parentColor_) return;
  parentColor_ = v;
  // Turning it on takes the parent's color at once; turning it off keeps the current one.
  if (v && parent_) Perform(CM_PARENTCOLORCHANGED, 0, 0);
}

void TControl::SetParentFont(bool v) {
  if (v == parentFont_) return;
  parentFont_ = v;
  if (v && parent_) Perform(CM_PARENTFONTCHANGED, 0, 0);
}

void TControl::SetText(const String& s) {
  // An equal string sends no CM_TEXTCHANGED.
  if (s == text_) return;
  text_ = s;
  Perform(CM_TEXTCHANGED, 0, 0);
}

// Sends the message straight to WndProc and returns its Result, 0 unless a handler set it.
LRESULT TControl::Perform(UINT msg, WPARAM wParam, LPARAM lParam) {
  TMessage m{msg, wParam, lParam, 0};
  WndProc(m);
  return m.Result;
}

void TControl::HandleMouse(TMessage& m) {
  // Coordinates are the signed 16-bit halves of LParam, as Coords packs them.
  int x = static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(m.LParam)));
  int y = static_cast<int16_t>(HIWORD(static_cast<uintptr_t>(m.LParam)));
  TShiftState shift = KeysToShiftState(m.WParam);
  switch (m.Msg) {
    case WM_LBUTTONDOWN:
      // A click needs a left press and release; clicked_ remembers the press, and only with
      // csClickEvents.
      if (controlStyle_ & csClickEvents) clicked_ = true;
      MouseDown(mbLeft, shift, x, y);
      break;
    case WM_LBUTTONDBLCLK:
      // A double click fires DblClick, then a MouseDown flagged ssDouble.
      if (controlStyle_ & csDoubleClicks) DblClick();
      MouseDown(mbLeft, shift | ssDouble, x, y);
      break;
    case WM_LBUTTONUP:
      if (clicked_) {
        clicked_ = false;
        // The release must fall in the client rectangle, so dragging off before releasing cancels
        // the click.
        if (PtInRect(ClientRect(), TPoint{x, y})) Click();
      }
      MouseUp(mbLeft, shift, x, y);
      break;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
      MouseDown(mbRight, shift | (m.Msg == WM_RBUTTONDBLCLK ? ssDouble : 0), x, y);
      break;
    case WM_RBUTTONUP: MouseUp(mbRight, shift, x, y); break;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK:
      MouseDown(mbMiddle, shift | (m.Msg == WM_MBUTTONDBLCLK ? ssDouble : 0), x, y);
      break;
    case WM_MBUTTONUP: MouseUp(mbMiddle, shift, x, y); break;
    case WM_MOUSEMOVE: MouseMove(shift, x, y); break;
  }
}

// Mouse messages run the mouse handlers, appearance changes repaint, and anything else goes to
// DefaultHandler.
void TControl::WndProc(TMessage& m) {
  switch (m.Msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MBUTTONDBLCLK:
    case WM_MOUSEMOVE:
      HandleMouse(m);
      return;
    case CM_FONTCHANGED:
    case CM_COLORCHANGED:
    case CM_TEXTCHANGED:
    case CM_ENABLEDCHANGED:
      Invalidate();
      return;
    case CM_PARENTFONTCHANGED:
      // Copying the parent's font fires FontChange, which without settingParentFont_ would clear
      // parentFont_.
      if (parentFont_ && parent_) {
        settingParentFont_ = true;
        font_->Assign(parent_->Font());
        settingParentFont_ = false;
      }
      return;
    case CM_PARENTCOLORCHANGED:
      // Only a real change repaints and passes CM_COLORCHANGED on to children.
      if (parentColor_ && parent_ && color_ != parent_->Color()) {
        color_ = parent_->Color();
        Perform(CM_COLORCHANGED, 0, 0);
      }
      return;
    default:
      DefaultHandler(m);
  }
}

// Graphic controls answer any other message with 0.
void TControl::DefaultHandler(TMessage& m) { m.Result = 0; }

// A graphic control has no window: it invalidates its rectangle in the parent, erasing unless
// csOpaque says it covers that area itself.
void TControl::Invalidate() {
  if (parent_ && parent_->HandleAllocated()) {
    TRect r = BoundsRect();
    InvalidateRect(parent_->handle_, &r, !(controlStyle_ & csOpaque));
  }
}

// Paints the parent's pending area now, which includes this control's rectangle.
void TControl::Update() {
  if (parent_) parent_->Update();
}

void TControl::Repaint() {
  Invalidate();
  Update();
}

// The end of the parent's list is searched first by ControlAtPos and painted last by
// PaintControls, so the control comes out on top.
void TControl::BringToFront() {
  if (!parent_) return;
  auto& list = parent_->controls_;
  // The control must be in its parent's list, as InsertControl leaves it.
  list.erase(std::find(list.begin(), list.end(), this));
  list.push_back(this);
  // A windowed control also raises its widget among the sibling widgets.
  if (auto* w = dynamic_cast<TWinControl*>(this); w && w->peer_ && w->peer_->widget) w->peer_->widget->raise();
  Invalidate();
}

void TControl::SendToBack() {
  if (!parent_) return;
  auto& list = parent_->controls_;
  list.erase(std::find(list.begin(), list.end(), this));
  // The front of the list is painted first and hit-tested last.
  list.insert(list.begin(), this);
  if (auto* w = dynamic_cast<TWinControl*>(this); w && w->peer_ && w->peer_->widget) w->peer_->widget->lower();
  Invalidate();
}

void TControl::Click() {
  if (OnClick) OnClick(this);
}

void TControl::DblClick() {
  if (OnDblClick) OnDblClick(this);
}

void TControl::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  if (OnMouseDown) OnMouseDown(this, button, shift, x, y);
}

void TControl::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  if (OnMouseUp) OnMouseUp(this, button, shift, x, y);
}

void TControl::MouseMove(TShiftState shift, int x, int y) {
  if (OnMouseMove) OnMouseMove(this, shift, x, y);
}

void TWinControl::Loaded() {
  TControl::Loaded();
  if (TWinControl* p = Parent()) {
    // Stored tab orders take their places; the others fill the gaps in creation order.
    std::vector<TWinControl*> list;
    for (TControl* c : p->controls_)
      if (auto* w = dynamic_cast<TWinControl*>(c)) list.push_back(w);
    std::vector<TWinControl*> places(list.size(), nullptr);
    std::vector<TWinControl*> rest;
    // Example: siblings A, B, C where only B stored order 0: B takes place 0 and A and C fill
    // places 1 and 2, giving B, A, C.
    std::stable_sort(list.begin(), list.end(), [](TWinControl* a, TWinControl* b) { return a->tabOrder_ < b->tabOrder_; });
    for (TWinControl* w : list) {
      int want = w->tabOrder_;
      // A stored order out of range or already taken falls back to the gaps.
      if (w->tabOrderStored_ && want >= 0 && want < static_cast<int>(places.size()) && !places[want]) places[want] = w;
      else rest.push_back(w);
    }
    size_t next = 0;
    // rest has exactly as many entries as there are empty places, since each control lands in one
    // or the other.
    for (auto& place : places)
      if (!place) place = rest[next++];
    for (size_t i = 0; i < places.size(); ++i) places[i]->tabOrder_ = static_cast<int>(i);
    tabOrderStored_ = false;
    // The new order is applied to the widgets' tab chain.
    p->UpdateTabOrder();
  }
}

// Once loading ends, controls that follow their parent take its font and color.
void TControl::Loaded() {
  TComponent::Loaded();
  if (parent_) {
    if (parentFont_) Perform(CM_PARENTFONTCHANGED, 0, 0);
    if (parentColor_) Perform(CM_PARENTCOLORCHANGED, 0, 0);
  }
}

// ---------------------------------------------------------------- TWinControl

TWinControl::TWinControl(TComponent* owner) : TControl(owner), brush_(std::make_unique<TBrush>()) {}

// The brush is recolored from the control's color on each call.
TBrush* TWinControl::Brush() {
  brush_->SetColor(Color());
  return brush_.get();
}

TWinControl::~TWinControl() {
  MarkDestroying();
  // Children's windows go before this one, through DestroyHandle.
  DestroyHandle();
  // The controls a windowed control holds go with it.
  while (!controls_.empty()) {
    TControl* c = controls_.back();
    RemoveControl(c);
    delete c;
  }
}

TWinControl* TWinControl::FindControl(HWND hwnd) {
  if (!hwnd) return nullptr;
  DWORD pid = 0;
  // A window of another thread maps to no control.
  if (GetWindowThreadProcessId(hwnd, &pid) != GetCurrentThreadId()) return nullptr;
  auto* c = reinterpret_cast<TWinControl*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
  // The handle check rejects a control that has since moved to another window or has none.
  return (c && c->handle_ == hwnd) ? c : nullptr;
}

// Creates the window on first use, with its parents' windows first.
HWND TWinControl::Handle() {
  if (!handle_) CreateHandle();
  return handle_;
}

void TWinControl::CreateParams(TCreateParams& p) {
  p.Caption = Text();
  p.Style = WS_CHILD | WS_CLIPSIBLINGS;
  if (tabStop_) p.Style |= WS_TABSTOP;
  if (!Enabled()) p.Style |= WS_DISABLED;
  p.X = Left();
  p.Y = Top();
  p.Width = Width();
  p.Height = Height();
  // The parent's current handle, 0 if it has none; CreateHandle creates the parent's window first.
  p.WndParent = Parent() ? Parent()->handle_ : 0;
  p.WinClassName = kControlClass;
}

void TWinControl::CreateHandle() {
  if (handle_) return;
  // Creating the parent's window also creates its visible windowed children, this one among them,
  // hence the second check.
  if (Parent() && !Parent()->handle_) {
    Parent()->CreateHandle();
    if (handle_) return;  // made along with the parent
  }
  CreateWnd();
  // Only visible children get windows now; a hidden one gets its window when CM_VISIBLECHANGED
  // makes it visible.
  for (size_t i = 0; i < controls_.size(); ++i)
    if (auto* w = dynamic_cast<TWinControl*>(controls_[i]); w && w->Visible() && !w->handle_) w->CreateHandle();
  UpdateTabOrder();
}

// The default widget step: the control paints itself into a backing image.
void TWinControl::CreateWidget() { peer_->MakePainted(); }

void TWinControl::CreateWnd() {
  EnsureClass();
  TCreateParams params;
  CreateParams(params);
  // The peer exists before the window, so WM_NCCREATE can give it the handle.
  peer_ = new TWidgetPeer(this, params);
  try {
    CreateWidget();
  } catch (...) {
    delete peer_;
    peer_ = nullptr;
    throw;
  }
  // The control rides in lpParam to WM_NCCREATE, which records the handle.
  HWND h = CreateWindowEx(params.ExStyle, kControlClass, params.Caption.c_str(), params.Style, params.X, params.Y,
                          params.Width, params.Height, params.WndParent, nullptr, nullptr, this);
  // Window creation failed: the peer is dropped and the control stays without a handle.
  if (!h) {
    delete peer_;
    peer_ = nullptr;
    handle_ = 0;
    throw Exception("Error creating window");
  }
  handle_ = h;
  peer_->hwnd = h;
  // Sizes the widget, bars and backing to the control's bounds.
  peer_->Place(Left(), Top(), Width(), Height());
  if (QWidget* w = peer_->widget) {
    w->setEnabled(Enabled());
    // Top-level widgets are not shown here; children follow Visible.
    if (!w->isWindow()) w->setVisible(Visible());
    if (w->isWindow()) w->setWindowTitle(QString::fromStdString(Text()));
    // Only toolkit widgets take the font; painted controls draw with their canvas.
    if (!peer_->painted) w->setFont(ToQFont(*Font()));
    // A painted control takes Tab focus only as a tab stop; toolkit widgets keep their own policy.
    w->setFocusPolicy(peer_->painted ? (tabStop_ ? Qt::StrongFocus : Qt::ClickFocus) : w->focusPolicy());
  }
}

// Children's windows go first, deepest first, then this one.
void TWinControl::DestroyHandle() {
  if (!handle_) return;
  for (TControl* c : controls_)
    if (auto* w = dynamic_cast<TWinControl*>(c)) w->DestroyHandle();
  DestroyWnd();
}

void TWinControl::DestroyWnd() {
  if (!handle_) return;
  HWND h = handle_;
  GuiState& g = Gui();
  // The focused window gets WM_KILLFOCUS before it goes, and the focus drops to none.
  if (g.focus == h) {
    Perform(WM_KILLFOCUS, 0, 0);
    g.focus = 0;
  }
  if (g.caret.owner == h) DestroyCaret();
  // A capture is dropped with no WM_CAPTURECHANGED.
  if (g.capture == h) g.capture = 0;
  // The peer goes before DestroyWindow, so the WM_NCDESTROY case in WndProc finds no peer and does
  // nothing.
  delete peer_;
  peer_ = nullptr;
  DestroyWindow(h);
  handle_ = 0;
}

// Rebuilds the windows of this control and its children, giving the focus back if it had it.
void TWinControl::RecreateWnd() {
  if (!handle_) return;
  bool hadFocus = Focused();
  DestroyHandle();
  CreateHandle();
  if (hadFocus && handle_) ::SetFocus(handle_);
}

void TWinControl::InsertControl(TControl* c) {
  c->parent_ = this;
  controls_.push_back(c);
  auto* w = dynamic_cast<TWinControl*>(c);
  // A windowed control without an order goes last: its index among the windowed siblings, itself
  // included. Example: two windowed siblings and this one give order 2.
  if (w && w->tabOrder_ < 0) {
    int n = 0;
    for (TControl* o : controls_)
      if (dynamic_cast<TWinControl*>(o)) ++n;
    w->tabOrder_ = n - 1;
  }
  // The new child takes the parent's font and color if it follows them.
  if (c->parentFont_) c->Perform(CM_PARENTFONTCHANGED, 0, 0);
  if (c->parentColor_) c->Perform(CM_PARENTCOLORCHANGED, 0, 0);
  // In a parent with a window, a visible windowed child gets its window now.
  if (w && handle_ && w->Visible()) w->CreateHandle();
  if (!w && handle_) c->Invalidate();
  if (c->align_ != alNone) AlignControls();
}

void TWinControl::RemoveControl(TControl* c) {
  auto it = std::find(controls_.begin(), controls_.end(), c);
  // Removing a control that is not a child does nothing.
  if (it == controls_.end()) return;
  // A windowed child loses its window; a graphic one repaints the spot it leaves, before parent_
  // is cleared, since Invalidate needs the parent.
  if (auto* w = dynamic_cast<TWinControl*>(c)) w->DestroyHandle();
  else c->Invalidate();
  // A press target must not outlive its membership in this control.
  if (peer_ && peer_->mouseTarget == c) peer_->mouseTarget = nullptr;
  controls_.erase(std::find(controls_.begin(), controls_.end(), c));
  c->parent_ = nullptr;
  if (TWinControl* form = ParentFormControl(this)) form->Perform(CM_CONTROLREMOVED, 0, reinterpret_cast<LPARAM>(c));
}

// Searches from the end, topmost first, skipping hidden children and disabled ones unless
// allowDisabled; p is in this control's client coordinates.
TControl* TWinControl::ControlAtPos(TPoint p, bool allowDisabled) const {
  for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
    TControl* c = *it;
    if (!c->Visible() || (!allowDisabled && !c->Enabled())) continue;
    if (PtInRect(c->BoundsRect(), p)) return c;
  }
  return nullptr;
}

// True only if this control and every parent are visible and enabled.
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
  std::vector<TWinControl*> list;
  for (TControl* c : p->controls_)
    if (auto* w = dynamic_cast<TWinControl*>(c); w && w != this) list.push_back(w);
  std::stable_sort(list.begin(), list.end(), [](TWinControl* a, TWinControl* b) { return a->tabOrder_ < b->tabOrder_; });
  // Example: with three other siblings, an order of 7 becomes 3, the last place, and -1 becomes 0.
  order = std::clamp(order, 0, static_cast<int>(list.size()));
  list.insert(list.begin() + order, this);
  // All siblings are renumbered 0 to n-1, so orders have no gaps or duplicates.
  for (size_t i = 0; i < list.size(); ++i) list[i]->tabOrder_ = static_cast<int>(i);
  p->UpdateTabOrder();
}

void TWinControl::SetTabStop(bool v) {
  tabStop_ = v;
  // A painted widget follows the tab stop at once; a toolkit widget keeps its own policy.
  if (peer_ && peer_->painted && peer_->widget) peer_->widget->setFocusPolicy(v ? Qt::StrongFocus : Qt::ClickFocus);
}

void TWinControl::SetCtl3D(bool v) {
  if (v == ctl3D_) return;
  ctl3D_ = v;
  // Setting it explicitly stops following the parent's 3D setting.
  ParentCtl3D = false;
  Perform(CM_CTL3DCHANGED, 0, 0);
}

// Chains the toolkit tab order of the children that have widgets, in tabOrder_ order; a child
// without a window joins when its parent runs this again.
void TWinControl::UpdateTabOrder() {
  std::vector<TWinControl*> list;
  for (TControl* c : controls_)
    if (auto* w = dynamic_cast<TWinControl*>(c); w && w->peer_ && w->peer_->widget) list.push_back(w);
  std::stable_sort(list.begin(), list.end(), [](TWinControl* a, TWinControl* b) { return a->tabOrder_ < b->tabOrder_; });
  for (size_t i = 1; i < list.size(); ++i) QWidget::setTabOrder(list[i - 1]->peer_->widget, list[i]->peer_->widget);
}

// Without a peer, the width comes from CreateParams as the peer would compute it: width minus both
// frames and a vertical bar if the style has one.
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

void TWinControl::BoundsChanged(const TRect& old) {
  // Only a size change sends WM_SIZE and realigns children; a move just places the widget.
  bool resized = old.Width() != Width() || old.Height() != Height();
  if (peer_) {
    peer_->Place(Left(), Top(), Width(), Height());
    // WM_SIZE carries the client size, not the outer one.
    if (resized) Perform(WM_SIZE, 0, MAKELPARAM(static_cast<WORD>(ClientWidth()), static_cast<WORD>(ClientHeight())));
  }
  if (resized) AlignControls();
  if (Parent() && Align() != alNone) Parent()->AlignControls();
}

void TWinControl::AlignControls() {
  // Re-entry from a child's SetBounds is ignored; the running pass finishes the layout.
  if (aligning_) return;
  aligning_ = true;
  TRect r = ClientRect();
  // Each alignment takes a strip of the remaining rectangle, in the order top, bottom, left,
  // right, client. Example: a 200x100 client with a 20-high alTop and a 30-wide alLeft leaves
  // 170x80 for alClient.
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

// A windowed control invalidates its whole client, erasing unless csOpaque.
void TWinControl::Invalidate() {
  if (handle_) InvalidateRect(handle_, nullptr, !(controlStyle_ & csOpaque));
}

// Paints pending areas now rather than at the next widget paint.
void TWinControl::Update() {
  if (handle_) UpdateWindow(handle_);
}

void TWinControl::HandlePaint() { Perform(WM_PAINT, 0, 0); }

// Paints graphic children in list order, bottom first; during a paint only those touching the
// paint region.
void TWinControl::PaintControls() {
  if (!peer_ || !peer_->painted) return;
  QRegion area = ToQRegion(peer_->paintClip);
  for (size_t i = 0; i < controls_.size(); ++i) {
    TControl* c = controls_[i];
    if (dynamic_cast<TWinControl*>(c) || !c->Visible()) continue;
    if (peer_->inPaint && !area.intersects(QR(c->BoundsRect()))) continue;
    c->Perform(WM_PAINT, 0, 0);
    // A child's paint may destroy this window; painting stops then.
    if (!peer_) return;
  }
}

// A key-down first goes out as CN_KEYDOWN or CN_SYSKEYDOWN; if that consumes it (non-zero Result),
// the key-down is never sent and Result -1 tells Stroke to skip the characters.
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
    case WM_PAINT: {
      // Toolkit widgets paint themselves; their pending region is simply dropped.
      if (!peer_ || !peer_->painted) {
        if (peer_) peer_->invalid = QRegion();
        return;
      }
      TWidgetPeer* peer = peer_;
      QRegion region = peer->invalid;
      bool erase = peer->erase;
      // The region is taken and cleared before painting, so invalidations made while painting wait
      // for the next paint.
      peer->invalid = QRegion();
      peer->erase = false;
      if (region.isEmpty()) return;
      peer->inPaint = true;
      // A new serial lets canvases see that a new paint began and drop the clipping left from the
      // previous one.
      ++peer->paintSerial;
      peer->paintClip = FromQRegion(region);
      // Ends the paint on any exit, exceptions included, unless the peer was replaced or destroyed
      // meanwhile; then shows the painted area.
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
      // The erase handler may destroy or recreate the window, leaving the old peer gone.
      if (peer_ != peer) return;
      PaintWindow();
      if (peer_ != peer) return;
      PaintControls();
      return;
    }
    case WM_ERASEBKGND:
      if (peer_ && peer_->painted) {
        QPainter p(&peer_->backing);
        // During a paint the erase stays inside the paint region; outside one, it covers the whole
        // client.
        QRegion area = peer_->inPaint ? ToQRegion(peer_->paintClip) : QRegion(peer_->ClientQRect());
        p.setClipRegion(area);
        p.fillRect(peer_->ClientQRect(), QColor::fromRgb(static_cast<QRgb>(ColorToQRgb(Color()))));
      }
      // Result 1 reports the background as erased.
      m.Result = 1;
      return;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
      WORD key = static_cast<WORD>(m.WParam);
      // Shift and Ctrl come from the key state and Alt from the key data.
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
      // Tab, the arrows and Return, Escape, Execute and Cancel are dialog keys: unless
      // WM_GETDLGCODE says the control wants them, the form gets CM_DIALOGKEY, and a non-zero
      // answer consumes the key.
      LRESULT want = 0;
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
      // By default a control wants no dialog keys.
      m.Result = 0;
      return;
    case WM_SETFOCUS:
      // The form learns of the new focus before OnEnter runs.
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
      // Children following this control's font take it.
      if (peer_ && peer_->widget && !peer_->painted) peer_->widget->setFont(ToQFont(*Font()));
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
      // Becoming visible in a parent with a window creates this window on demand.
      if (Visible() && !handle_ && Parent() && Parent()->handle_) CreateHandle();
      // Top-level widgets are not shown or hidden here.
      if (peer_ && peer_->widget && !peer_->widget->isWindow()) peer_->widget->setVisible(Visible());
      // A child hidden while focused leaves no window with the focus.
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

// WM_CANCELMODE drops a capture this window holds; other messages get the system default, except
// WM_CLOSE, which returns 0 without it.
void TWinControl::DefaultHandler(TMessage& m) {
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

// ---------------------------------------------------------------- custom and graphic controls

namespace platform::vcl::detail {
void BindWindowCanvas(TCanvas* canvas, TWinControl* control) {
  // Remembers which peer and paint serial the canvas last saw, shared by every call of the
  // resolver.
  auto seenPaint = std::make_shared<std::pair<TWidgetPeer*, unsigned>>(nullptr, 0);
  // The resolver runs whenever the canvas needs a target, so it follows the window across
  // recreation.
  SetCanvasResolver(canvas, [canvas, control, seenPaint](CanvasTarget& t) {
    TWidgetPeer* peer = control->Peer();
    // No window, a toolkit widget, or no image yet: nothing to draw on.
    if (!peer || !peer->painted || peer->backing.isNull()) return false;
    // A paint starts unclipped, as a paint device context does.
    if (peer->inPaint && (seenPaint->first != peer || seenPaint->second != peer->paintSerial)) {
      *seenPaint = {peer, peer->paintSerial};
      canvas->ClearClip();
    }
    t.image = &peer->backing;
    // Bounds are the client area, with the image origin at the client origin.
    t.bounds = TRect{0, 0, peer->ClientW(), peer->ClientH()};
    // Outside a paint, drawing is unclipped and appears at once through changed.
    t.paintClip = peer->inPaint ? &peer->paintClip : nullptr;
    // Each drawn area is shown on the widget.
    t.changed = [peer](const TRect& r) { peer->Show(QR(r)); };
    return true;
  });
}
}  // namespace platform::vcl::detail

// The canvas is bound at construction; it has no target until a window exists.
TCustomControl::TCustomControl(TComponent* owner) : TWinControl(owner), canvas_(std::make_unique<TCanvas>()) {
  BindWindowCanvas(canvas_.get(), this);
}

// Unbinding first keeps the canvas from calling a resolver that refers to this control.
TCustomControl::~TCustomControl() { SetCanvasResolver(canvas_.get(), nullptr); }

TGraphicControl::TGraphicControl(TComponent* owner) : TControl(owner), canvas_(std::make_unique<TCanvas>()) {
  // Clip rectangles in this control's coordinates, rebuilt on each draw during a paint.
  auto clip = std::make_shared<std::vector<TRect>>();
  SetCanvasResolver(canvas_.get(), [this, clip](CanvasTarget& t) {
    TWinControl* p = Parent();
    TWidgetPeer* peer = p ? p->Peer() : nullptr;
    if (!peer || !peer->painted || peer->backing.isNull()) return false;
    t.image = &peer->backing;
    // Draws into the parent's backing image, shifted by the control's position. Example: at Left
    // 10, Top 5, a paint rectangle (10, 5, 30, 25) becomes (0, 0, 20, 20).
    t.originX = Left();
    t.originY = Top();
    t.bounds = TRect{0, 0, Width(), Height()};
    if (peer->inPaint) {
      clip->clear();
      for (TRect r : peer->paintClip) {
        OffsetRect(r, -Left(), -Top());
        clip->push_back(r);
      }
      t.paintClip = clip.get();
    }
    t.changed = [peer](const TRect& r) { peer->Show(QR(r)); };
    return true;
  });
}

TGraphicControl::~TGraphicControl() { SetCanvasResolver(canvas_.get(), nullptr); }

// A graphic control has no window; WM_PAINT from PaintControls runs Paint directly.
void TGraphicControl::WndProc(TMessage& m) {
  if (m.Msg == WM_PAINT) {
    Paint();
    return;
  }
  TControl::WndProc(m);
}

// ---------------------------------------------------------------- window calls

BOOL InvalidateRect(HWND hwnd, const TRect* rect, BOOL erase) {
  // A null rect means the whole client; a handle of no control returns FALSE.
  TWidgetPeer* peer = PeerOf(hwnd);
  if (!peer) return FALSE;
  peer->Invalidate(rect ? QRegion(QR(*rect)) : QRegion(peer->ClientQRect()), erase != FALSE);
  return TRUE;
}

BOOL ValidateRect(HWND hwnd, const TRect* rect) {
  TWidgetPeer* peer = PeerOf(hwnd);
  if (!peer) return FALSE;
  // The erase flag clears only once nothing is pending.
  if (rect) peer->invalid -= QRegion(QR(*rect));
  else peer->invalid = QRegion();
  if (peer->invalid.isEmpty()) peer->erase = false;
  return TRUE;
}

BOOL UpdateWindow(HWND hwnd) {
  TWidgetPeer* peer = PeerOf(hwnd);
  if (!peer) return FALSE;
  peer->PaintNow();
  return TRUE;
}

// Gives the bounding box of the pending region; TRUE only if something is pending.
BOOL GetUpdateRect(HWND hwnd, TRect* rect, BOOL) {
  TWidgetPeer* peer = PeerOf(hwnd);
  if (!peer) return FALSE;
  if (rect) *rect = FromQRect(peer->invalid.boundingRect());
  return peer->invalid.isEmpty() ? FALSE : TRUE;
}

BOOL GetClientRect(HWND hwnd, TRect* rect) {
  TWidgetPeer* peer = PeerOf(hwnd);
  if (!peer || !rect) return FALSE;
  *rect = TRect{0, 0, peer->ClientW(), peer->ClientH()};
  return TRUE;
}

BOOL ScrollWindow(HWND hwnd, int dx, int dy, const TRect* scroll, const TRect* clip) {
  TWidgetPeer* peer = PeerOf(hwnd);
  if (!peer) return FALSE;
  QRect client = peer->ClientQRect();
  // area is what moves and limit where its pixels may land; both stay inside the client.
  QRect area = scroll ? QR(*scroll) & client : client;
  QRect limit = clip ? QR(*clip) & client : client;
  // Nothing moves for an empty area or a zero shift.
  if (area.isEmpty() || (dx == 0 && dy == 0)) return TRUE;
  // A caret in the area is hidden while the pixels move and then moves with them.
  auto& caret = Gui().caret;
  const bool caretHere =
      caret.owner == hwnd && area.intersects(QRect(caret.pos.X, caret.pos.Y, caret.width, caret.height));
  if (caretHere) HideCaret(hwnd);
  if (peer->painted && !peer->backing.isNull()) {
    // The area is copied first, since source and destination overlap.
    QImage moved = peer->backing.copy(area);
    QPainter p(&peer->backing);
    p.setClipRect(area & limit);
    p.drawImage(area.topLeft() + QPoint(dx, dy), moved);
  }
  // What was invalid inside the area moves with the pixels.
  QRegion inside = peer->invalid & area;
  peer->invalid -= inside;
  peer->invalid += inside.translated(dx, dy) & area & limit;
  // Example: scrolling a 100x100 area down by 10 uncovers the top strip, y 0 to 9, which is
  // invalidated with erase.
  QRegion uncovered = (QRegion(area) - QRegion(area.translated(dx, dy))) & limit;
  // The whole area is shown again, since its pixels moved.
  peer->Show(area);
  peer->Invalidate(uncovered, true);
  // The caret moves only if it still belongs to this window.
  if (caretHere && caret.owner == hwnd) {
    caret.pos = TPoint{caret.pos.X + dx, caret.pos.Y + dy};
    ShowCaret(hwnd);
  }
  return TRUE;
}

namespace {
// Null for a window of no control or a bar code other than SB_HORZ and SB_VERT.
TWidgetPeer::Bar* BarOf(HWND hwnd, int bar, TWidgetPeer** peerOut) {
  TWidgetPeer* peer = PeerOf(hwnd);
  if (!peer || (bar != SB_HORZ && bar != SB_VERT)) return nullptr;
  if (peerOut) *peerOut = peer;
  return &peer->bars[bar];
}

// Forces max >= min, page <= range size and pos within min to max minus page plus 1. Example: min
// 0, max 50, page 100, pos 70 gives page 51, top position 0 and pos 0.
void Clamp(TWidgetPeer::Bar& b) {
  if (b.max < b.min) b.max = b.min;
  UINT size = static_cast<UINT>(b.max - b.min + 1);
  if (b.page > size) b.page = size;
  int hi = b.max - std::max(static_cast<int>(b.page) - 1, 0);
  b.pos = std::clamp(b.pos, b.min, std::max(b.min, hi));
}
}  // namespace

int SetScrollInfo(HWND hwnd, int bar, const SCROLLINFO* info, BOOL) {
  TWidgetPeer* peer = nullptr;
  TWidgetPeer::Bar* b = BarOf(hwnd, bar, &peer);
  if (!b || !info) return 0;
  if (info->fMask & SIF_RANGE) {
    b->min = info->nMin;
    b->max = info->nMax;
  }
  if (info->fMask & SIF_PAGE) b->page = info->nPage;
  if (info->fMask & SIF_POS) b->pos = info->nPos;
  Clamp(*b);
  const int pos = b->pos;
  bool resized = false;
  // A range or page change shows the bar when there is something to scroll and hides it otherwise,
  // unless SIF_DISABLENOSCROLL keeps a bar that cannot scroll (SyncBar then disables it).
  if (info->fMask & (SIF_RANGE | SIF_PAGE)) {
    bool scrolls = b->max - std::max(static_cast<int>(b->page) - 1, 0) > b->min;
    if (scrolls || !(info->fMask & SIF_DISABLENOSCROLL)) resized = peer->ShowBar(bar, scrolls);
  }
  peer->SyncBar(bar);
  // Showing or hiding a bar changes the client size, so WM_SIZE and alignment follow, and the
  // position is read again afterwards.
  if (resized) {
    // The handler may set the bars again or even recreate the window.
    TWinControl* c = peer->control;
    c->Perform(WM_SIZE, 0, MAKELPARAM(static_cast<WORD>(c->ClientWidth()), static_cast<WORD>(c->ClientHeight())));
    // Alignment runs only if the handler left the same control on this window.
    if (TWinControl::FindControl(hwnd) == c) ControlAccess::ClientResized(c);
    if (TWidgetPeer::Bar* now = BarOf(hwnd, bar, nullptr)) return now->pos;
  }
  // The position after clamping.
  return pos;
}

BOOL GetScrollInfo(HWND hwnd, int bar, SCROLLINFO* info) {
  TWidgetPeer::Bar* b = BarOf(hwnd, bar, nullptr);
  if (!b || !info) return FALSE;
  if (info->fMask & SIF_RANGE) {
    info->nMin = b->min;
    info->nMax = b->max;
  }
  if (info->fMask & SIF_PAGE) info->nPage = b->page;
  if (info->fMask & SIF_POS) info->nPos = b->pos;
  if (info->fMask & SIF_TRACKPOS) info->nTrackPos = b->track;
  return TRUE;
}

// Returns the old position; the new one is clamped by SetScrollInfo.
int SetScrollPos(HWND hwnd, int bar, int pos, BOOL redraw) {
  TWidgetPeer::Bar* b = BarOf(hwnd, bar, nullptr);
  if (!b) return 0;
  int old = b->pos;
  SCROLLINFO si;
  si.fMask = SIF_POS;
  si.nPos = pos;
  SetScrollInfo(hwnd, bar, &si, redraw);
  return old;
}

int GetScrollPos(HWND hwnd, int bar) {
  TWidgetPeer::Bar* b = BarOf(hwnd, bar, nullptr);
  return b ? b->pos : 0;
}

BOOL SetScrollRange(HWND hwnd, int bar, int minPos, int maxPos, BOOL redraw) {
  SCROLLINFO si;
  si.fMask = SIF_RANGE;
  si.nMin = minPos;
  si.nMax = maxPos;
  // An unknown window or bar fails before anything changes.
  if (!BarOf(hwnd, bar, nullptr)) return FALSE;
  SetScrollInfo(hwnd, bar, &si, redraw);
  return TRUE;
}

// Styles come from the peer, which tracks bar changes; other indices go to the window.
LONG GetWindowLong(HWND hwnd, int index) {
  TWidgetPeer* peer = PeerOf(hwnd);
  if (!peer) return 0;
  if (index == GWL_STYLE) return static_cast<LONG>(peer->style);
  if (index == GWL_EXSTYLE) return static_cast<LONG>(peer->exStyle);
  return static_cast<LONG>(GetWindowLongPtr(hwnd, index));
}

// Setting a style stores only the bits: the frame, bars and client size stay as they were.
LONG SetWindowLong(HWND hwnd, int index, LONG value) {
  TWidgetPeer* peer = PeerOf(hwnd);
  if (!peer) return 0;
  LONG old = 0;
  if (index == GWL_STYLE) {
    old = static_cast<LONG>(peer->style);
    peer->style = static_cast<DWORD>(value);
  } else if (index == GWL_EXSTYLE) {
    old = static_cast<LONG>(peer->exStyle);
    peer->exStyle = static_cast<DWORD>(value);
  } else {
    old = static_cast<LONG>(SetWindowLongPtr(hwnd, index, value));
  }
  return old;
}

// ---------------------------------------------------------------- caret

namespace {
// Repaints the caret rectangle on its owner's widget, so the caret appears or vanishes at the next
// paint.
void ShowCaretArea() {
  auto& c = Gui().caret;
  if (TWidgetPeer* peer = PeerOf(c.owner)) peer->Show(QRect(c.pos.X, c.pos.Y, c.width, c.height));
}

// Starts each blink in the on phase and restarts the timer, so a moved caret shows at once; the
// timer runs only for an owned, shown caret with a non-zero blink time, and no timer is made
// without an application.
void RestartBlink() {
  auto& c = Gui().caret;
  c.blinkOn = true;
  if (!QCoreApplication::instance()) return;
  if (!c.timer) {
    c.timer = new QTimer();
    // Each timeout flips the phase and repaints the caret area.
    QObject::connect(c.timer, &QTimer::timeout, [] {
      auto& caret = Gui().caret;
      caret.blinkOn = !caret.blinkOn;
      ShowCaretArea();
    });
  }
  if (c.owner && c.hideCount == 0 && c.blinkTime > 0) c.timer->start(static_cast<int>(c.blinkTime));
  else c.timer->stop();
}
}  // namespace

// One caret for all windows: a new one replaces the old, starting hidden at (0, 0); a size of 0 or
// less becomes 1.
BOOL CreateCaret(HWND hwnd, void*, int width, int height) {
  if (!PeerOf(hwnd)) return FALSE;
  auto& c = Gui().caret;
  if (c.owner) DestroyCaret();
  c.owner = hwnd;
  c.width = width > 0 ? width : 1;
  c.height = height > 0 ? height : 1;
  c.pos = TPoint{0, 0};
  c.hideCount = 1;
  RestartBlink();
  return TRUE;
}

BOOL DestroyCaret() {
  auto& c = Gui().caret;
  if (!c.owner) return FALSE;
  // The area is repainted before the owner is cleared, so the old caret is erased.
  ShowCaretArea();
  c.owner = 0;
  c.hideCount = 0;
  if (c.timer) c.timer->stop();
  return TRUE;
}

BOOL ShowCaret(HWND hwnd) {
  auto& c = Gui().caret;
  // Fails for another window's caret or one already shown; an hwnd of 0 matches any owner.
  if (!c.owner || (hwnd && hwnd != c.owner) || c.hideCount == 0) return FALSE;
  if (--c.hideCount == 0) {
    RestartBlink();
    ShowCaretArea();
  }
  return TRUE;
}

BOOL HideCaret(HWND hwnd) {
  auto& c = Gui().caret;
  if (!c.owner || (hwnd && hwnd != c.owner)) return FALSE;
  // Only the first hide repaints and stops the blink; nested hides just count.
  if (c.hideCount++ == 0) {
    ShowCaretArea();
    RestartBlink();
  }
  return TRUE;
}

BOOL SetCaretPos(int x, int y) {
  auto& c = Gui().caret;
  if (!c.owner) return FALSE;
  // Repaints both the old and the new position.
  ShowCaretArea();
  c.pos = TPoint{x, y};
  RestartBlink();
  ShowCaretArea();
  return TRUE;
}

BOOL GetCaretPos(TPoint* point) {
  auto& c = Gui().caret;
  if (!c.owner || !point) return FALSE;
  *point = c.pos;
  return TRUE;
}

UINT GetCaretBlinkTime() { return Gui().caret.blinkTime; }

// A time of 0 stops the timer with the caret left in its on phase.
BOOL SetCaretBlinkTime(UINT ms) {
  Gui().caret.blinkTime = ms;
  RestartBlink();
  return TRUE;
}

namespace platform::vcl {
// rect, hideCount and shown are filled only when a caret exists.
CaretState GetCaretState() {
  auto& c = Gui().caret;
  CaretState s;
  s.owner = c.owner;
  if (c.owner) {
    s.rect = TRect{c.pos.X, c.pos.Y, c.pos.X + c.width, c.pos.Y + c.height};
    s.hideCount = c.hideCount;
    s.shown = c.hideCount == 0;
  }
  return s;
}

std::vector<TRect> GetUpdateRegion(HWND hwnd) {
  TWidgetPeer* peer = PeerOf(hwnd);
  return peer ? FromQRegion(peer->invalid) : std::vector<TRect>{};
}
}  // namespace platform::vcl

// ---------------------------------------------------------------- focus, keys, cursor

HWND SetFocus(HWND hwnd) {
  GuiState& g = Gui();
  HWND old = g.focus;
  // Focus moves only to a window of our controls or to 0; for any other handle nothing changes and
  // 0 is returned.
  if (hwnd && !TWinControl::FindControl(hwnd)) return 0;
  if (old == hwnd) return old;
  FlushHeldRelease();  // a key released before the move is the old window's
  // The focus is recorded before the old window hears WM_KILLFOCUS, so its handler sees the new
  // owner.
  g.focus = hwnd;
  if (TWinControl* o = TWinControl::FindControl(old)) o->Perform(WM_KILLFOCUS, static_cast<WPARAM>(hwnd), 0);
  if (g.focus != hwnd) return old;  // the handler moved it elsewhere
  if (TWinControl* n = TWinControl::FindControl(hwnd)) {
    if (n->Peer() && n->Peer()->widget) {
      // settingFocus keeps the widget's focus-in handler from calling SetFocus again.
      g.settingFocus = true;
      n->Peer()->widget->setFocus(Qt::OtherFocusReason);
      g.settingFocus = false;
    }
    // The WPARAM of WM_SETFOCUS is the window that lost the focus.
    n->Perform(WM_SETFOCUS, static_cast<WPARAM>(old), 0);
  }
  return old;
}

HWND GetFocus() { return Gui().focus; }

BOOL GetCursorPos(TPoint* point) {
  if (!point) return FALSE;
  *point = Gui().cursor;
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  Gui().cursor = TPoint{x, y};
  // Without a widget application only the recorded position changes.
  if (WidgetsAvailable()) QCursor::setPos(x, y);
  return TRUE;
}

HWND SetCapture(HWND hwnd) {
  GuiState& g = Gui();
  HWND old = g.capture;
  // A window of no control is refused, and the current capture is returned unchanged.
  if (hwnd && !TWinControl::FindControl(hwnd)) return old;
  // Every accepted call clears captureByPress; Mouse sets it again after a press's own call.
  g.captureByPress = false;
  if (old == hwnd) return old;
  g.capture = hwnd;
  // The old holder hears WM_CAPTURECHANGED, with the new window in LPARAM, after the change is
  // made.
  if (TWinControl* o = TWinControl::FindControl(old)) o->Perform(WM_CAPTURECHANGED, 0, static_cast<LPARAM>(hwnd));
  return old;
}

BOOL ReleaseCapture() {
  SetCapture(0);
  return TRUE;
}

HWND GetCapture() { return Gui().capture; }

BOOL ScreenToClient(HWND hwnd, TPoint* point) {
  TWinControl* c = TWinControl::FindControl(hwnd);
  if (!c || !point) return FALSE;
  *point = c->ScreenToClient(*point);
  return TRUE;
}

BOOL ClientToScreen(HWND hwnd, TPoint* point) {
  TWinControl* c = TWinControl::FindControl(hwnd);
  if (!c || !point) return FALSE;
  *point = c->ClientToScreen(*point);
  return TRUE;
}

// ---------------------------------------------------------------- timers

uintptr_t SetTimer(HWND hwnd, uintptr_t id, UINT ms, void*) {
  // Needs a control window and a running application; otherwise returns 0.
  TWidgetPeer* peer = PeerOf(hwnd);
  if (!peer || !QCoreApplication::instance()) return 0;
  // An existing id reuses its timer, only restarting it with the new interval.
  auto& t = peer->timers[id];
  if (!t) {
    t = std::make_unique<QTimer>();
    // The callback looks the window up on each timeout, so a destroyed window gets nothing.
    QObject::connect(t.get(), &QTimer::timeout, [hwnd, id] {
      if (TWinControl* c = TWinControl::FindControl(hwnd)) {
        TMessage m{WM_TIMER, id, 0, 0};
        Deliver(c, [&] { c->WndProc(m); });
      }
    });
  }
  // An interval of 0 becomes 1 ms.
  t->start(static_cast<int>(std::max<UINT>(ms, 1)));
  // An id of 0 returns 1, though the timer is stored under 0.
  return id ? id : 1;
}

// FALSE for an unknown id; a killed timer is deleted.
BOOL KillTimer(HWND hwnd, uintptr_t id) {
  TWidgetPeer* peer = PeerOf(hwnd);
  if (!peer) return FALSE;
  auto it = peer->timers.find(id);
  if (it == peer->timers.end()) return FALSE;
  it->second->stop();
  peer->timers.erase(it);
  return TRUE;
}
