#pragma once
// A status light: a small graphic control showing one on/off state, either as a
// square of one of two colours with a raised edge or as one half of a two-image
// glyph (lit image left, unlit image right).
#include <memory>
#include "platform/vcl/Graphics.h"
#include "port/OoMisc.h"

class TApdCustomStatusLight : public TApdBaseGraphicControl {
 public:
  explicit TApdCustomStatusLight(TComponent* AOwner);
  ~TApdCustomStatusLight() override;
  TApdCustomStatusLight(const TApdCustomStatusLight&) = delete;
  TApdCustomStatusLight& operator=(const TApdCustomStatusLight&) = delete;

  void Loaded() override;
  // While a glyph is in use the size is half the glyph's width by its height;
  // the position always follows.
  void SetBounds(int ALeft, int ATop, int AWidth, int AHeight) override;

  TBitmap* Glyph() const { return Glyph_.get(); }
  // Takes a copy of the image (none empties it). A glyph is in use only when the
  // bitmap holds an image: an empty one gives the coloured square again.
  void SetGlyph(TBitmap* Value);
  bool HasGlyph() const { return HasGlyph_; }
  bool Lit() const { return Lit_; }
  void SetLit(bool Value);
  TColor LitColor() const { return LitColor_; }
  void SetLitColor(TColor Value);
  TColor NotLitColor() const { return NotLitColor_; }
  void SetNotLitColor(TColor Value);

 protected:
  void Paint() override;

 private:
  std::unique_ptr<TBitmap> Glyph_;
  bool HasGlyph_ = false;
  bool Lit_ = false;
  TColor LitColor_ = clRed;
  TColor NotLitColor_ = clGreen;
};

// The published light, as stored forms create it.
class TApdStatusLight : public TApdCustomStatusLight {
 public:
  explicit TApdStatusLight(TComponent* AOwner);
};
