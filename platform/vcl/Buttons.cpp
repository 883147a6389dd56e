// Speed buttons and buttons with a glyph.
#include "platform/vcl/Buttons.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QPushButton>

#include "platform/vcl/FormReader.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/GuiPrivate.h"
#include "platform/vcl/StoredBitmap.h"

using namespace platform::vcl;
using namespace platform::vcl::detail;

// ---------------------------------------------------------------- speed button

TSpeedButton::TSpeedButton(TComponent* owner) : TGraphicControl(owner), glyph_(std::make_unique<TBitmap>()) {
  // It clicks itself on release, after toggling.
  SetControlStyle((ControlStyle() & ~csClickEvents) | csCaptureMouse | csDoubleClicks);
  // Default size 23 by 22 on the button-face colour; SetParentColor(false) keeps that colour as
  // the button's own instead of the parent's.
  SetBounds(0, 0, 23, 22);
  SetColor(clBtnFace);
  SetParentColor(false);
}

TSpeedButton::~TSpeedButton() = default;

void TSpeedButton::SetDown(bool v) {
  // Outside a group a stored Down is dropped. No sibling is told and the AllowAllUp check is
  // skipped, so the flag is stored as given.
  if (ComponentState() & csLoading) {  // the group is complete only once loaded
    down_ = v && groupIndex_ != 0;
    return;
  }
  // A button in no group can never latch down: true becomes false, and since down_ is then already
  // false nothing changes.
  if (groupIndex_ == 0) v = false;
  if (v == down_) return;
  // A down button is only put up directly when AllowAllUp; otherwise it goes up when another
  // button of its group goes down (see WndProc).
  if (down_ && !allowAllUp_) return;
  down_ = v;
  // Only going down needs the siblings told, since going up cannot leave two buttons down.
  if (v) UpdateExclusive();
  Invalidate();
}

void TSpeedButton::SetGroupIndex(int g) {
  if (g == groupIndex_) return;
  groupIndex_ = g;
  // Changing group or AllowAllUp is announced at once: if this button is down, a down sibling in
  // the new group goes up, and every receiver takes this AllowAllUp.
  if (!(ComponentState() & csLoading)) UpdateExclusive();
}

void TSpeedButton::SetAllowAllUp(bool v) {
  if (v == allowAllUp_) return;
  allowAllUp_ = v;
  if (!(ComponentState() & csLoading)) UpdateExclusive();
}

void TSpeedButton::SetFlat(bool v) {
  flat_ = v;
  Invalidate();
}

void TSpeedButton::SetGlyph(TBitmap* b) {
  glyph_->Assign(b);
  Invalidate();
}

void TSpeedButton::UpdateExclusive() {
  // The group is the parent's children with the same GroupIndex, so a button without group or
  // parent has no one to tell.
  if (groupIndex_ == 0 || !Parent()) return;
  // The group index travels in WParam and the sender in LParam; every sibling control receives it
  // straight through WndProc, whatever its class.
  TMessage m{CM_BUTTONPRESSED, static_cast<WPARAM>(groupIndex_), reinterpret_cast<LPARAM>(this), 0};
  TWinControl* p = Parent();
  for (int i = 0; i < p->ControlCount(); ++i)
    if (p->Controls(i) != this) p->Controls(i)->WndProc(m);
}

void TSpeedButton::WndProc(TMessage& m) {
  // A message for this group is consumed here and never reaches the base class; one for another
  // group falls through to normal handling.
  if (m.Msg == CM_BUTTONPRESSED && static_cast<int>(m.WParam) == groupIndex_ && groupIndex_ != 0) {
    auto* sender = reinterpret_cast<TSpeedButton*>(m.LParam);
    if (sender && sender != this) {
      // A sibling that went down puts this one up. Copying the sender's AllowAllUp makes the whole
      // group share one setting.
      if (sender->down_ && down_) {
        down_ = false;
        Invalidate();
      }
      allowAllUp_ = sender->allowAllUp_;
    }
    return;
  }
  TGraphicControl::WndProc(m);
  if (m.Msg == CM_TEXTCHANGED || m.Msg == CM_ENABLEDCHANGED) Invalidate();
}

