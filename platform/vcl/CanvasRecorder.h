#pragma once
// Tests watch what a canvas is asked to draw: a recorder set on a canvas is told
// of every text output, rectangle fill and line, with the colours in use, before
// the canvas draws (with or without a surface).
#include <vector>
#include "platform/vcl/Graphics.h"

struct TCanvasTextCall {
  int X = 0, Y = 0;
  UINT Options = 0;
  bool HasRect = false;
  TRect Rect;
  String Text;             // UTF-8
  std::vector<int> Dx;     // one advance per character; empty when none were given
  TColor FontColor = 0;
  TColor BrushColor = 0;
  String FontName;
};

class TCanvasRecorder {
 public:
  virtual ~TCanvasRecorder() = default;
  virtual void TextOut(const TCanvasTextCall& call) = 0;
  virtual void FillRect(const TRect& r, TColor brushColor) = 0;
  virtual void Line(TPoint from, TPoint to, TColor penColor) = 0;
};

// Null stops the recording. The recorder must outlive its use.
void SetCanvasRecorder(TCanvas* canvas, TCanvasRecorder* recorder);
