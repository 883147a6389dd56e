#pragma once
// Controls: the base control, windowed controls with a window of our window
// table and a VCL-style WndProc, custom controls with a canvas, graphic controls.
#include <cstdint>
#include <memory>
#include <vector>
#include "platform/vcl/Classes.h"
#include "platform/vcl/Graphics.h"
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

enum TMouseButton { mbLeft, mbRight, mbMiddle };
enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
enum TBorderStyle { bsNone, bsSingle };
enum TCursor : int { crDefault = 0, crArrow = -2, crIBeam = -4, crHourGlass = -11 };

using TKeyEvent = TMethodPtr<TObject*, WORD&, TShiftState>;
using TKeyPressEvent = TMethodPtr<TObject*, char&>;
using TMouseEvent = TMethodPtr<TObject*, TMouseButton, TShiftState, int, int>;
using TMouseMoveEvent = TMethodPtr<TObject*, TShiftState, int, int>;

// Control style and state flags.
constexpr uint32_t csAcceptsControls = 0x0001;
constexpr uint32_t csCaptureMouse = 0x0002;
constexpr uint32_t csClickEvents = 0x0004;
constexpr uint32_t csOpaque = 0x0008;
constexpr uint32_t csSetCaption = 0x0010;
constexpr uint32_t csDoubleClicks = 0x0020;
constexpr uint32_t csFramed = 0x0040;

class TWinControl;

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
  void SetClientWidth(int w);
  void SetClientHeight(int h);
  TRect ClientRect() const { return TRect{0, 0, ClientWidth(), ClientHeight()}; }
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
  // Visible here and in every parent up to a shown form.
  bool Showing() const;

  TColor Color() const { return color_; }
  virtual void SetColor(TColor c);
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
  virtual void SetText(const String& s);
  String Hint;
  bool ShowHint = false;
  intptr_t Tag = 0;
  int Cursor = crDefault;

  uint32_t ControlStyle() const { return controlStyle_; }
  void SetControlStyle(uint32_t s) { controlStyle_ = s; }

  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;
  TMouseEvent OnMouseDown;
  TMouseEvent OnMouseUp;
  TMouseMoveEvent OnMouseMove;

  // Sends the message straight to this control's WndProc.
  LRESULT Perform(UINT msg, WPARAM wParam, LPARAM lParam);
  virtual void WndProc(TMessage& message);
  virtual void DefaultHandler(TMessage& message);

  virtual void Invalidate();
  virtual void Update();
  void Repaint();
  void Refresh() { Repaint(); }
  void BringToFront();
  void SendToBack();

  virtual void Click();

 protected:
  virtual void Changed() {}
  virtual void FontChanged();
  virtual void ColorChanged();
  virtual void TextChanged() {}
  virtual void VisibleChanged();
  virtual void EnabledChanged();
  virtual void BoundsChanged();
  virtual void ParentChanged() {}
  virtual void DblClick();
  virtual void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
  virtual void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
  virtual void MouseMove(TShiftState shift, int x, int y);
  void Loaded() override;

  uint32_t controlStyle_ = csCaptureMouse | csClickEvents | csSetCaption | csDoubleClicks;

 private:
  friend class TWinControl;
  friend struct ControlAccess;
  void FontChange(TObject* sender);
  void ParentFontOrColorChanged();
  TWinControl* parent_ = nullptr;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  TAlign align_ = alNone;
  bool visible_ = true;
  bool enabled_ = true;
  TColor color_ = clBtnFace;
  bool parentColor_ = false;
  bool parentFont_ = true;
  bool settingParentFont_ = false;
  std::unique_ptr<TFont> font_;
  String text_;
};

struct TCreateParams {
  String Caption;
  DWORD Style = 0;
  DWORD ExStyle = 0;
  int X = 0, Y = 0, Width = 0, Height = 0;
  HWND WndParent = 0;
  String WinClassName;
};

// Window styles our controls read.
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD WS_VSCROLL = 0x00200000;
constexpr DWORD WS_HSCROLL = 0x00100000;
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200;

class TWidgetPeer;

class TWinControl : public TControl {
 public:
  explicit TWinControl(TComponent* owner);
  ~TWinControl() override;

  // The window of our window table, created on first use (and its widget with it).
  HWND Handle();
  bool HandleAllocated() const { return handle_ != 0; }
  void HandleNeeded() { Handle(); }
  // Destroys and re-creates the window, keeping the control's state.
  void RecreateWnd();