void TSpeedButton::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  TGraphicControl::MouseDown(button, shift, x, y);
  // The base class still sees every press, but only a left press on an enabled button starts
  // tracking.
  if (button != mbLeft || !Enabled()) return;
  dragging_ = true;
  pressed_ = true;
  Repaint();
}

void TSpeedButton::MouseMove(TShiftState shift, int x, int y) {
  TGraphicControl::MouseMove(shift, x, y);
  if (!dragging_) return;
  // While tracking, pressed_ follows whether the pointer is over the button: dragging off shows it
  // raised, coming back shows it sunk. It repaints only on a change.
  bool inside = PtInRect(ClientRect(), TPoint{x, y});
  if (inside != pressed_) {
    pressed_ = inside;
    Repaint();
  }
}

void TSpeedButton::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  TGraphicControl::MouseUp(button, shift, x, y);
  if (!dragging_ || button != mbLeft) return;
  dragging_ = false;
  pressed_ = false;
  bool inside = PtInRect(ClientRect(), TPoint{x, y});
  // Toggling comes before Click, so OnClick sees the new Down. Example: with AllowAllUp false a
  // latched button gets SetDown(false), which is refused, so it stays down but still clicks.
  if (inside && groupIndex_ != 0) SetDown(!down_);
  Repaint();
  // A release outside the button clicks nothing, in a group or not.
  if (inside) Click();
}

void TSpeedButton::Paint() {
  TCanvas* c = Canvas();
  TRect r = ClientRect();
  // Either state draws the sunken edge and shifts the glyph and text one pixel right and down.
  bool sunk = down_ || pressed_;
  c->Brush()->SetStyle(bsSolid);
  c->Brush()->SetColor(Color());
  c->FillRect(r);
  if (sunk) {
    SunkenEdge(c, r);
    // Held down and let go: the dithered face tells a latched toggle from one being pressed.
    if (down_ && !pressed_) {
      TRect face = r;
      InflateRect(face, -2, -2);
      FillChecker(c, face, clBtnHighlight, Color());
    }
  } else if (!flat_) {
    FrameEdges(c, r, clBtnHighlight, clBtnShadow);
  }
  TRect text = r;
  if (sunk) OffsetRect(text, 1, 1);
  c->Brush()->SetStyle(bsClear);  // the glyph's transparent pixels and the text show the face
  if (!glyph_->Empty()) {
    // The glyph is a strip of NumGlyphs equal images side by side, and only the first is drawn;
    // max(1, …) keeps a NumGlyphs of zero or less from dividing by zero. Example: a 64-wide strip
    // with NumGlyphs 4 gives a 16-wide glyph.
    int gw = glyph_->Width() / std::max(1, NumGlyphs), gh = glyph_->Height();
    // Centred in the button. Example: a 16 by 16 glyph in a 23 by 22 button lands at 3,3, or at
    // 4,4 when sunk.
    int gx = text.Left + (r.Width() - gw) / 2, gy = text.Top + (r.Height() - gh) / 2;
    // With a caption the glyph moves to 4 pixels from the left edge, and the text then starts 4
    // pixels after the glyph.
    if (!Caption().empty()) gx = text.Left + 4;
    // The colour of the glyph's bottom-left pixel is passed to BrushCopy as the colour to leave
    // out, the same rule TBitBtn uses for its icon.
    c->BrushCopy(TRect{gx, gy, gx + gw, gy + gh}, glyph_.get(), TRect{0, 0, gw, gh}, glyph_->Pixel(0, gh - 1));
    if (!Caption().empty()) text.Left = gx + gw + 4;
  }
  c->SetFont(Font());
  if (!Enabled()) c->Font()->SetColor(clGrayText);
  // Centred when there is only text or only a glyph, left-aligned after the glyph when both are
  // present.
  c->DrawText(Caption(), text, DT_SINGLELINE | DT_VCENTER | (glyph_->Empty() || Caption().empty() ? DT_CENTER : DT_LEFT));
}

