#pragma once
// A canvas on the window of any windowed control (a custom control already has
// one). It draws on the control's backing image, inside a paint limited to the
// area being painted and outside a paint at once. Like a paint device context, it
// starts every paint unclipped: a clip region set earlier is dropped.
#include "platform/vcl/Graphics.h"

class TWinControl;

class TControlCanvas : public TCanvas {
 public:
  TControlCanvas() = default;
  ~TControlCanvas() override;
  TWinControl* Control() const { return control_; }
  void SetControl(TWinControl* control);

 private:
  TWinControl* control_ = nullptr;
};
