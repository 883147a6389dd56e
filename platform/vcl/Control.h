#pragma once
// The base control: bounds, visibility, colour, font and text, the message
// types and a VCL-style WndProc, and the mouse messages of every control.
#include <cstdint>
#include <memory>
#include <vector>
#include "platform/vcl/Classes.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/WindowCalls.h"
#include "platform/win32/Messages.h"

// One window message as a control's WndProc receives it.
struct TMessage {
  UINT Msg = 0;
  WPARAM WParam = 0;
  LPARAM LParam = 0;
  LRESULT Result = 0;
};

using TShiftState = uint32_t;
constexpr TShiftState ssShift = 1;
constexpr TShiftState ssAlt = 2;
constexpr TShiftState ssCtrl = 4;
constexpr TShiftState ssLeft = 8;
constexpr TShiftState ssRight = 16;
constexpr TShiftState ssMiddle = 32;
constexpr TShiftState ssDouble = 64;

// The shift state in the key data of a key message (and the keyboard state).
TShiftState KeyDataToShiftState(LPARAM keyData);
// The shift state of a mouse message's wParam.
TShiftState KeysToShiftState(WPARAM keys);

using WideChar = char16_t;

enum TMouseButton { mbLeft, mbRight, mbMiddle };
enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
// Border styles of controls (bsNone, bsSingle) and forms (all of them).
enum TBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum TCursor : int { crDefault = 0, crArrow = -2, crIBeam = -4, crHourGlass = -11 };

using TKeyEvent = TMethodPtr<TObject*, WORD&, TShiftState>;
using TKeyPressEvent = TMethodPtr<TObject*, WideChar&>;
using TMouseEvent = TMethodPtr<TObject*, TMouseButton, TShiftState, int, int>;
using TMouseMoveEvent = TMethodPtr<TObject*, TShiftState, int, int>;

// Control style flags.
constexpr uint32_t csAcceptsControls = 0x0001;
constexpr uint32_t csCaptureMouse = 0x0002;
constexpr uint32_t csClickEvents = 0x0004;
constexpr uint32_t csOpaque = 0x0008;
constexpr uint32_t csSetCaption = 0x0010;
constexpr uint32_t csDoubleClicks = 0x0020;
constexpr uint32_t csFramed = 0x0040;

// Modal results.
constexpr int mrNone = 0;
constexpr int mrOk = 1;
constexpr int mrCancel = 2;
constexpr int mrAbort = 3;
constexpr int mrRetry = 4;
constexpr int mrIgnore = 5;
constexpr int mrYes = 6;
constexpr int mrNo = 7;
constexpr int mrAll = 8;
constexpr int mrNoToAll = 9;
constexpr int mrYesToAll = 10;

class TWinControl;
class TCustomForm;

class TControl : public TComponent {
 public:
  explicit TControl(TComponent* owner);
  ~TControl() override;

  TWinControl* Parent() const { return parent_; }
  virtual void SetParent(TWinControl* parent);

  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetLeft(int v) { SetBounds(v, top_, width_, height_); }
  void SetTop(int v) { SetBounds(left_, v, width_, height_); }
  void SetWidth(int v) { SetBounds(left_, top_, v, height_); }
  void SetHeight(int v) { SetBounds(left_, top_, width_, v); }
  virtual void SetBounds(int left, int top, int width, int height);
  TRect BoundsRect() const { return TRect{left_, top_, left_ + width_, top_ + height_}; }
  virtual int ClientWidth() const { return width_; }
  virtual int ClientHeight() const { return height_; }
  void SetClientWidth(int w) { SetWidth(w + width_ - ClientWidth()); }
  void SetClientHeight(int h) { SetHeight(h + height_ - ClientHeight()); }
  TRect ClientRect() const { return TRect{0, 0, ClientWidth(), ClientHeight()}; }
  // Client coordinates of this control <-> screen coordinates.
  TPoint ClientToScreen(TPoint p) const;
  TPoint ScreenToClient(TPoint p) const;
  TAlign Align() const { return align_; }
  void SetAlign(TAlign a);

  bool Visible() const { return visible_; }
  virtual void SetVisible(bool v);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  bool Enabled() const { return enabled_; }
  virtual void SetEnabled(bool v);
  // Visible here and in every parent.
  bool Showing() const;

  TColor Color() const { return color_; }
  void SetColor(TColor c);
  bool ParentColor() const { return parentColor_; }
  void SetParentColor(bool v);
  TFont* Font() const { return font_.get(); }
  void SetFont(TFont* f) { font_->Assign(f); }
  bool ParentFont() const { return parentFont_; }
  void SetParentFont(bool v);

  // Caption and Text are one property.
  const String& Caption() const { return text_; }
  void SetCaption(const String& s) { SetText(s); }
  const String& Text() const { return text_; }
  void SetText(const String& s);
  String Hint;
  bool ShowHint = false;
  intptr_t Tag = 0;
  int Cursor = crDefault;

  uint32_t ControlStyle() const { return controlStyle_; }
  void SetControlStyle(uint32_t s) { controlStyle_ = s; }
  // True from the start of the most-derived destructor's cleanup (see DestroyHandle).
  bool Destroying() const { return destroying_ || (ComponentState() & csDestroying) != 0; }

  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;
  TMouseEvent OnMouseDown;
  TMouseEvent OnMouseUp;
  TMouseMoveEvent OnMouseMove;

  // Sends the message straight to this control's WndProc.
  LRESULT Perform(UINT msg, WPARAM wParam, LPARAM lParam);
  // Handles one message; overrides handle theirs and pass the rest on.
  virtual void WndProc(TMessage& message);
  virtual void DefaultHandler(TMessage& message);

  virtual void Invalidate();
  virtual void Update();
  // Invalidate, then paint at once.
  void Repaint();
  void Refresh() { Repaint(); }
  void BringToFront();
  void SendToBack();

  virtual void Click();

 protected:
  virtual void DblClick();
  virtual void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
  virtual void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
  virtual void MouseMove(TShiftState shift, int x, int y);
  void Loaded() override;
  // Called by SetBounds once the new bounds are stored.
  virtual void BoundsChanged(const TRect& old);
  void MarkDestroying() { destroying_ = true; }

  uint32_t controlStyle_ = csCaptureMouse | csClickEvents | csSetCaption | csDoubleClicks;

 private:
  friend class TWinControl;
  friend struct ControlAccess;
  void FontChange(TObject* sender);
  void HandleMouse(TMessage& m);
  TWinControl* parent_ = nullptr;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  TAlign align_ = alNone;
  bool visible_ = true;
  bool enabled_ = true;
  TColor color_;
  bool parentColor_ = false;
  bool parentFont_ = true;
  bool settingParentFont_ = false;
  bool clicked_ = false;
  bool destroying_ = false;
  std::unique_ptr<TFont> font_;
  String text_;
};
