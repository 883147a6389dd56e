#pragma once
// Speed buttons (graphic, with toggling groups) and buttons with a glyph and a kind.
#include <memory>
#include "platform/vcl/StdCtrls.h"

enum TButtonLayout { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };

// With GroupIndex 0 a plain push button. Within a group (the same parent and
// GroupIndex) at most one is down; a click puts it down, and puts a down one up
// again only when AllowAllUp. The button toggles before its OnClick.
class TSpeedButton : public TGraphicControl {
 public:
  explicit TSpeedButton(TComponent* owner);
  ~TSpeedButton() override;
  bool Down() const { return down_; }
  void SetDown(bool v);
  int GroupIndex() const { return groupIndex_; }
  void SetGroupIndex(int g);
  bool AllowAllUp() const { return allowAllUp_; }
  void SetAllowAllUp(bool v);
  bool Flat() const { return flat_; }
  void SetFlat(bool v);
  TBitmap* Glyph() const { return glyph_.get(); }
  void SetGlyph(TBitmap* b);
  int NumGlyphs = 1;
  TButtonLayout Layout = blGlyphLeft;
  void WndProc(TMessage& message) override;

 protected:
  void Paint() override;
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseMove(TShiftState shift, int x, int y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;

 private:
  void UpdateExclusive();
  std::unique_ptr<TBitmap> glyph_;
  bool down_ = false;
  int groupIndex_ = 0;
  bool allowAllUp_ = false;
  bool flat_ = false;
  bool dragging_ = false;
  bool pressed_ = false;  // shown pressed while the mouse holds it
};

enum TBitBtnKind { bkCustom, bkOK, bkCancel, bkHelp, bkYes, bkNo, bkClose, bkAbort, bkRetry, bkIgnore, bkAll };

// A kind other than bkCustom gives its caption, modal result and default or cancel role.
class TBitBtn : public TButton {
 public:
  explicit TBitBtn(TComponent* owner);
  ~TBitBtn() override;
  TBitBtnKind Kind() const { return kind_; }
  void SetKind(TBitBtnKind k);
  TBitmap* Glyph() const { return glyph_.get(); }
  void SetGlyph(TBitmap* b);
  int NumGlyphs = 1;
  TButtonLayout Layout = blGlyphLeft;

 protected:
  void ApplyToWidget() override;

 private:
  std::unique_ptr<TBitmap> glyph_;
  TBitBtnKind kind_ = bkCustom;
};
