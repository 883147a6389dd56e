#pragma once
// Window calls that act on the windows of our controls: invalidation and
// painting, scrolling pixels, scroll bars, the caret, focus, the keyboard
// state, window styles and window timers. Main thread only.
#include <vector>
#include "platform/vcl/Graphics.h"
#include "platform/win32/Messages.h"

// Messages beyond the core set.
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_SETFONT = 0x0030;
constexpr UINT WM_GETDLGCODE = 0x0087;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;
constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
constexpr UINT WM_MOUSEWHEEL = 0x020A;
constexpr UINT WM_CAPTURECHANGED = 0x0215;

// The component library's own notifications (control and component messages).
constexpr UINT CM_BASE = 0xB000;
constexpr UINT CM_ACTIVATE = CM_BASE + 0;
constexpr UINT CM_DEACTIVATE = CM_BASE + 1;
constexpr UINT CM_FONTCHANGED = CM_BASE + 2;
constexpr UINT CM_COLORCHANGED = CM_BASE + 3;
constexpr UINT CM_CTL3DCHANGED = CM_BASE + 4;
constexpr UINT CM_TEXTCHANGED = CM_BASE + 5;
constexpr UINT CM_VISIBLECHANGED = CM_BASE + 6;
constexpr UINT CM_ENABLEDCHANGED = CM_BASE + 7;
constexpr UINT CM_PARENTFONTCHANGED = CM_BASE + 8;
constexpr UINT CM_PARENTCOLORCHANGED = CM_BASE + 9;
constexpr UINT CM_MOUSEENTER = CM_BASE + 10;
constexpr UINT CM_MOUSELEAVE = CM_BASE + 11;
constexpr UINT CM_RECREATEWND = CM_BASE + 12;
constexpr UINT CM_DIALOGKEY = CM_BASE + 13;
constexpr UINT CM_BUTTONPRESSED = CM_BASE + 14;
constexpr UINT CM_SHOWINGCHANGED = CM_BASE + 15;
constexpr UINT CM_RUNONMAIN = CM_BASE + 16;  // the application window's marshalled call
constexpr UINT CM_FOCUSCHANGED = CM_BASE + 17;   // to the form: lParam the focused control
constexpr UINT CM_CONTROLREMOVED = CM_BASE + 18;  // to the form: lParam the control leaving it
// Key messages offered to the focused control before the platform handles them:
// a nonzero result consumes the key (no key-down event, no character).
constexpr UINT CN_BASE = 0xBC00;
constexpr UINT CN_KEYDOWN = CN_BASE + WM_KEYDOWN;
constexpr UINT CN_KEYUP = CN_BASE + WM_KEYUP;
constexpr UINT CN_CHAR = CN_BASE + WM_CHAR;
constexpr UINT CN_SYSKEYDOWN = CN_BASE + WM_SYSKEYDOWN;
constexpr UINT CN_SYSCHAR = CN_BASE + WM_SYSCHAR;

// WM_GETDLGCODE answers.
constexpr LRESULT DLGC_WANTARROWS = 0x0001;
constexpr LRESULT DLGC_WANTTAB = 0x0002;
constexpr LRESULT DLGC_WANTALLKEYS = 0x0004;
constexpr LRESULT DLGC_HASSETSEL = 0x0008;
constexpr LRESULT DLGC_WANTCHARS = 0x0080;

// Mouse message wParam flags.
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;
constexpr WPARAM MK_MBUTTON = 0x0010;

// Key message lParam bits.
constexpr LPARAM KF_EXTENDED_BIT = 1 << 24;
constexpr LPARAM KF_ALTDOWN_BIT = 1 << 29;
constexpr LPARAM KF_REPEAT_BIT = 1 << 30;

