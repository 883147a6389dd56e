#pragma once
// Shared by the GUI layer's own .cpp files only: the glue between our classes
// and the widget toolkit. Toolkit classes are only forward-declared here.
#include <functional>
#include <vector>
#include "platform/vcl/Graphics.h"

class QImage;
class QFont;
class QRegion;
class QRect;
class TControl;
class TWinControl;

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

QRegion ToQRegion(const std::vector<TRect>& rects);
std::vector<TRect> FromQRegion(const QRegion& region);
QRect ToQRect(const TRect& r);
TRect FromQRect(const QRect& r);

// True when the toolkit's GUI application object exists (widgets and text can be used).
bool GuiAvailable();

}  // namespace platform::vcl::detail
