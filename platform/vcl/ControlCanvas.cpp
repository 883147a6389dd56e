/*
 * Binds this canvas to a windowed control's backing image; a null control or destruction unbinds
 * it.
 */
#include "platform/vcl/ControlCanvas.h"

#include "platform/vcl/Controls.h"
#include "platform/vcl/GuiPrivate.h"

using namespace platform::vcl::detail;

TControlCanvas::~TControlCanvas() { SetCanvasResolver(this, nullptr); }

void TControlCanvas::SetControl(TWinControl* control) {
  control_ = control;
  if (control)
    BindWindowCanvas(this, control);
  else
    SetCanvasResolver(this, nullptr);
}