// ---------------------------------------------------------------- bit button

TBitBtn::TBitBtn(TComponent* owner) : TButton(owner), glyph_(std::make_unique<TBitmap>()) {}

TBitBtn::~TBitBtn() = default;

void TBitBtn::SetKind(TBitBtnKind k) {
  // Setting the same kind again does nothing, so a caption changed after SetKind survives it.
  if (k == kind_) return;
  kind_ = k;
  // bkCustom keeps the current caption, modal result and default or cancel role.
  if (k == bkCustom) return;
  struct KindInfo {
    const char* caption;
    int result;
    bool isDefault;
    bool isCancel;
  };
  // Indexed by TBitBtnKind, so the rows must follow the enum's order, from bkCustom to bkAll; Help
  // and Close carry no modal result.
  static const KindInfo kinds[] = {
      {"", mrNone, false, false},         {"OK", mrOk, true, false},        {"Cancel", mrCancel, false, true},
      {"&Help", mrNone, false, false},    {"&Yes", mrYes, true, false},     {"&No", mrNo, false, true},
      {"&Close", mrNone, false, false},   {"Abort", mrAbort, false, false}, {"&Retry", mrRetry, false, false},
      {"&Ignore", mrIgnore, false, false}, {"&All", mrAll, false, false}};
  // Example: bkCancel (2) gives the caption Cancel, mrCancel, not default, and Cancel set.
  const KindInfo& info = kinds[k];
  SetCaption(info.caption);
  ModalResult = info.result;
  SetDefault(info.isDefault);
  Cancel = info.isCancel;
}

void TBitBtn::SetGlyph(TBitmap* b) {
  glyph_->Assign(b);
  ApplyToWidget();
}

void TBitBtn::ApplyToWidget() {
  TButton::ApplyToWidget();
  // Without a push-button widget only the stored glyph changes.
  auto* b = dynamic_cast<QPushButton*>(WidgetOf(this));
  if (!b) return;
  // An empty glyph clears any icon left from an earlier glyph.
  if (glyph_->Empty()) {
    b->setIcon(QIcon());
    return;
  }
  // The first image of the strip; the bottom-left pixel's colour is transparent.
  const QImage& strip = *BitmapImage(glyph_.get());
  // The copy is converted to ARGB32 so that it has an alpha channel to make the key colour
  // transparent in.
  QImage first = strip.copy(0, 0, strip.width() / std::max(1, NumGlyphs), strip.height())
                     .convertToFormat(QImage::Format_ARGB32);
  // Alpha is masked off on both sides of the compare, so the key matches whatever alpha the
  // conversion gave.
  QRgb key = first.pixel(0, first.height() - 1) & 0xFFFFFF;
  for (int y = 0; y < first.height(); ++y)
    for (int x = 0; x < first.width(); ++x)
      if ((first.pixel(x, y) & 0xFFFFFF) == key) first.setPixel(x, y, 0);
  b->setIcon(QIcon(QPixmap::fromImage(first)));
  // The icon is shown at the glyph's own size, not the widget's default icon size.
  b->setIconSize(first.size());
}

// ---------------------------------------------------------------- stored forms