  int ControlCount() const { return static_cast<int>(controls_.size()); }
  TControl* Controls(int index) const { return controls_[index]; }
  void InsertControl(TControl* c);
  void RemoveControl(TControl* c);

  virtual void SetFocus();
  bool Focused() const;
  virtual bool CanFocus() const;
  int TabOrder() const;
  void SetTabOrder(int order);
  bool TabStop() const { return tabStop_; }
  void SetTabStop(bool v) { tabStop_ = v; }
  bool Ctl3D = true;

  int ClientWidth() const override;
  int ClientHeight() const override;

  TKeyEvent OnKeyDown;
  TKeyEvent OnKeyUp;
  TKeyPressEvent OnKeyPress;
  TNotifyEvent OnEnter;
  TNotifyEvent OnExit;

  void WndProc(TMessage& message) override;
  void DefaultHandler(TMessage& message) override;
  void Invalidate() override;
  void Update() override;
  void SetVisible(bool v) override;

  // Implementation: the widget peer of this control (null while no window).
  TWidgetPeer* Peer() const { return peer_; }
  // The control whose window has this handle, or null.
  static TWinControl* FindControl(HWND hwnd);

 protected:
  virtual void CreateParams(TCreateParams& params);
  // CreateWnd makes the window and its widget; CreateHandle calls it and then
  // creates the windows of the child controls that had one.
  virtual void CreateWnd();
  virtual void DestroyWnd();
  virtual void CreateHandle();
  virtual void DestroyHandle();
  // Makes the widget of this control; controls with a native look override it.
  virtual void CreateWidget();
  virtual void KeyDown(WORD& key, TShiftState shift);
  virtual void KeyUp(WORD& key, TShiftState shift);
  virtual void KeyPress(char& key);
  virtual void DoEnter();
  virtual void DoExit();
  virtual void PaintWindow();  // WM_PAINT on a window without a canvas: paints graphic children
  void BoundsChanged() override;
  void EnabledChanged() override;
  void VisibleChanged() override;
  void TextChanged() override;
  void FontChanged() override;
  void ColorChanged() override;
  void ParentChanged() override;
  void SetPeer(TWidgetPeer* peer);
  // Paints the graphic child controls onto this control's backing image.
  void PaintControls(const TRect& r);
  void UpdateTabOrders();
  void AlignControls();

 private:
  friend class TControl;
  friend struct ControlAccess;
  std::vector<TControl*> controls_;
  std::vector<TWinControl*> tabList_;
  HWND handle_ = 0;
  TWidgetPeer* peer_ = nullptr;
  bool tabStop_ = false;
  bool recreating_ = false;
};

class TCustomControl : public TWinControl {
 public:
  explicit TCustomControl(TComponent* owner);
  ~TCustomControl() override;
  TCanvas* Canvas() const { return canvas_.get(); }

 protected:
  virtual void Paint() {}
  void PaintWindow() override;

 private:
  std::unique_ptr<TCanvas> canvas_;
};

class TGraphicControl : public TControl {
 public:
  explicit TGraphicControl(TComponent* owner);
  ~TGraphicControl() override;
  TCanvas* Canvas() const { return canvas_.get(); }

  // Paints the control onto its parent's backing image at its bounds.
  void PaintOnParent();

 protected:
  virtual void Paint() {}
  void WndProc(TMessage& message) override;

 private:
  std::unique_ptr<TCanvas> canvas_;
};

// Virtual key codes the controls use.
constexpr WORD VK_BACK = 0x08;
constexpr WORD VK_TAB = 0x09;
constexpr WORD VK_RETURN = 0x0D;
constexpr WORD VK_SHIFT = 0x10;
constexpr WORD VK_CONTROL = 0x11;
constexpr WORD VK_MENU = 0x12;
constexpr WORD VK_ESCAPE = 0x1B;
constexpr WORD VK_SPACE = 0x20;
constexpr WORD VK_PRIOR = 0x21;
constexpr WORD VK_NEXT = 0x22;
constexpr WORD VK_END = 0x23;
constexpr WORD VK_HOME = 0x24;
constexpr WORD VK_LEFT = 0x25;
constexpr WORD VK_UP = 0x26;
constexpr WORD VK_RIGHT = 0x27;
constexpr WORD VK_DOWN = 0x28;
constexpr WORD VK_INSERT = 0x2D;
constexpr WORD VK_DELETE = 0x2E;
constexpr WORD VK_F1 = 0x70;
