#pragma once
// Windowed controls: a window of our window table, created on first use, with
// a widget peer while it exists; children, focus and tab order, keys, painting.
#include <memory>
#include <vector>
#include "platform/vcl/Control.h"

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