namespace platform::vcl::detail {

namespace {
// Stored Layout names and their TButtonLayout values, shared by both button classes.
const std::vector<std::pair<String, int>> kLayouts = {
    {"blGlyphLeft", blGlyphLeft}, {"blGlyphRight", blGlyphRight}, {"blGlyphTop", blGlyphTop}, {"blGlyphBottom", blGlyphBottom}};
}  // namespace

void RegisterButtonsClasses() {
  RegisterComponentClass("TSpeedButton", "TGraphicControl", [](TComponent* o) { return new TSpeedButton(o); });
  // SetDown during loading keeps Down only when groupIndex_ is already set, so Down survives only
  // if GroupIndex was read before it.
  RegisterTyped<TSpeedButton>("TSpeedButton", "Down", [](TSpeedButton* b, const TStoredValue& v, TFormReader&) { b->SetDown(v.AsBoolean()); });
  RegisterTyped<TSpeedButton>("TSpeedButton", "GroupIndex", [](TSpeedButton* b, const TStoredValue& v, TFormReader&) { b->SetGroupIndex(v.AsInt()); });
  RegisterTyped<TSpeedButton>("TSpeedButton", "AllowAllUp", [](TSpeedButton* b, const TStoredValue& v, TFormReader&) { b->SetAllowAllUp(v.AsBoolean()); });
  RegisterTyped<TSpeedButton>("TSpeedButton", "Flat", [](TSpeedButton* b, const TStoredValue& v, TFormReader&) { b->SetFlat(v.AsBoolean()); });
  // NumGlyphs is set without a repaint; it only changes how the strip is cut the next time it is
  // drawn.
  RegisterTyped<TSpeedButton>("TSpeedButton", "NumGlyphs", [](TSpeedButton* b, const TStoredValue& v, TFormReader&) { b->NumGlyphs = v.AsInt(); });
  RegisterEnum("TSpeedButton", "Layout", kLayouts, [](TObject* o, int l) { dynamic_cast<TSpeedButton*>(o)->Layout = static_cast<TButtonLayout>(l); });
  RegisterTyped<TSpeedButton>("TSpeedButton", "Glyph.Data", [](TSpeedButton* b, const TStoredValue& v, TFormReader&) {
    // The stored data is decoded into a temporary bitmap and copied in by SetGlyph's Assign, so
    // the button keeps a bitmap of its own.
    TBitmap bmp;
    ReadStoredBitmap(&bmp, v);
    b->SetGlyph(&bmp);
  });
  // These stored properties are read and dropped.
  for (const char* ignored : {"Margin", "Spacing", "Transparent"}) RegisterIgnoredProperty("TSpeedButton", ignored);

  RegisterComponentClass("TBitBtn", "TButton", [](TComponent* o) { return new TBitBtn(o); });
  RegisterEnum("TBitBtn", "Kind",
               {{"bkCustom", bkCustom}, {"bkOK", bkOK}, {"bkCancel", bkCancel}, {"bkHelp", bkHelp}, {"bkYes", bkYes},
                {"bkNo", bkNo}, {"bkClose", bkClose}, {"bkAbort", bkAbort}, {"bkRetry", bkRetry},
                {"bkIgnore", bkIgnore}, {"bkAll", bkAll}},
               [](TObject* o, int k) { dynamic_cast<TBitBtn*>(o)->SetKind(static_cast<TBitBtnKind>(k)); });
  RegisterTyped<TBitBtn>("TBitBtn", "NumGlyphs", [](TBitBtn* b, const TStoredValue& v, TFormReader&) { b->NumGlyphs = v.AsInt(); });
  RegisterEnum("TBitBtn", "Layout", kLayouts, [](TObject* o, int l) { dynamic_cast<TBitBtn*>(o)->Layout = static_cast<TButtonLayout>(l); });
  RegisterTyped<TBitBtn>("TBitBtn", "Glyph.Data", [](TBitBtn* b, const TStoredValue& v, TFormReader&) {
    TBitmap bmp;
    ReadStoredBitmap(&bmp, v);
    b->SetGlyph(&bmp);
  });
  // These stored properties are read and dropped.
  for (const char* ignored : {"Margin", "Spacing", "Style"}) RegisterIgnoredProperty("TBitBtn", ignored);
}

}  // namespace platform::vcl::detail
