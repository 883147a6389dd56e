#pragma once
// Window classes, windows and per-thread message queues.
#include <functional>
#include "platform/win32/WinTypes.h"

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
};

struct WNDCLASS {
  UINT style;
  WNDPROC lpfnWndProc;
  const char* lpszClassName;
};

struct CREATESTRUCT {
  void* lpCreateParams;
  HWND hwndParent;
  const char* lpszName;
  const char* lpszClass;
};

// Standard message numbers.
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_CANCELMODE = 0x001F;
constexpr UINT WM_NCCREATE = 0x0081;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_SYSCHAR = 0x0106;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_HSCROLL = 0x0114;
constexpr UINT WM_VSCROLL = 0x0115;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_COPY = 0x0301;
constexpr UINT WM_PASTE = 0x0302;
constexpr UINT WM_USER = 0x0400;

constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

constexpr UINT SMTO_NORMAL = 0x0000;
constexpr UINT SMTO_BLOCK = 0x0001;
constexpr UINT SMTO_ABORTIFHUNG = 0x0002;

constexpr int GWLP_USERDATA = -21;

// Wake mask of MsgWaitForMultipleObjects: any message or send.
constexpr DWORD QS_ALLINPUT = 0x04FF;

BOOL RegisterClass(const WNDCLASS* wc);            // false, error 1410, when the name exists
BOOL UnregisterClass(const char* className);
BOOL GetClassInfo(const char* className, WNDCLASS* wc);

// Creates a window owned by the calling thread; its procedure receives
// WM_NCCREATE and WM_CREATE (lParam: CREATESTRUCT*) before this returns.
HWND CreateWindowEx(DWORD exStyle, const char* className, const char* windowName, DWORD style,
                    int x, int y, int width, int height, HWND parent, void* menu, void* instance,
                    void* param);
// Sends WM_DESTROY then WM_NCDESTROY and removes the window; later posts to it fail,
// messages still queued for it are dropped and sends waiting for it return 0.
// Only the owning thread may destroy a window (else error 5). A thread that ends
// takes its windows with it, without messages.
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId);
LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value);
LONG_PTR GetWindowLongPtr(HWND hwnd, int index);
LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Queues the message for the window's thread; false with error 1400 for a window
// that does not exist or was destroyed. hwnd 0 posts to the calling thread.
BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// False with error 1444 for an id that names no live thread.
BOOL PostThreadMessage(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);

// Same thread: a direct call of the procedure. Another thread: waits until that
// thread serves it, serving sends addressed to the caller's thread meanwhile. When
// the window is gone, or goes before it serves the send, or its thread ends while
// it runs the procedure (exit() called inside it): 0 with error 1400.
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// As SendMessage, but returns at the time-out at the latest: 0 with error 1460.
// A send not yet picked up is cancelled; one already started finishes on the
// target thread and its result is dropped. Nonzero on success, *result set.
// The time-out runs on the real monotonic clock, not the test clock of Clock.h.
// SMTO_BLOCK: the caller serves no sends while it waits; SMTO_ABORTIFHUNG is ignored.
// A window that is gone, or goes before it serves the send: 0 with error 1400.
LRESULT SendMessageTimeout(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags,
                           UINT timeout, DWORD_PTR* result);

// Pending sends to the calling thread are served first by all three.
BOOL PeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
BOOL GetMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax);  // 0 on WM_QUIT
BOOL WaitMessage();
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessage(const MSG* msg);

// Waits for one of the handles or for a message or send to the calling thread
// (result WAIT_OBJECT_0 + count then). Sends are served inside the wait; a wake
// mask of 0 lets only the handles and the time-out end it. Posted messages wake
// it while any is queued, not only new ones; a pending quit does not.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                DWORD milliseconds, DWORD wakeMask);

namespace platform {
// Called on the posting thread whenever a post or send makes the target thread's
// queue non-empty; the GUI layer uses it to wake Qt's event loop for the main thread.
// It is called without any platform lock held, and only on that transition, so the
// woken loop must serve the queue until HasPendingMessages() is false. An empty
// function removes the hook; a thread's hook goes when the thread ends.
void SetQueueWakeHook(DWORD threadId, std::function<void()> hook);
// True when the calling thread has posted messages, sends or a quit waiting.
bool HasPendingMessages();
// Caps every time-out of SendMessageTimeout (0: no cap), so a test of a send that
// is never served does not wait out the caller's full time-out.
void SetSendTimeoutLimitForTesting(UINT milliseconds);
}  // namespace platform