// Virtual key codes; letters and digits are their upper-case ASCII codes.
constexpr WORD VK_LBUTTON = 0x01;
constexpr WORD VK_RBUTTON = 0x02;
constexpr WORD VK_CANCEL = 0x03;
constexpr WORD VK_MBUTTON = 0x04;
constexpr WORD VK_BACK = 0x08;
constexpr WORD VK_TAB = 0x09;
constexpr WORD VK_CLEAR = 0x0C;
constexpr WORD VK_RETURN = 0x0D;
constexpr WORD VK_SHIFT = 0x10;
constexpr WORD VK_CONTROL = 0x11;
constexpr WORD VK_MENU = 0x12;
constexpr WORD VK_PAUSE = 0x13;
constexpr WORD VK_CAPITAL = 0x14;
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
constexpr WORD VK_SELECT = 0x29;
constexpr WORD VK_EXECUTE = 0x2B;
constexpr WORD VK_SNAPSHOT = 0x2C;
constexpr WORD VK_INSERT = 0x2D;
constexpr WORD VK_DELETE = 0x2E;
constexpr WORD VK_HELP = 0x2F;
constexpr WORD VK_LWIN = 0x5B;
constexpr WORD VK_RWIN = 0x5C;
constexpr WORD VK_APPS = 0x5D;
constexpr WORD VK_NUMPAD0 = 0x60;
constexpr WORD VK_NUMPAD1 = 0x61;
constexpr WORD VK_NUMPAD2 = 0x62;
constexpr WORD VK_NUMPAD3 = 0x63;
constexpr WORD VK_NUMPAD4 = 0x64;
constexpr WORD VK_NUMPAD5 = 0x65;
constexpr WORD VK_NUMPAD6 = 0x66;
constexpr WORD VK_NUMPAD7 = 0x67;
constexpr WORD VK_NUMPAD8 = 0x68;
constexpr WORD VK_NUMPAD9 = 0x69;
constexpr WORD VK_MULTIPLY = 0x6A;
constexpr WORD VK_ADD = 0x6B;
constexpr WORD VK_SEPARATOR = 0x6C;
constexpr WORD VK_SUBTRACT = 0x6D;
constexpr WORD VK_DECIMAL = 0x6E;
constexpr WORD VK_DIVIDE = 0x6F;
constexpr WORD VK_F1 = 0x70;  // VK_F1 + n - 1 up to F24
constexpr WORD VK_F12 = 0x7B;
constexpr WORD VK_F24 = 0x87;
constexpr WORD VK_NUMLOCK = 0x90;
constexpr WORD VK_SCROLL = 0x91;
constexpr WORD VK_LSHIFT = 0xA0;
constexpr WORD VK_RSHIFT = 0xA1;
constexpr WORD VK_LCONTROL = 0xA2;
constexpr WORD VK_RCONTROL = 0xA3;
constexpr WORD VK_LMENU = 0xA4;
constexpr WORD VK_RMENU = 0xA5;
constexpr WORD VK_OEM_1 = 0xBA;       // ;:
constexpr WORD VK_OEM_PLUS = 0xBB;    // =+
constexpr WORD VK_OEM_COMMA = 0xBC;
constexpr WORD VK_OEM_MINUS = 0xBD;
constexpr WORD VK_OEM_PERIOD = 0xBE;
constexpr WORD VK_OEM_2 = 0xBF;       // /?
constexpr WORD VK_OEM_3 = 0xC0;       // `~
constexpr WORD VK_OEM_4 = 0xDB;       // [{
constexpr WORD VK_OEM_5 = 0xDC;       // backslash |
constexpr WORD VK_OEM_6 = 0xDD;       // ]}
constexpr WORD VK_OEM_7 = 0xDE;       // '"

// Invalidation and painting. A null rectangle means the whole client area.
BOOL InvalidateRect(HWND hwnd, const TRect* rect, BOOL erase);
BOOL ValidateRect(HWND hwnd, const TRect* rect);
// Paints the invalid part now (WM_PAINT sent at once) when there is one.
BOOL UpdateWindow(HWND hwnd);
// The bounding box of the invalid part; false when nothing is invalid.
BOOL GetUpdateRect(HWND hwnd, TRect* rect, BOOL erase);
BOOL GetClientRect(HWND hwnd, TRect* rect);
// Moves the client pixels by (dx, dy) within `scroll` (null: the client area),
// clipped to `clip`; the invalid part moves along and only the uncovered strip
// is added to it. A caret in the scrolled area is hidden meanwhile and moves
// with the pixels.
BOOL ScrollWindow(HWND hwnd, int dx, int dy, const TRect* scroll, const TRect* clip);

// Scroll bars of a window with WS_HSCROLL or WS_VSCROLL.
constexpr int SB_HORZ = 0;
constexpr int SB_VERT = 1;
constexpr int SB_CTL = 2;
constexpr int SB_BOTH = 3;
constexpr WORD SB_LINEUP = 0;
constexpr WORD SB_LINELEFT = 0;
constexpr WORD SB_LINEDOWN = 1;
constexpr WORD SB_LINERIGHT = 1;
constexpr WORD SB_PAGEUP = 2;
constexpr WORD SB_PAGELEFT = 2;
constexpr WORD SB_PAGEDOWN = 3;
constexpr WORD SB_PAGERIGHT = 3;
constexpr WORD SB_THUMBPOSITION = 4;
constexpr WORD SB_THUMBTRACK = 5;
constexpr WORD SB_TOP = 6;
constexpr WORD SB_LEFT = 6;
constexpr WORD SB_BOTTOM = 7;
constexpr WORD SB_RIGHT = 7;
constexpr WORD SB_ENDSCROLL = 8;
constexpr UINT SIF_RANGE = 0x0001;
constexpr UINT SIF_PAGE = 0x0002;
constexpr UINT SIF_POS = 0x0004;
constexpr UINT SIF_DISABLENOSCROLL = 0x0008;
constexpr UINT SIF_TRACKPOS = 0x0010;
constexpr UINT SIF_ALL = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS;
// Width of a vertical and height of a horizontal scroll bar, in pixels.
constexpr int kScrollBarSize = 17;

