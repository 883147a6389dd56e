// The widget peer of a window: the painted widget that shows the backing image
// and turns toolkit events into messages, and the filter on toolkit controls.
#include "platform/vcl/WidgetPeer.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <utility>

#include "platform/vcl/Keyboard.h"

using namespace platform::vcl::detail;

namespace platform::vcl::detail {

// The shared GUI state is allocated once and never freed, so it outlives static destruction at
// exit.
GuiState& Gui() {
  static GuiState* state = new GuiState;
  return *state;
}

// Null when the handle is not a window of ours on this thread, or its control has no peer.
TWidgetPeer* PeerOf(HWND hwnd) {
  TWinControl* c = TWinControl::FindControl(hwnd);
  return c ? c->Peer() : nullptr;
}

}  // namespace platform::vcl::detail

namespace {

// Pointer buttons plus Shift and Ctrl as MK_ flags for a mouse message's WParam; Alt has no flag
// here.
WPARAM MouseKeys(Qt::KeyboardModifiers m, Qt::MouseButtons b) {
  WPARAM k = 0;
  if (b & Qt::LeftButton) k |= MK_LBUTTON;
  if (b & Qt::RightButton) k |= MK_RBUTTON;
  if (b & Qt::MiddleButton) k |= MK_MBUTTON;
  if (m & Qt::ShiftModifier) k |= MK_SHIFT;
  if (m & Qt::ControlModifier) k |= MK_CONTROL;
  return k;
}

// Each coordinate is cut to 16 bits with its sign kept. A point left of the window, x = -5,
// travels as 0xFFFB and reads back as -5.
LPARAM Coords(int x, int y) {
  return MAKELPARAM(static_cast<WORD>(static_cast<int16_t>(x)), static_cast<WORD>(static_cast<int16_t>(y)));
}

}  // namespace

