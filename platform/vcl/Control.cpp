// The base control: bounds, alignment, visibility, colour, font and text, its
// WndProc and the mouse messages that become clicks and mouse events.
#include "platform/vcl/Control.h"

#include <QWidget>
#include <algorithm>
#include <memory>

#include "platform/vcl/WidgetPeer.h"

using namespace platform::vcl::detail;

// Hooking the font's OnChange sends every font change, including ones made through Font(), through
// FontChange.
TControl::TControl(TComponent* owner) : TComponent(owner), color_(clWindow), font_(std::make_unique<TFont>()) {
  font_->OnChange = TNotifyEvent(this, &TControl::FontChange);
}

// Set first so that Destroying() is already true while the parent's RemoveControl runs.
TControl::~TControl() {
  destroying_ = true;
  if (parent_) parent_->RemoveControl(this);
}

// A font change that does not come from copying the parent's font ends ParentFont inheritance;
// CM_FONTCHANGED then invalidates.
void TControl::FontChange(TObject*) {
  if (!settingParentFont_) parentFont_ = false;
  Perform(CM_FONTCHANGED, 0, 0);
}

void TControl::SetParent(TWinControl* parent) {
  if (parent == parent_) return;
  if (parent == this) throw Exception("A control cannot have itself as its parent");
  // SetParent stores nothing itself; the old parent lets go before the new one takes the control.
  if (parent_) parent_->RemoveControl(this);
  if (parent) parent->InsertControl(this);
}

void TControl::SetBounds(int left, int top, int width, int height) {
  if (left == left_ && top == top_ && width == width_ && height == height_) return;
  TRect old = BoundsRect();
  left_ = left;
  top_ = top;
  // Negative sizes clamp to 0, so SetWidth(-5) stores 0.
  width_ = std::max(0, width);
  height_ = std::max(0, height);
  BoundsChanged(old);
}

// Both the old and the new rectangles are invalidated on the parent's window, so the uncovered
// area is repainted too. An aligned control also makes the parent realign.
void TControl::BoundsChanged(const TRect& old) {
  if (parent_ && parent_->HandleAllocated() && visible_) {
    InvalidateRect(parent_->handle_, &old, TRUE);
    TRect now = BoundsRect();
    InvalidateRect(parent_->handle_, &now, TRUE);
  }
  if (parent_ && align_ != alNone) parent_->AlignControls();
}

// Walks up until it reaches a windowed control with a widget, which Qt maps to global coordinates.
// Example: a non-windowed control at (10,5) in a parent with border 2 turns p=(3,4) into (15,11)
// before the parent maps it.
TPoint TControl::ClientToScreen(TPoint p) const {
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

// Subtracts the screen position of client point (0,0).
TPoint TControl::ScreenToClient(TPoint p) const {
  TPoint origin = ClientToScreen(TPoint{0, 0});
  return TPoint{p.X - origin.X, p.Y - origin.Y};
}

void TControl::SetAlign(TAlign a) {
  if (a == align_) return;
  align_ = a;
  if (parent_) parent_->AlignControls();
}

void TControl::SetVisible(bool v) {
  if (v == visible_) return;
  visible_ = v;
  Perform(CM_VISIBLECHANGED, v, 0);
  // Only a control that is not a TWinControl has its rectangle invalidated on the parent here.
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

bool TControl::Showing() const {
  for (const TControl* c = this; c; c = c->parent_)
    if (!c->visible_) return false;
  return true;
}

void TControl::SetColor(TColor c) {
  if (c == color_) return;
  color_ = c;
  // An explicit colour ends ParentColor inheritance.
  parentColor_ = false;
  Perform(CM_COLORCHANGED, 0, 0);
}

void TControl::SetParentColor(bool v) {
  if (v == parentColor_) return;
  parentColor_ = v;
  // Turning inheritance on copies the parent's colour only when there is a parent; turning it off
  // keeps the current colour.
  if (v && parent_) Perform(CM_PARENTCOLORCHANGED, 0, 0);
}

void TControl::SetParentFont(bool v) {
  if (v == parentFont_) return;
  parentFont_ = v;
  if (v && parent_) Perform(CM_PARENTFONTCHANGED, 0, 0);
}

void TControl::SetText(const String& s) {
  if (s == text_) return;
  text_ = s;
  Perform(CM_TEXTCHANGED, 0, 0);
}

// Delivered synchronously; Result starts at 0 unless WndProc sets it.
LRESULT TControl::Perform(UINT msg, WPARAM wParam, LPARAM lParam) {
  TMessage m{msg, wParam, lParam, 0};
  WndProc(m);
  return m.Result;
}

void TControl::HandleMouse(TMessage& m) {
  // Coordinates are the signed 16-bit halves of LParam, so points left of or above the control
  // come out negative. For example, a low word of 0xFFFE gives x = -2.
  int x = static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(m.LParam)));
  int y = static_cast<int16_t>(HIWORD(static_cast<uintptr_t>(m.LParam)));
  TShiftState shift = KeysToShiftState(m.WParam);
  switch (m.Msg) {
    case WM_LBUTTONDOWN:
      if (controlStyle_ & csClickEvents) clicked_ = true;
      MouseDown(mbLeft, shift, x, y);
      break;
    case WM_LBUTTONDBLCLK:
      if (controlStyle_ & csDoubleClicks) DblClick();
      MouseDown(mbLeft, shift | ssDouble, x, y);
      break;
    case WM_LBUTTONUP:
      // Click fires only if the left button went down on this control and is released inside the
      // client rect; a release outside cancels it.
      if (clicked_) {
        clicked_ = false;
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
      // The flag keeps the FontChange raised by Assign from clearing parentFont_.
      if (parentFont_ && parent_) {
        settingParentFont_ = true;
        font_->Assign(parent_->Font());
        settingParentFont_ = false;
      }
      return;
    case CM_PARENTCOLORCHANGED:
      // Written to color_ directly, because SetColor would clear parentColor_.
      if (parentColor_ && parent_ && color_ != parent_->Color()) {
        color_ = parent_->Color();
        Perform(CM_COLORCHANGED, 0, 0);
      }
      return;
    default:
      DefaultHandler(m);
  }
}

void TControl::DefaultHandler(TMessage& m) { m.Result = 0; }

void TControl::Invalidate() {
  if (parent_ && parent_->HandleAllocated()) {
    TRect r = BoundsRect();
    // The background is erased only when the control is not csOpaque.
    InvalidateRect(parent_->handle_, &r, !(controlStyle_ & csOpaque));
  }
}

void TControl::Update() {
  if (parent_) parent_->Update();
}

void TControl::Repaint() {
  Invalidate();
  Update();
}

void TControl::BringToFront() {
  if (!parent_) return;
  auto& list = parent_->controls_;
  // Moving the control to the end of the parent's list pairs with raise() for windowed controls.
  list.erase(std::find(list.begin(), list.end(), this));
  list.push_back(this);
  if (auto* w = dynamic_cast<TWinControl*>(this); w && w->peer_ && w->peer_->widget) w->peer_->widget->raise();
  Invalidate();
}

void TControl::SendToBack() {
  if (!parent_) return;
  auto& list = parent_->controls_;
  list.erase(std::find(list.begin(), list.end(), this));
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

// Applies the parent's font and colour once loading ends, because the flags may have been read
// before the parent was set.
void TControl::Loaded() {
  TComponent::Loaded();
  if (parent_) {
    if (parentFont_) Perform(CM_PARENTFONTCHANGED, 0, 0);
    if (parentColor_) Perform(CM_PARENTCOLORCHANGED, 0, 0);
  }
}
