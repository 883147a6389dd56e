#pragma once
// The keyboard as our windows see it: the key state, the virtual keys and
// characters of toolkit key events, and auto-repeat as the platform reports it
// (repeated key-downs with the previous-state bit, one key-up at the end).
// Shared by the GUI layer's own .cpp files only; main thread only.
#include <functional>
#include <string>
#include "platform/win32/WinTypes.h"

class QKeyEvent;

namespace platform::vcl::detail {

// One key message as a window gets it, with the characters a key-down types.
struct KeyStroke {
  bool down = false;
  bool alt = false;   // the system key messages (WM_SYSKEYDOWN, WM_SYSCHAR)
  WORD vk = 0;        // 0: a key the platform has no code for (its characters still go)
  LPARAM data = 0;    // repeat count 1, extended, Alt, previous-state and transition bits
  std::u16string chars;
};
using KeySink = std::function<void(const KeyStroke&)>;

// The virtual key of a toolkit key, and whether the platform calls it extended.
WORD VirtualKey(const QKeyEvent* e, bool& extended);
// What the key types: the toolkit's text, with the platform's control
// characters where the toolkit gives none.
std::u16string KeyCharacters(const QKeyEvent* e, WORD vk);

// Takes one toolkit key event (press or release) and hands the resulting key
// strokes to `sink`, the key state already updated for each. A timed release
// is held back until the next key event or a short while: when the press that
// follows has the same time it is the toolkit's auto-repeat, and the key stays
// down (one key-up at the end). A key-down of a key already down carries the
// previous-state bit, whatever the toolkit says.
void FeedKeyEvent(const QKeyEvent* e, KeySink sink);
// Delivers a held-back release now (the focus moves, a window goes away).
void FlushHeldRelease();
// Our windows lost the keyboard: the releases will not come to us.
void ForgetHeldKeys();

// The mouse buttons held, in the key state (VK_LBUTTON and the others).
void NoteMouseButtons(int qtButtons);

}  // namespace platform::vcl::detail
