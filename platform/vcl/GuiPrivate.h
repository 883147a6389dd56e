#pragma once
// Shared by the GUI layer's own .cpp files only: the glue between our classes
// and the widget toolkit. Toolkit classes are only forward-declared here.
#include <functional>
#include <vector>
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Graphics.h"

class QImage;
class QFont;
class QRegion;
class QRect;
class QTimer;
class TControl;
class TWinControl;
class TCustomForm;

namespace platform::vcl::detail {

// What a canvas draws on at this moment.
struct CanvasTarget {
  QImage* image = nullptr;
  int originX = 0;  // canvas (0, 0) in image coordinates
  int originY = 0;
  TRect bounds;     // drawable area, canvas coordinates
  const std::vector<TRect>* paintClip = nullptr;  // canvas coordinates; null: none
  std::function<void(const TRect& imageRect)> changed;
};

using CanvasResolver = std::function<bool(CanvasTarget&)>;
void SetCanvasResolver(TCanvas* canvas, CanvasResolver resolver);

// Fonts as the toolkit draws them, and how they measure.
struct FontMetrics {
  int height = 0;         // tmHeight
  int ascent = 0;
  int descent = 0;
  int internalLeading = 0;
  int externalLeading = 0;
  int aveCharWidth = 0;
  int maxCharWidth = 0;
  bool cell = false;      // every character gets one fixed cell
};
QFont ToQFont(const TFont& font);
FontMetrics MeasureFont(const TFont& font);
int ColorToQRgb(TColor color);  // 0xAARRGGBB, opaque

// The image of a bitmap.
QImage* BitmapImage(TBitmap* bitmap);
QRegion ToQRegion(const std::vector<TRect>& rects);
std::vector<TRect> FromQRegion(const QRegion& region);
QRect ToQRect(const TRect& r);
TRect FromQRect(const QRect& r);

// A one-pixel frame along the inside of r in the canvas's pen: top and left in the
// first colour, right and bottom in the second.
void FrameEdges(TCanvas* c, const TRect& r, TColor topLeft, TColor bottomRight);
// The two-pixel sunken edge along the inside of r in the canvas's pen: shadow over
// the darkest shade at the top and left, highlight over the 3D light at the right
// and bottom.
void SunkenEdge(TCanvas* c, const TRect& r);
// Fills r with single pixels of two colours in a checkerboard: `even` where x + y is
// even in canvas coordinates, `odd` elsewhere.
void FillChecker(TCanvas* c, const TRect& r, TColor even, TColor odd);

// True when the toolkit's GUI application object exists (widgets and text can be used).
bool GuiAvailable();

}  // namespace platform::vcl::detail

class QWidget;
namespace platform::vcl::detail {
// True when widgets can be made (a widget application object exists).
bool WidgetsAvailable();
// The form holding the control (through its parents), or null.
TWinControl* ParentFormControl(TControl* control);
// Shows the exception being handled (call inside a catch block).
void HandleControlException(TObject* sender);
// The backing image of a painted control's window (null: none).
QImage* BackingImage(TWinControl* control);
// Runs a handler for a toolkit control's signal: exceptions go to the
// application, and a control freed meanwhile has its widget deleted later.
void RunNativeHandler(TObject* sender, const std::function<void()>& handler);
// The toolkit widget of a windowed control's window (null: none).
QWidget* WidgetOf(TWinControl* control);
// Puts a toolkit control in place as the control's widget (the standard controls).
void UseNativeWidget(TWinControl* control, QWidget* widget);
// The test responder's answer (Result 0: none, or no responder); main thread.
platform::vcl::TModalAnswer AskResponder(const platform::vcl::TModalRequest& request);
// Makes the canvas draw on the control's backing image (client coordinates).
void BindWindowCanvas(TCanvas* canvas, TWinControl* control);
// Keyboard and mouse state bookkeeping shared by the widget code.
void NoteModifiers(int qtModifiers);
// Forms: told when a top-level widget is activated or asked to close.
struct TopLevelHooks {
  std::function<void(TWinControl*)> activated;
  std::function<bool(TWinControl*)> closeRequested;  // true: let the toolkit close it
};
void SetTopLevelHooks(TopLevelHooks hooks);
// A dialog or box is about to take over: the focused window ends its modes
// (a mouse selection, say) through WM_CANCELMODE.
void CancelModes();

// The window-side state of the main thread.
struct GuiState {
  HWND focus = 0;
  bool settingFocus = false;
  HWND capture = 0;
  bool captureByPress = false;  // taken by a button press, not by a call
  TPoint cursor;
  struct Caret {
    HWND owner = 0;
    int width = 0, height = 0;
    TPoint pos;
    int hideCount = 0;
    bool blinkOn = true;
    UINT blinkTime = 530;
    QTimer* timer = nullptr;
  } caret;
  TopLevelHooks hooks;
};
GuiState& Gui();
}  // namespace platform::vcl::detail

namespace platform::vcl::detail {
// The platform's own classes for stored forms; each file registers its own.
void RegisterStandardClasses();
void RegisterStdCtrlsClasses();
void RegisterExtCtrlsClasses();
void RegisterButtonsClasses();
void RegisterDialogsClasses();
// A stored form asked to be visible: true once, after it was read.
bool TakePendingShow(TCustomForm* form);
}  // namespace platform::vcl::detail
