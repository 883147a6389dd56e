// Bevels, panels and timers.
#include "platform/vcl/ExtCtrls.h"

#include <QCoreApplication>
#include <QTimer>

#include "platform/vcl/FormReader.h"
#include "platform/vcl/GuiPrivate.h"

using namespace platform::vcl;
using namespace platform::vcl::detail;

namespace {
// A frame of two colours: top and left in the first, right and bottom in the second.
void Frame3D(TCanvas* c, TRect r, TColor topLeft, TColor bottomRight) {
  // The pen is reset to a solid one-pixel line first, so a width or style left by earlier drawing
  // does not change the frame.
  c->Pen()->SetStyle(psSolid);
  c->Pen()->SetWidth(1);
  FrameEdges(c, r, topLeft, bottomRight);
}
}  // namespace

// ---------------------------------------------------------------- bevel

TBevel::TBevel(TComponent* owner) : TGraphicControl(owner) { SetBounds(0, 0, 50, 50); }

// Each bevel setter repaints only when the value changes.
void TBevel::SetShape(TBevelShape s) {
  if (s == shape_) return;
  shape_ = s;
  Invalidate();
}

void TBevel::SetStyle(TBevelStyle s) {
  if (s == style_) return;
  style_ = s;
  Invalidate();
}

void TBevel::Paint() {
  TCanvas* c = Canvas();
  // Lowered puts the shadow colour on the first (top or left) line and the highlight on the
  // second; raised swaps them.
  TColor dark = clBtnShadow, light = clBtnHighlight;
  TColor first = style_ == bsLowered ? dark : light;
  TColor second = style_ == bsLowered ? light : dark;
  TRect r = ClientRect();
  // The lines run across the whole Width and Height of the control, not the client rectangle.
  auto hline = [&](int y, TColor color) {
    c->Pen()->SetColor(color);
    c->MoveTo(0, y);
    c->LineTo(Width(), y);
  };
  auto vline = [&](int x, TColor color) {
    c->Pen()->SetColor(color);
    c->MoveTo(x, 0);
    c->LineTo(x, Height());
  };
  switch (shape_) {
    case bsBox: Frame3D(c, r, first, second); break;
    // Two one-pixel frames offset by a pixel: the inner one, moved right and down, in the second
    // colour, then the outer one, shrunk at right and bottom, in the first colour over it.
    case bsFrame: {
      TRect inner = r;
      inner.Left += 1;
      inner.Top += 1;
      Frame3D(c, inner, second, second);
      TRect outer = r;
      outer.Right -= 1;
      outer.Bottom -= 1;
      Frame3D(c, outer, first, first);
      break;
    }
    // Each line shape is two pixels thick: rows 0 and 1 at the top, rows Height-2 and Height-1 at
    // the bottom, and the same for columns.
    case bsTopLine: hline(0, first); hline(1, second); break;
    case bsBottomLine: hline(Height() - 2, first); hline(Height() - 1, second); break;
    case bsLeftLine: vline(0, first); vline(1, second); break;
    case bsRightLine: vline(Width() - 2, first); vline(Width() - 1, second); break;
    // A spacer takes room but paints nothing.
    case bsSpacer: break;
  }
}

// ---------------------------------------------------------------- panel

TPanel::TPanel(TComponent* owner) : TCustomControl(owner) {
  // A panel can hold child controls and paints its whole area itself.
  SetControlStyle(ControlStyle() | csAcceptsControls | csOpaque);
  SetBounds(0, 0, 185, 41);
  SetColor(clBtnFace);
}

void TPanel::SetBevelOuter(TPanelBevel b) {
  bevelOuter_ = b;
  Invalidate();
}

void TPanel::SetBevelInner(TPanelBevel b) {
  bevelInner_ = b;
  Invalidate();
}

void TPanel::SetBevelWidth(int w) {
  // Clamped to at least 1, so 0 or -3 becomes 1.
  bevelWidth_ = std::max(1, w);
  Invalidate();
}

void TPanel::SetAlignment(TAlignment a) {
  alignment_ = a;
  Invalidate();
}

void TPanel::Paint() {
  TCanvas* c = Canvas();
  TRect r = ClientRect();
  c->Brush()->SetColor(Color());
  c->Brush()->SetStyle(bsSolid);
  c->FillRect(r);
  // Each bevel draws bevelWidth_ rings, shrinking r by a pixel per ring, and the caption goes into
  // what remains. With width 2, raised outer and lowered inner, that is 2 raised rings, 2 lowered
  // rings and a text rectangle inset by 4. bvSpace draws nothing but still shrinks r; bvNone does
  // neither.
  auto bevel = [&](TPanelBevel b) {
    if (b == bvNone) return;
    for (int i = 0; i < bevelWidth_; ++i) {
      if (b == bvLowered) Frame3D(c, r, clBtnShadow, clBtnHighlight);
      else if (b == bvRaised) Frame3D(c, r, clBtnHighlight, clBtnShadow);
      InflateRect(r, -1, -1);
    }
  };
  bevel(bevelOuter_);
  bevel(bevelInner_);
  // A clear brush keeps the text background from painting over the fill and bevels.
  c->Brush()->SetStyle(bsClear);
  c->SetFont(Font());
  UINT f = DT_SINGLELINE | DT_VCENTER |
           (alignment_ == taCenter ? DT_CENTER : alignment_ == taRightJustify ? DT_RIGHT : DT_LEFT);
  c->DrawText(Caption(), r, f);
}

