/*
 * Implements the status light. It keeps a private copy of the glyph bitmap and a flag saying
 * whether that copy holds an image, and every size and paint decision follows that flag. SetGlyph
 * and Loaded recompute the flag; SetBounds then forces the size from the glyph, and Paint either
 * copies one half of the glyph or draws the coloured square. The colour setters repaint only when
 * the changed colour is the one on show.
 */
#include "lights/StatusLight.h"

#include "lights/AdStatLt.h"
#include "platform/vcl/Controls.h"

namespace {
constexpr int DefaultSize = 13;
}

TApdCustomStatusLight::TApdCustomStatusLight(TComponent* AOwner)
    : TApdBaseGraphicControl(AOwner), Glyph_(std::make_unique<TBitmap>()) {
  SetBounds(Left(), Top(), DefaultSize, DefaultSize);
}

TApdCustomStatusLight::~TApdCustomStatusLight() = default;

void TApdCustomStatusLight::Loaded() {
  TApdBaseGraphicControl::Loaded();
  // The bitmap can be filled through Glyph() without SetGlyph, so the flag is recomputed once
  // loading ends.
  HasGlyph_ = !Glyph_->Empty();
}

void TApdCustomStatusLight::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  if (HasGlyph_) {
    // Example: a 26 by 13 glyph gives a 13 by 13 light, one half for each state.
    AWidth = Glyph_->Width() / 2;
    AHeight = Glyph_->Height();
  }
  TApdBaseGraphicControl::SetBounds(ALeft, ATop, AWidth, AHeight);
}

void TApdCustomStatusLight::SetGlyph(TBitmap* Value) {
  Glyph_->Assign(Value);
  HasGlyph_ = !Glyph_->Empty();
  if (HasGlyph_) SetBounds(Left(), Top(), 0, 0);  // the override takes the glyph's size
  else SetBounds(Left(), Top(), DefaultSize, DefaultSize);
  Refresh();
}

void TApdCustomStatusLight::SetLit(bool Value) {
  if (Value == Lit_) return;
  Lit_ = Value;
  Refresh();
}

void TApdCustomStatusLight::SetLitColor(TColor Value) {
  if (Value == LitColor_) return;
  LitColor_ = Value;
  if (!HasGlyph_ && Lit_) Refresh();
}

void TApdCustomStatusLight::SetNotLitColor(TColor Value) {
  if (Value == NotLitColor_) return;
  NotLitColor_ = Value;
  if (!HasGlyph_ && !Lit_) Refresh();
}

void TApdCustomStatusLight::Paint() {
  TCanvas* c = Canvas();
  const int w = Width(), h = Height();
  const TRect r{0, 0, w, h};
  c->Brush()->SetStyle(bsSolid);
  if (HasGlyph_) {
    // The lit image is the left half, columns 0 to w; the unlit one is the right half, columns w
    // to 2w.
    const TRect source = Lit_ ? r : TRect{w, 0, 2 * w, h};
    // The glyph's background shows the parent's face.
    c->Brush()->SetColor(Parent() ? Parent()->Brush()->Color() : clBtnFace);
    // The glyph's top-left pixel is taken as its transparent colour and shows the brush colour
    // instead.
    c->BrushCopy(r, Glyph_.get(), source, Glyph_->Pixel(0, 0));
    return;
  }
  c->Brush()->SetColor(Lit_ ? LitColor_ : NotLitColor_);
  c->FillRect(r);
  c->Pen()->SetStyle(psSolid);
  c->Pen()->SetWidth(1);
  c->Pen()->SetColor(clWhite);
  // White top and left edges with gray bottom and right edges give the raised look.
  c->MoveTo(0, 0);
  c->LineTo(w, 0);
  c->MoveTo(0, 0);
  c->LineTo(0, h);
  c->Pen()->SetColor(clGray);
  c->MoveTo(w - 1, 1);
  c->LineTo(w - 1, h);
  c->MoveTo(1, h - 1);
  c->LineTo(w, h - 1);
}

TApdStatusLight::TApdStatusLight(TComponent* AOwner) : TApdCustomStatusLight(AOwner) { RegisterStatusLightClasses(); }
