/*
 * Declares a bevel that paints two-colour lines or frames by shape and style, a panel that fills
 * with its colour, draws outer and inner bevel rings and then its caption, and a timer component
 * that drives an event-loop timer. Setters repaint or restart at once, and stored forms set these
 * properties through the registrations in ExtCtrls.cpp.
 */
#pragma once
// Bevels, panels and timers.
#include <memory>
#include "platform/vcl/Controls.h"
#include "platform/vcl/StdCtrls.h"

enum TBevelShape { bsBox, bsFrame, bsTopLine, bsBottomLine, bsLeftLine, bsRightLine, bsSpacer };
enum TBevelStyle { bsLowered, bsRaised };
enum TPanelBevel { bvNone, bvLowered, bvRaised, bvSpace };

class TBevel : public TGraphicControl {
 public:
  explicit TBevel(TComponent* owner);
  TBevelShape Shape() const { return shape_; }
  void SetShape(TBevelShape s);
  TBevelStyle Style() const { return style_; }
  void SetStyle(TBevelStyle s);

 protected:
  void Paint() override;

 private:
  // A new bevel is a lowered box.
  TBevelShape shape_ = bsBox;
  TBevelStyle style_ = bsLowered;
};

class TPanel : public TCustomControl {
 public:
  explicit TPanel(TComponent* owner);
  TPanelBevel BevelOuter() const { return bevelOuter_; }
  void SetBevelOuter(TPanelBevel b);
  TPanelBevel BevelInner() const { return bevelInner_; }
  void SetBevelInner(TPanelBevel b);
  int BevelWidth() const { return bevelWidth_; }
  void SetBevelWidth(int w);
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment a);

 protected:
  void Paint() override;

 private:
  // A new panel has one raised outer ring, no inner ring and a centred caption.
  TPanelBevel bevelOuter_ = bvRaised;
  TPanelBevel bevelInner_ = bvNone;
  int bevelWidth_ = 1;
  TAlignment alignment_ = taCenter;
};

// Fires OnTimer every Interval milliseconds on the main thread while Enabled,
// Interval > 0 and OnTimer is assigned (and an event loop runs).
class TTimer : public TComponent {
 public:
  explicit TTimer(TComponent* owner);
  ~TTimer() override;
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool v);
  UINT Interval() const { return interval_; }
  void SetInterval(UINT ms);
  TNotifyEvent OnTimer() const { return onTimer_; }
  void SetOnTimer(TNotifyEvent handler);
  // Whether the timer is counting now.
  bool Running() const;

 protected:
  virtual void Timer();

 private:
  struct Impl;
  void Update();
  std::unique_ptr<Impl> impl_;
  // Enabled with a one-second interval by default, so a timer starts as soon as OnTimer is
  // assigned.
  bool enabled_ = true;
  UINT interval_ = 1000;
  TNotifyEvent onTimer_;
};
