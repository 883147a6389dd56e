#pragma once
// Controls: the base control, windowed controls with a window of our window
// table and a VCL-style WndProc, custom controls with a canvas, graphic controls.
//
// Every windowed control has a widget peer while its window exists; painted
// controls keep a backing image that paint events show, so painting outside a
// paint event works. Without a GUI application object (tests of logic only)
// windows, backing images, scroll bars and the caret still work, but nothing
// is shown and text is not drawn.
//
// The pieces: Control.h (TControl and the message types), WinControl.h
// (TWinControl) and PaintedControls.h (TCustomControl, TGraphicControl).
#include "platform/vcl/Control.h"
#include "platform/vcl/PaintedControls.h"
#include "platform/vcl/WinControl.h"

// The form that (through its parents) holds the control, or null.
TCustomForm* GetParentForm(TControl* control);