// The widget of a painted control: shows the backing image, draws the border
// and the caret, holds the scroll bars and turns events into messages.
class PeerWidget : public QWidget {
 public:
  // paintEvent covers the whole widget from the border and the backing image, so no system
  // background is needed. Mouse tracking delivers moves even when no button is held.
  PeerWidget(TWidgetPeer* peer, QWidget* parent) : QWidget(parent), peer_(peer) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
  }
  // Cuts the link to a peer being destroyed; from then on every handler falls back to plain widget
  // behaviour.
  void Detach() { peer_ = nullptr; }
  // How many of this widget's handlers are running now. While it is above zero the widget must not
  // be deleted; the last handler to return deletes a detached widget.
  int depth = 0;

 protected:
  bool event(QEvent* e) override {
    if (!peer_) return QWidget::event(e);
    // Counting lets a peer destroyed inside a message handler leave the widget alive until this
    // call returns.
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
    bool result = handled ? true : QWidget::event(e);
    --depth;
    // A widget detached during the event deletes itself later, once none of its handlers is on the
    // stack.
    if (depth == 0 && !peer_) deleteLater();
    return result;
  }

  void paintEvent(QPaintEvent* e) override {
    if (!peer_) return;
    TWidgetPeer* peer = peer_;
    // Any pending invalid area is first painted into the backing image by the control's own paint
    // code. That code may destroy the peer, hence the check after it.
    if (!peer->invalid.isEmpty()) {
      Deliver(peer->control, [&] { peer->PaintNow(); });
      if (!peer_) return;
    }
    QPainter p(this);
    QRect outer = rect();
    // A border of 1 draws one grey line; 2 (client edge) adds a darker inner line.
    if (peer->border > 0) {
      p.setPen(QColor(0x80, 0x80, 0x80));
      p.drawRect(outer.adjusted(0, 0, -1, -1));
      if (peer->border > 1) {
        p.setPen(QColor(0x40, 0x40, 0x40));
        p.drawRect(outer.adjusted(1, 1, -2, -2));
      }
    }
    // The corner square where both bars meet belongs to neither bar, so it is filled here.
    if (peer->HasBar(SB_VERT) && peer->HasBar(SB_HORZ))
      p.fillRect(QRect(width() - peer->border - kScrollBarSize, height() - peer->border - kScrollBarSize,
                       kScrollBarSize, kScrollBarSize),
                 QColor(0xF0, 0xF0, 0xF0));
    // The client area sits inside the border, so it and the caret are shifted by Offset.
    QRect client = peer->ClientQRect().translated(peer->Offset());
    p.setClipRegion(e->region() & client);
    p.drawImage(client.topLeft(), peer->backing);
    const auto& caret = Gui().caret;
    // The caret is drawn by inverting the backing pixels under it. This happens only while this
    // window owns it, it is not hidden, its blink is on and it has a size.
    if (caret.owner == peer->hwnd && caret.hideCount == 0 && caret.blinkOn && caret.width > 0 &&
        caret.height > 0) {
      QRect cr(caret.pos.X, caret.pos.Y, caret.width, caret.height);
      cr &= peer->ClientQRect();
      if (!cr.isEmpty()) {
        QImage part = peer->backing.copy(cr);
        part.invertPixels();
        p.drawImage(cr.topLeft() + peer->Offset(), part);
      }
    }
  }

  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    // Only top-level windows report moves and sizes made by the desktop. settingGeometry skips the
    // echo of Place's own setGeometry.
    if (!peer_ || peer_->settingGeometry || !isWindow()) return;
    TControl* c = peer_->control;
    Deliver(c, [&] { c->SetBounds(c->Left(), c->Top(), width(), height()); });
  }

  void moveEvent(QMoveEvent* e) override {
    QWidget::moveEvent(e);
    if (!peer_ || peer_->settingGeometry || !isWindow()) return;
    TControl* c = peer_->control;
    QPoint p = pos();
    Deliver(c, [&] { c->SetBounds(p.x(), p.y(), c->Width(), c->Height()); });
  }

  // Without a peer or a close hook, the toolkit's default applies; otherwise the hook decides
  // whether the window may close.
  void closeEvent(QCloseEvent* e) override {
    if (!peer_ || !Gui().hooks.closeRequested) return QWidget::closeEvent(e);
    TWinControl* c = peer_->control;
    bool let = false;
    Deliver(c, [&] { let = Gui().hooks.closeRequested(c); });
    if (let) e->accept();
    else e->ignore();
  }

  void focusInEvent(QFocusEvent* e) override {
    QWidget::focusInEvent(e);
    // Toolkit focus becomes a SetFocus on our window. This is skipped when SetFocus itself caused
    // the focus or the window already has it, which would otherwise loop.
    if (!peer_ || Gui().settingFocus || Gui().focus == peer_->hwnd) return;
    HWND h = peer_->hwnd;
    Deliver(peer_->control, [&] { ::SetFocus(h); });
  }

  void mousePressEvent(QMouseEvent* e) override { Mouse(e, 0); }
  void mouseReleaseEvent(QMouseEvent* e) override { Mouse(e, 1); }
  void mouseDoubleClickEvent(QMouseEvent* e) override { Mouse(e, 2); }
  void mouseMoveEvent(QMouseEvent* e) override { Mouse(e, 3); }

 private:
  void Key(QKeyEvent* e) {
    QPointer<PeerWidget> self(this);
    // The callback may run after this widget is gone (held-back key-ups), hence the guarded
    // pointer.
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
      if (!s.down) {
        m.Msg = s.alt ? WM_SYSKEYUP : WM_KEYUP;
        ControlAccess::Key(c, m);
        return;
      }
      m.Msg = s.alt ? WM_SYSKEYDOWN : WM_KEYDOWN;
      if (s.vk) ControlAccess::Key(c, m);
      if (m.Result == -1) return;  // consumed before the key-down
      for (char16_t ch : s.chars) {
        // A character handler may destroy the control; any remaining characters are then dropped.
        if (!self || !peer_) return;
        TMessage cm{s.alt ? WM_SYSCHAR : WM_CHAR, ch, s.data, 0};
        c->WndProc(cm);
      }
    });
    --depth;
    // Deletion is deferred as in event(), and happens only if this widget still exists.
    if (self && depth == 0 && !peer_) deleteLater();
  }

  // Our window lost the keyboard and the mouse to another one.
  void Deactivated() {
    // Keys still held would otherwise never see their key-up.
    ForgetHeldKeys();
    // The capture is released only when the capturing window lies within this top-level window.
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
    // Modifier and button state are recorded before any delivery, so handlers that query them see
    // this event's state.
    NoteModifiers(static_cast<int>(e->modifiers()));
    NoteMouseButtons(static_cast<int>(e->buttons()));
    QPoint global = e->globalPosition().toPoint();
    Gui().cursor = TPoint{global.x(), global.y()};
    // A press with no other button held ends a capture that an earlier press
    // took and whose release never reached us.
    if ((kind == 0 || kind == 2) && Gui().captureByPress && e->buttons() == e->button())
      Deliver(peer_->control, [] { ReleaseCapture(); });
    // The ReleaseCapture handlers may have destroyed the peer; the widget then deletes itself once
    // its handlers are done.
    if (!peer_) {
      --depth;
      if (depth == 0) deleteLater();
      return;
    }
    TWidgetPeer* to = peer_;
    // The widget position minus the border gives client coordinates.
    QPoint pt = e->position().toPoint() - peer_->Offset();
    // When another of our windows holds the capture, the event goes there, with the screen
    // position converted to that window's client coordinates.
    if (Gui().capture && Gui().capture != peer_->hwnd)
      if (TWidgetPeer* cp = PeerOf(Gui().capture)) {
        to = cp;
        TPoint p = cp->control->ScreenToClient(Gui().cursor);
        pt = QPoint(p.X, p.Y);
      }
    TWinControl* c = to->control;
    const HWND toHwnd = to->hwnd;
    TControl* target = to->mouseTarget;
    // With no target kept from an earlier press, a non-windowed child under the pointer gets the
    // event. For a windowed child, or none, the control itself takes it.
    if (!target && to == peer_) {
      TControl* child = c->ControlAtPos(TPoint{pt.x(), pt.y()});
      target = (child && !dynamic_cast<TWinControl*>(child)) ? child : c;
    }
    if (!target) target = c;
    UINT msg = WM_MOUSEMOVE;
    Qt::MouseButton b = e->button();
    // A release is base+1; a double-click is base+2 only for targets with csDoubleClicks. For
    // example, a left double-click on a control without that style arrives as a second
    // WM_LBUTTONDOWN.
    if (kind != 3) {
      int base = b == Qt::LeftButton ? WM_LBUTTONDOWN : b == Qt::RightButton ? WM_RBUTTONDOWN : WM_MBUTTONDOWN;
      if (kind == 0) msg = base;
      else if (kind == 1) msg = base + 1;
      else msg = (target->ControlStyle() & csDoubleClicks) ? base + 2 : base;
    }
    // e->buttons() already excludes the released button, so NoButton means the last held button
    // came up.
    const bool lastUp = kind == 1 && e->buttons() == Qt::NoButton;
    bool toldOthers = false;  // WM_CAPTURECHANGED ran: the target may be gone
    if (kind == 0 || kind == 2) {
      // The press target keeps receiving moves and the release even after the pointer leaves it.
      to->mouseTarget = target;
      if ((target->ControlStyle() & csCaptureMouse) && Gui().capture != toHwnd) {
        toldOthers = Gui().capture != 0;
        Deliver(c, [&] { ::SetCapture(toHwnd); });
        // Remembered so a later press can end this capture if its release is lost.
        Gui().captureByPress = Gui().capture == toHwnd;
      }
    } else if (lastUp && Gui().capture == toHwnd) {
      toldOthers = true;
      Deliver(c, [&] { ReleaseCapture(); });
    }
    QPointer<PeerWidget> self(this);
    // After capture-change handlers ran, the message is sent only if the peer still exists and the
    // target is either the control itself or still the press target.
    if (!toldOthers || (PeerOf(toHwnd) == to && (target == c || to->mouseTarget == target))) {
      // Graphic children get coordinates relative to their own top-left corner.
      int x = pt.x() - (target == c ? 0 : target->Left());
      int y = pt.y() - (target == c ? 0 : target->Top());
      Deliver(target, [&] { target->Perform(msg, MouseKeys(e->modifiers(), e->buttons()), Coords(x, y)); });
      if (lastUp)
        if (TWidgetPeer* now = PeerOf(toHwnd)) now->mouseTarget = nullptr;
    }
    --depth;
    if (self && depth == 0 && !peer_) deleteLater();
  }

  TWidgetPeer* peer_;
};