struct SCROLLINFO {
  UINT cbSize = sizeof(SCROLLINFO);
  UINT fMask = 0;
  int nMin = 0;
  int nMax = 0;
  UINT nPage = 0;
  int nPos = 0;
  int nTrackPos = 0;
};

// Page is kept within the range's size and the position within
// nMin .. nMax - max(nPage - 1, 0); returns the new position. Whatever the
// window's style, setting the range or page shows the bar when the range
// exceeds the page and hides it when the page covers the range (with
// SIF_DISABLENOSCROLL it is disabled instead). The bar's style bit follows;
// the client area changes at once and the window gets WM_SIZE.
// Scroll messages carry the thumb position in 16 bits (HIWORD of wParam):
// read it as int16_t for ranges below 0.
int SetScrollInfo(HWND hwnd, int bar, const SCROLLINFO* info, BOOL redraw);
BOOL GetScrollInfo(HWND hwnd, int bar, SCROLLINFO* info);
int SetScrollPos(HWND hwnd, int bar, int pos, BOOL redraw);  // returns the old position
int GetScrollPos(HWND hwnd, int bar);
BOOL SetScrollRange(HWND hwnd, int bar, int minPos, int maxPos, BOOL redraw);

// Window styles: the style given at creation; a changed style takes effect when
// the window is created again.
constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;
LONG GetWindowLong(HWND hwnd, int index);
LONG SetWindowLong(HWND hwnd, int index, LONG value);  // returns the previous value

// One caret for the main thread, owned by a window. Created hidden; ShowCaret
// and HideCaret nest: it shows only after as many shows as hides (and one more
// for the creation). It blinks at GetCaretBlinkTime.
BOOL CreateCaret(HWND hwnd, void* bitmap, int width, int height);
BOOL DestroyCaret();
BOOL ShowCaret(HWND hwnd);  // false when not its owner or already shown
BOOL HideCaret(HWND hwnd);
BOOL SetCaretPos(int x, int y);
BOOL GetCaretPos(TPoint* point);
UINT GetCaretBlinkTime();
BOOL SetCaretBlinkTime(UINT milliseconds);

// Focus: the window that gets the keys. WM_KILLFOCUS and WM_SETFOCUS are sent
// at once. Returns the window that had the focus.
HWND SetFocus(HWND hwnd);
HWND GetFocus();

// The keyboard state as our windows saw it (high bit: down; low bit: toggled).
short GetKeyState(int virtualKey);
BOOL GetKeyboardState(BYTE* keys256);
BOOL SetKeyboardState(const BYTE* keys256);

// The pointer's screen position as our windows last saw it (while a button is
// held the window that took the press keeps seeing it outside its area).
BOOL GetCursorPos(TPoint* point);
BOOL SetCursorPos(int x, int y);
// Mouse capture: the capture window gets every mouse message of our windows,
// in its client coordinates (outside its area too). A button press captures
// the mouse for a control with csCaptureMouse until the last button comes up.
// The window losing it gets WM_CAPTURECHANGED (lParam the new one). Returns
// the window that had it.
HWND SetCapture(HWND hwnd);
BOOL ReleaseCapture();
HWND GetCapture();
BOOL ScreenToClient(HWND hwnd, TPoint* point);
BOOL ClientToScreen(HWND hwnd, TPoint* point);

// Window timers: WM_TIMER (wParam the id) reaches the window every `ms`.
uintptr_t SetTimer(HWND hwnd, uintptr_t id, UINT milliseconds, void* unused);
BOOL KillTimer(HWND hwnd, uintptr_t id);

namespace platform::vcl {
// What tests look at.
struct CaretState {
  HWND owner = 0;   // 0: no caret
  TRect rect;       // client coordinates of the owner
  int hideCount = 0;
  bool shown = false;  // hide count 0
};
CaretState GetCaretState();
// The invalid part of a window as rectangles (client coordinates).
std::vector<TRect> GetUpdateRegion(HWND hwnd);
}  // namespace platform::vcl
