#pragma once
// Controls: the base control, windowed controls with a window of our window
// table and a VCL-style WndProc, custom controls with a canvas, graphic controls.
//
// Every windowed control has a widget peer while its window exists; painted
// controls keep a backing image that paint events show, so painting outside a
// paint event works. Without a GUI application object (tests of logic only)
// windows, backing images, scroll bars and the caret still work, but nothing
// is shown and text is not drawn.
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

struct TCreateParams {
  String Caption;
  DWORD Style = 0;
  DWORD ExStyle = 0;
  int X = 0, Y = 0, Width = 0, Height = 0;
  HWND WndParent = 0;
  String WinClassName;
};

// Window styles our controls read.
constexpr DWORD WS_POPUP = 0x80000000u;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_DLGFRAME = 0x00400000;
constexpr DWORD WS_VSCROLL = 0x00200000;
constexpr DWORD WS_HSCROLL = 0x00100000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_THICKFRAME = 0x00040000;
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD WS_EX_DLGMODALFRAME = 0x00000001;
constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200;
// The platform draws new-style (three-dimensional) controls.
constexpr bool NewStyleControls = true;

class TWidgetPeer;

class TWinControl : public TControl {
 public:
  explicit TWinControl(TComponent* owner);
  ~TWinControl() override;

  // The window of our window table, created on first use (parents first).
  HWND Handle();
  bool HandleAllocated() const { return handle_ != 0; }
  void HandleNeeded() { Handle(); }
  // Destroys and creates the window again when it exists (children too).
  void RecreateWnd();

  int ControlCount() const { return static_cast<int>(controls_.size()); }
  TControl* Controls(int index) const { return controls_[index]; }
  void InsertControl(TControl* c);
  void RemoveControl(TControl* c);
  // The visible graphic or windowed child at the client point, or null.
  TControl* ControlAtPos(TPoint p, bool allowDisabled = false) const;

  // Raises when the control cannot take the focus.
  virtual void SetFocus();
  bool Focused() const;
  virtual bool CanFocus() const;
  int TabOrder() const { return tabOrder_; }
  void SetTabOrder(int order);
  bool TabStop() const { return tabStop_; }
  void SetTabStop(bool v);
  bool Ctl3D() const { return ctl3D_; }
  void SetCtl3D(bool v);
  bool ParentCtl3D = true;
  // A brush in the control's colour (what its background is painted with).
  TBrush* Brush();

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

  // The toolkit side of this control's window (null while there is none).
  TWidgetPeer* Peer() const { return peer_; }
  // The control whose window has this handle, or null.
  static TWinControl* FindControl(HWND hwnd);

 protected:
  virtual void CreateParams(TCreateParams& params);
  // CreateWnd makes the window and its widget; CreateHandle calls it and then
  // creates the windows of the visible children.
  virtual void CreateWnd();
  virtual void DestroyWnd();
  void CreateHandle();
  // Destroys the windows of the children, then this one through DestroyWnd.
  // ~TWinControl calls it too, but by then overrides of DestroyWnd no longer
  // run: a class whose DestroyWnd does work calls DestroyHandle in its own
  // destructor (after MarkDestroying, so that Destroying() reads true).
  void DestroyHandle();
  // Makes this control's widget: a painted surface by default; the standard
  // controls make toolkit controls.
  virtual void CreateWidget();
  virtual void KeyDown(WORD& key, TShiftState shift);
  virtual void KeyUp(WORD& key, TShiftState shift);
  virtual void KeyPress(WideChar& key);
  virtual void DoEnter();
  virtual void DoExit();
  // WM_PAINT: the canvas is already limited to the area being painted.
  virtual void PaintWindow() {}
  // Paints the graphic children on this control's backing image.
  void PaintControls();
  void BoundsChanged(const TRect& old) override;
  void Loaded() override;
  // Lays out the aligned children.
  void AlignControls();
  void SetPeer(TWidgetPeer* peer) { peer_ = peer; }

 private:
  friend class TControl;
  friend class TWidgetPeer;
  friend struct ControlAccess;
  void HandlePaint();
  void HandleKeyMessage(TMessage& m);
  void UpdateTabOrder();
  std::vector<TControl*> controls_;
  std::unique_ptr<TBrush> brush_;
  HWND handle_ = 0;
  TWidgetPeer* peer_ = nullptr;
  int tabOrder_ = -1;
  bool tabOrderStored_ = false;
  bool tabStop_ = false;
  bool ctl3D_ = true;
  bool aligning_ = false;
};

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

// The form that (through its parents) holds the control, or null.
TCustomForm* GetParentForm(TControl* control);