// Keeps the focus bookkeeping right for toolkit controls.
class NativeFilter : public QObject {
 public:
  NativeFilter(TWidgetPeer* peer, QObject* parent) : QObject(parent), peer_(peer) {}
  void Detach() { peer_ = nullptr; }

 protected:
  // Returning false lets each event reach the toolkit control. The exception is a Return, Enter or
  // Escape press that the control's CN_KEYDOWN handling took.
  bool eventFilter(QObject* o, QEvent* e) override {
    if (!peer_) return false;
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
      // Return and Escape are offered to the control as CN_KEYDOWN first, so the form can take
      // them as dialog keys before the toolkit control sees them.
      if (ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter || ke->key() == Qt::Key_Escape) {
        WORD vk = ke->key() == Qt::Key_Escape ? VK_ESCAPE : VK_RETURN;
        TWinControl* c = peer_->control;
        TMessage m{CN_KEYDOWN, vk, 1, 0};
        bool consumed = false;
        Deliver(c, [&] {
          c->WndProc(m);
          consumed = m.Result != 0;
        });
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
int gNativeHandlers = 0;  // toolkit control signal handlers running now
}  // namespace

namespace platform::vcl::detail {
// Runs a toolkit control's signal handler with the counter raised, so a peer destroyed inside it
// defers deleting its widget. Exceptions go to the control exception handler, and the counter
// still drops.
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
  // Timers are stopped before they are freed, so none fires into a dying peer.
  for (auto& t : timers) t.second->stop();
  timers.clear();
  if (!widget) return;
  if (surface) {
    // A painted widget with a handler running is unparented and left to delete itself when its
    // depth returns to zero.
    surface->Detach();
    surface->hide();
    if (surface->depth > 0) {
      surface->setParent(nullptr);
      return;  // deletes itself once its event handler has returned
    }
    delete widget;
    return;
  }
  // Detached filters ignore any events sent during teardown.
  for (QObject* o : widget->children())
    if (auto* f = dynamic_cast<NativeFilter*>(o)) f->Detach();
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

// A painted window gets a PeerWidget under its parent's widget, or becomes a top-level window when
// there is no parent widget. Without a widget application only the flag is set and the peer stays
// headless.
void TWidgetPeer::MakePainted() {
  painted = true;
  if (WidgetsAvailable()) {
    QWidget* parentWidget = nullptr;
    if (TWinControl* p = control->Parent()) parentWidget = WidgetOf(p);
    surface = new PeerWidget(this, parentWidget);
    widget = surface;
    if (!parentWidget) widget->setWindowFlag(Qt::Window);
    MakeBars();
  }
}

void TWidgetPeer::MakeNative(QWidget* w) {
  painted = false;
  widget = w;
  // The filter is a child of the widget, so it is deleted along with it.
  w->installEventFilter(new NativeFilter(this, w));
}

// The backing image follows the client size, at least 1 by 1. Old content stays in the top-left
// corner and new area is filled with the control's colour. For example, growing 100x50 to 120x60
// keeps the 100x50 corner, then the whole client area is invalidated with erase.
void TWidgetPeer::ResizeBacking() {
  if (!painted) return;
  int w = ClientW(), h = ClientH();
  if (backing.width() == w && backing.height() == h && !backing.isNull()) return;
  QImage img(std::max(w, 1), std::max(h, 1), QImage::Format_RGB32);
  img.fill(static_cast<QRgb>(ColorToQRgb(control->Color())));
  if (!backing.isNull()) {
    QPainter p(&img);
    p.drawImage(0, 0, backing);
  }
  backing = img;
  // An invalid region of the old size is dropped; the full invalidate below covers it.
  invalid = QRegion();
  Invalidate(ClientQRect(), true);
}

// Negative sizes become zero. Child widgets are placed inside the parent's border: a child at (10,
// 10) in a parent with border 2 sits at (12, 12) in the parent widget.
void TWidgetPeer::Place(int left, int top, int w, int h) {
  width = std::max(0, w);
  height = std::max(0, h);
  if (widget) {
    // Keeps resizeEvent and moveEvent from reporting this change back as a new SetBounds.
    settingGeometry = true;
    if (widget->isWindow()) widget->setGeometry(left, top, width, height);
    else {
      QPoint off(0, 0);
      if (TWinControl* p = control->Parent())
        if (p->Peer()) off = p->Peer()->Offset();
      widget->setGeometry(left + off.x(), top + off.y(), width, height);
    }
    settingGeometry = false;
  }
  LayoutBars();
  ResizeBacking();
}

namespace platform::vcl::detail {

// Widgets exist only under a QApplication; a QCoreApplication, or none, means headless.
bool WidgetsAvailable() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

QWidget* WidgetOf(TWinControl* control) {
  // The peer's widget already serves while the window is being created, so
  // settings made before the window existed reach the screen.
  if (!control || !control->Peer()) return nullptr;
  return control->Peer()->widget;
}

QImage* BackingImage(TWinControl* control) {
  // Only painted peers have a backing image for canvases to draw on.
  if (!control || !control->Peer() || !control->Peer()->painted) return nullptr;
  return &control->Peer()->backing;
}

// Expects the control's peer to exist already, as it does while its window is being created.
void UseNativeWidget(TWinControl* control, QWidget* widget) { control->Peer()->MakeNative(widget); }

void SetTopLevelHooks(TopLevelHooks hooks) { Gui().hooks = std::move(hooks); }

}  // namespace platform::vcl::detail