// ---------------------------------------------------------------- timer

struct TTimer::Impl {
  // Created on the first start only, so a timer that never runs needs no Qt object.
  std::unique_ptr<QTimer> timer;
};

TTimer::TTimer(TComponent* owner) : TComponent(owner), impl_(std::make_unique<Impl>()) {}

TTimer::~TTimer() {
  if (impl_->timer) impl_->timer->stop();
}

void TTimer::SetEnabled(bool v) {
  if (v == enabled_) return;
  enabled_ = v;
  // Every setter re-evaluates through Update, which starts, restarts or stops the timer.
  Update();
}

void TTimer::SetInterval(UINT ms) {
  if (ms == interval_) return;
  interval_ = ms;
  Update();
}

void TTimer::SetOnTimer(TNotifyEvent handler) {
  onTimer_ = handler;
  // Always calls Update, so assigning a handler, even the same one, restarts the count.
  Update();
}

bool TTimer::Running() const { return impl_->timer && impl_->timer->isActive(); }

void TTimer::Update() {
  // The timer runs only when enabled, the interval is nonzero, a handler is set and a Qt
  // application exists; otherwise it is stopped, or never created.
  bool run = enabled_ && interval_ > 0 && static_cast<bool>(onTimer_) && QCoreApplication::instance();
  if (!run) {
    if (impl_->timer) impl_->timer->stop();
    return;
  }
  if (!impl_->timer) {
    impl_->timer = std::make_unique<QTimer>();
    // The timer is the connection's context, so the connection ends with it; the timer is owned by
    // this object and cannot outlive the captured this. Exceptions from the handler go to
    // HandleControlException instead of into the event loop.
    QObject::connect(impl_->timer.get(), &QTimer::timeout, impl_->timer.get(), [this] {
      try {
        Timer();
      } catch (...) {
        HandleControlException(this);
      }
    });
  }
  impl_->timer->start(static_cast<int>(interval_));  // restarts the count, as a new interval does
}

void TTimer::Timer() {
  // The handler is checked again here because Timer is virtual and may be called directly.
  if (enabled_ && onTimer_) onTimer_(this);
}

// ---------------------------------------------------------------- stored forms

namespace platform::vcl::detail {

void RegisterExtCtrlsClasses() {
  // Stored enum names are mapped to values and passed to the setters through a dynamic_cast of the
  // created object.
  RegisterComponentClass("TBevel", "TGraphicControl", [](TComponent* o) { return new TBevel(o); });
  RegisterEnum("TBevel", "Shape",
               {{"bsBox", bsBox}, {"bsFrame", bsFrame}, {"bsTopLine", bsTopLine}, {"bsBottomLine", bsBottomLine},
                {"bsLeftLine", bsLeftLine}, {"bsRightLine", bsRightLine}, {"bsSpacer", bsSpacer}},
               [](TObject* o, int s) { dynamic_cast<TBevel*>(o)->SetShape(static_cast<TBevelShape>(s)); });
  RegisterEnum("TBevel", "Style", {{"bsLowered", bsLowered}, {"bsRaised", bsRaised}},
               [](TObject* o, int s) { dynamic_cast<TBevel*>(o)->SetStyle(static_cast<TBevelStyle>(s)); });

  RegisterComponentClass("TPanel", "TCustomControl", [](TComponent* o) { return new TPanel(o); });
  const std::vector<std::pair<String, int>> bevels = {
      {"bvNone", bvNone}, {"bvLowered", bvLowered}, {"bvRaised", bvRaised}, {"bvSpace", bvSpace}};
  RegisterEnum("TPanel", "BevelOuter", bevels,
               [](TObject* o, int b) { dynamic_cast<TPanel*>(o)->SetBevelOuter(static_cast<TPanelBevel>(b)); });
  RegisterEnum("TPanel", "BevelInner", bevels,
               [](TObject* o, int b) { dynamic_cast<TPanel*>(o)->SetBevelInner(static_cast<TPanelBevel>(b)); });
  RegisterTyped<TPanel>("TPanel", "BevelWidth", [](TPanel* p, const TStoredValue& v, TFormReader&) { p->SetBevelWidth(v.AsInt()); });
  RegisterEnum("TPanel", "Alignment", {{"taLeftJustify", taLeftJustify}, {"taRightJustify", taRightJustify}, {"taCenter", taCenter}},
               [](TObject* o, int a) { dynamic_cast<TPanel*>(o)->SetAlignment(static_cast<TAlignment>(a)); });
  // BorderWidth is read from stored panels and dropped.
  RegisterIgnoredProperty("TPanel", "BorderWidth");

  RegisterComponentClass("TTimer", "TComponent", [](TComponent* o) { return new TTimer(o); });
  RegisterTyped<TTimer>("TTimer", "Enabled", [](TTimer* t, const TStoredValue& v, TFormReader&) { t->SetEnabled(v.AsBoolean()); });
  RegisterTyped<TTimer>("TTimer", "Interval", [](TTimer* t, const TStoredValue& v, TFormReader&) {
    // Stored intervals are read as integers and cast to UINT, so a negative value becomes a very
    // large interval.
    t->SetInterval(static_cast<UINT>(v.AsInteger()));
  });
  // The form reader resolves the stored handler name to a method of the form.
  RegisterTyped<TTimer>("TTimer", "OnTimer", [](TTimer* t, const TStoredValue& v, TFormReader& r) { t->SetOnTimer(r.Method<TNotifyEvent>(v)); });
}

}  // namespace platform::vcl::detail
