#pragma once
// Controls that paint themselves on a canvas: custom controls on their own
// window's backing image, graphic controls on their parent's.
#include <memory>
#include "platform/vcl/Graphics.h"
#include "platform/vcl/WinControl.h"

class TCustomControl : public TWinControl {
 public:
  explicit TCustomControl(TComponent* owner);
  ~TCustomControl() override;
  // Draws on the backing image of the window; during a paint only the area
  // being painted changes.
  TCanvas* Canvas() const { return canvas_.get(); }

 protected:
  virtual void Paint() {}
  void PaintWindow() override { Paint(); }

 private:
  std::unique_ptr<TCanvas> canvas_;
};

class TGraphicControl : public TControl {
 public:
  explicit TGraphicControl(TComponent* owner);
  ~TGraphicControl() override;
  // Draws on the parent's backing image, in this control's coordinates and
  // limited to its bounds.
  TCanvas* Canvas() const { return canvas_.get(); }

 protected:
  virtual void Paint() {}
  void WndProc(TMessage& message) override;

 private:
  std::unique_ptr<TCanvas> canvas_;
};
