// The keyboard state, key translation and auto-repeat of our windows, and the
// shift states of key and mouse messages.
#include "platform/vcl/Keyboard.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QTimer>
#include <cstring>
#include <memory>

#include "platform/vcl/Control.h"
#include "platform/vcl/GuiPrivate.h"
#include "platform/vcl/WindowCalls.h"

namespace platform::vcl::detail {

namespace {

// The key state table shared by every function here: bit 0x80 of an entry means the key is down
// and bit 1 is its toggle state. The static initialiser runs once, on the first call, and turns
// Num Lock on.
BYTE* Keys() {
  static BYTE keys[256] = {};
  static const bool numLockOn = (keys[VK_NUMLOCK] = 1, true);  // toggled on, as on most keyboards
  (void)numLockOn;
  return keys;
}

// A press of Num Lock, Caps Lock or Scroll Lock flips the toggle bit only when the key was up, so
// auto-repeated presses of a held lock key do not toggle it again. A release clears only the down
// bit and keeps the toggle.
void NoteKey(WORD vk, bool down) {
  BYTE* keys = Keys();
  if (down) {
    if (!(keys[vk] & 0x80) && (vk == VK_NUMLOCK || vk == VK_CAPITAL || vk == VK_SCROLL)) keys[vk] ^= 1;
    keys[vk] |= 0x80;
  } else {
    keys[vk] &= static_cast<BYTE>(~0x80);
  }
}

// The toolkit tells the Num Lock state only through the keypad keys it sends.
void NoteNumLock(const QKeyEvent* e) {
  // Only keypad events tell anything: a keypad digit means Num Lock is on, and a keypad navigation
  // key means it is off.
  if (!(e->modifiers() & Qt::KeypadModifier)) return;
  const int k = e->key();
  if (k >= Qt::Key_0 && k <= Qt::Key_9) {
    Keys()[VK_NUMLOCK] |= 1;
    return;
  }
  switch (k) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Insert:
    case Qt::Key_Delete:
    case Qt::Key_Clear:
      Keys()[VK_NUMLOCK] &= static_cast<BYTE>(~1);
      break;
    default:
      break;
  }
}

// The message data holds a repeat count of 1 in the low bits, the extended and Alt flags, and the
// previous-state bit for repeats and for every key-up. Bit 31 is set as the transition bit of a
// release. Characters are filled in only for key-downs, and the key state is updated before the
// stroke reaches any sink.
KeyStroke Stroke(const QKeyEvent* e, bool down, bool repeat) {
  KeyStroke s;
  bool extended = false;
  s.down = down;
  s.vk = VirtualKey(e, extended);
  s.alt = (e->modifiers() & Qt::AltModifier) != 0;
  s.data = 1;
  if (extended) s.data |= KF_EXTENDED_BIT;
  if (s.alt) s.data |= KF_ALTDOWN_BIT;
  if (!down || repeat) s.data |= KF_REPEAT_BIT;  // a key-up was down before
  if (!down) s.data |= static_cast<LPARAM>(1u << 31);
  if (down) s.chars = KeyCharacters(e, s.vk);
  if (s.vk) NoteKey(s.vk, down);
  return s;
}

// How long a timed release waits for the press of an auto-repeat that the
// toolkit delivered late (its own look-ahead missed it).
constexpr int kRepeatPressWaitMs = 30;

// At most one release waits at a time. The event is a clone because the toolkit's event is not
// ours to keep. The timer is made on first use and reused after that.
struct HeldRelease {
  std::unique_ptr<QKeyEvent> event;
  KeySink sink;
  QTimer* timer = nullptr;
};

HeldRelease& Held() {
  static HeldRelease* held = new HeldRelease;
  return *held;
}

// Starting the timer again restarts the 30 ms wait. When it runs out, FlushHeldRelease delivers
// the release.
void HoldRelease(const QKeyEvent* e, KeySink sink) {
  HeldRelease& h = Held();
  h.event.reset(e->clone());
  h.sink = std::move(sink);
  if (!h.timer) {
    h.timer = new QTimer();
    h.timer->setSingleShot(true);
    QObject::connect(h.timer, &QTimer::timeout, [] { FlushHeldRelease(); });
  }
  h.timer->start(kRepeatPressWaitMs);
}

// The native scan code is compared too, so a release and a press of different physical keys with
// the same toolkit key code are not taken for one auto-repeat.
bool SameKey(const QKeyEvent& a, const QKeyEvent& b) {
  return a.key() == b.key() && a.nativeScanCode() == b.nativeScanCode();
}

}  // namespace

// Rewrites only the down bit of Shift, Ctrl and Alt from the toolkit's modifier mask and keeps
// each toggle bit. For example, an entry of 0x81 with Shift not in the mask becomes 0x01.
void NoteModifiers(int qtModifiers) {
  BYTE* keys = Keys();
  auto set = [&](WORD vk, bool down) { keys[vk] = static_cast<BYTE>((keys[vk] & 1) | (down ? 0x80 : 0)); };
  set(VK_SHIFT, qtModifiers & Qt::ShiftModifier);
  set(VK_CONTROL, qtModifiers & Qt::ControlModifier);
  set(VK_MENU, qtModifiers & Qt::AltModifier);
}

// The same for the three mouse buttons, from the toolkit's button mask.
void NoteMouseButtons(int qtButtons) {
  BYTE* keys = Keys();
  auto set = [&](WORD vk, Qt::MouseButton b) {
    keys[vk] = static_cast<BYTE>((keys[vk] & 1) | ((qtButtons & b) ? 0x80 : 0));
  };
  set(VK_LBUTTON, Qt::LeftButton);
  set(VK_RBUTTON, Qt::RightButton);
  set(VK_MBUTTON, Qt::MiddleButton);
}

// A held release followed by a press of the same key with the same timestamp was the toolkit's
// auto-repeat: the release is dropped and the press is marked as a repeat. Any other event first
// delivers the held release, so strokes keep their order.
void FeedKeyEvent(const QKeyEvent* e, KeySink sink) {
  const bool press = e->type() == QEvent::KeyPress;
  HeldRelease& h = Held();
  bool repeatOfHeld = false;
  if (h.event) {
    if (press && e->timestamp() == h.event->timestamp() && SameKey(*h.event, *e)) {
      h.event.reset();  // the toolkit's auto-repeat: the key never went up
      h.sink = nullptr;
      h.timer->stop();
      repeatOfHeld = true;
    } else {
      FlushHeldRelease();
    }
  }
  bool extended = false;
  const WORD vk = VirtualKey(e, extended);
  // This is read before NoteModifiers runs, because for Shift, Ctrl or Alt themselves
  // NoteModifiers would already have set the down bit and made their first press look like a
  // repeat.
  const bool wasDown = vk && (Keys()[vk] & 0x80);  // before the modifiers of this event count
  NoteModifiers(static_cast<int>(e->modifiers()));
  NoteNumLock(e);
  if (press) {
    sink(Stroke(e, true, repeatOfHeld || wasDown || e->isAutoRepeat()));
    return;
  }
  // A release marked as auto-repeat is dropped here, so no key-up reaches the sink for it.
  if (e->isAutoRepeat()) return;  // its press follows; the key stays down
  // A release without a time cannot be matched with a press: it goes at once.
  if (e->timestamp() != 0 && QCoreApplication::instance()) {
    HoldRelease(e, std::move(sink));
    return;
  }
  sink(Stroke(e, false, false));
}

// The event and sink are moved out before the sink runs, so a sink that feeds another key event or
// flushes again finds nothing held.
void FlushHeldRelease() {
  HeldRelease& h = Held();
  if (!h.event) return;
  std::unique_ptr<QKeyEvent> e = std::move(h.event);
  KeySink sink = std::move(h.sink);
  h.sink = nullptr;
  if (h.timer) h.timer->stop();
  KeyStroke s = Stroke(e.get(), false, false);
  if (sink) sink(s);
}

// Any held release is delivered first. Then every key except the three mouse buttons loses its
// down bit and keeps its toggle.
void ForgetHeldKeys() {
  FlushHeldRelease();
  BYTE* keys = Keys();
  for (int vk = 0; vk < 256; ++vk)
    if (vk != VK_LBUTTON && vk != VK_RBUTTON && vk != VK_MBUTTON) keys[vk] &= 1;
}

// Delete types nothing. Ctrl+letter without Alt gives the control character vk - 'A' + 1, for
// example Ctrl+C gives 3, but only when the toolkit gave no text or the plain letter. Ctrl+Alt
// keeps the toolkit's text.
std::u16string KeyCharacters(const QKeyEvent* e, WORD vk) {
  if (vk == VK_DELETE) return {};  // the platform types no character for it
  std::u16string chars;
  for (QChar ch : e->text()) chars.push_back(ch.unicode());
  const Qt::KeyboardModifiers m = e->modifiers();
  const bool ctrl = (m & Qt::ControlModifier) != 0;
  const bool alt = (m & Qt::AltModifier) != 0;
  if (ctrl && !alt && vk >= 'A' && vk <= 'Z') {
    // Some toolkit back ends give no text, or the plain letter, for Ctrl+letter.
    bool plain = chars.size() == 1 && ((chars[0] >= u'a' && chars[0] <= u'z') || (chars[0] >= u'A' && chars[0] <= u'Z'));
    if (chars.empty() || plain) return std::u16string(1, static_cast<char16_t>(vk - 'A' + 1));
  }
  if (vk == VK_TAB && chars.empty() && !ctrl && !alt) return u"\t";  // Shift+Tab types a tab too
  return chars;
}

// Letters map to the upper-case ASCII codes. Digits map to '0' through '9', or to VK_NUMPAD0 plus
// the digit on the keypad. F1 to F24 run on from VK_F1, so Qt::Key_F5 gives VK_F1 + 4.
WORD VirtualKey(const QKeyEvent* e, bool& extended) {
  const int k = e->key();
  const bool keypad = (e->modifiers() & Qt::KeypadModifier) != 0;
  extended = false;
  if (k >= Qt::Key_A && k <= Qt::Key_Z) return static_cast<WORD>('A' + (k - Qt::Key_A));
  if (k >= Qt::Key_0 && k <= Qt::Key_9)
    return keypad ? static_cast<WORD>(VK_NUMPAD0 + (k - Qt::Key_0)) : static_cast<WORD>('0' + (k - Qt::Key_0));
  if (k >= Qt::Key_F1 && k <= Qt::Key_F24) return static_cast<WORD>(VK_F1 + (k - Qt::Key_F1));
  // A navigation key counts as extended only when it does not come from the keypad.
  auto nav = [&](WORD vk) {
    extended = !keypad;
    return vk;
  };
  switch (k) {
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Return: return VK_RETURN;
    // The keypad's Enter is the extended form of VK_RETURN.
    case Qt::Key_Enter: extended = true; return VK_RETURN;
    case Qt::Key_Insert: return nav(VK_INSERT);
    case Qt::Key_Delete: return nav(VK_DELETE);
    case Qt::Key_Home: return nav(VK_HOME);
    case Qt::Key_End: return nav(VK_END);
    case Qt::Key_Left: return nav(VK_LEFT);
    case Qt::Key_Up: return nav(VK_UP);
    case Qt::Key_Right: return nav(VK_RIGHT);
    case Qt::Key_Down: return nav(VK_DOWN);
    case Qt::Key_PageUp: return nav(VK_PRIOR);
    case Qt::Key_PageDown: return nav(VK_NEXT);
    case Qt::Key_Clear: return VK_CLEAR;
    case Qt::Key_Pause: return VK_PAUSE;
    case Qt::Key_Print: return VK_SNAPSHOT;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: extended = e->nativeScanCode() == 105; return VK_CONTROL;
    case Qt::Key_Alt: return VK_MENU;
    case Qt::Key_AltGr: extended = true; return VK_MENU;
    case Qt::Key_Meta: extended = true; return VK_LWIN;
    case Qt::Key_Menu: extended = true; return VK_APPS;
    case Qt::Key_CapsLock: return VK_CAPITAL;
    case Qt::Key_NumLock: extended = true; return VK_NUMLOCK;
    case Qt::Key_ScrollLock: return VK_SCROLL;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_Asterisk: return keypad ? VK_MULTIPLY : '8';
    case Qt::Key_Plus: return keypad ? VK_ADD : VK_OEM_PLUS;
    case Qt::Key_Minus: return keypad ? VK_SUBTRACT : VK_OEM_MINUS;
    case Qt::Key_Slash: extended = keypad; return keypad ? VK_DIVIDE : VK_OEM_2;
    case Qt::Key_Period: return keypad ? VK_DECIMAL : VK_OEM_PERIOD;
    case Qt::Key_Comma: return keypad ? VK_DECIMAL : VK_OEM_COMMA;
    case Qt::Key_Semicolon:
    case Qt::Key_Colon: return VK_OEM_1;
    case Qt::Key_Equal: return VK_OEM_PLUS;
    case Qt::Key_Less: return VK_OEM_COMMA;
    case Qt::Key_Underscore: return VK_OEM_MINUS;
    case Qt::Key_Greater: return VK_OEM_PERIOD;
    case Qt::Key_Question: return VK_OEM_2;
    case Qt::Key_QuoteLeft:
    case Qt::Key_AsciiTilde: return VK_OEM_3;
    case Qt::Key_BracketLeft:
    case Qt::Key_BraceLeft: return VK_OEM_4;
    case Qt::Key_Backslash:
    case Qt::Key_Bar: return VK_OEM_5;
    case Qt::Key_BracketRight:
    case Qt::Key_BraceRight: return VK_OEM_6;
    case Qt::Key_Apostrophe:
    case Qt::Key_QuoteDbl: return VK_OEM_7;
    // Symbols typed with Shift map to the code of their unshifted key as on a US layout, so '!'
    // gives '1'.
    case Qt::Key_Exclam: return '1';
    case Qt::Key_At: return '2';
    case Qt::Key_NumberSign: return '3';
    case Qt::Key_Dollar: return '4';
    case Qt::Key_Percent: return '5';
    case Qt::Key_AsciiCircum: return '6';
    case Qt::Key_Ampersand: return '7';
    case Qt::Key_ParenLeft: return '9';
    case Qt::Key_ParenRight: return '0';
    // A key with no code gives 0; KeyCharacters still supplies its text.
    default: return 0;
  }
}

}  // namespace platform::vcl::detail

// The down bit becomes 0x8000, which makes the short negative, and the toggle bit stays in bit 0.
// An entry of 0x81 gives 0x8001. A code outside 0 to 255 gives 0.
short GetKeyState(int vk) {
  if (vk < 0 || vk > 255) return 0;
  BYTE k = platform::vcl::detail::Keys()[vk];
  return static_cast<short>(((k & 0x80) ? 0x8000 : 0) | (k & 1));
}

// Copies all 256 entries out; a null buffer gives FALSE and nothing is copied.
BOOL GetKeyboardState(BYTE* keys) {
  if (!keys) return FALSE;
  std::memcpy(keys, platform::vcl::detail::Keys(), 256);
  return TRUE;
}

// Replaces all 256 entries, including the toggle bits; a null buffer gives FALSE.
BOOL SetKeyboardState(const BYTE* keys) {
  if (!keys) return FALSE;
  std::memcpy(platform::vcl::detail::Keys(), keys, 256);
  return TRUE;
}

// Shift and Ctrl come from the key state, and Alt comes from the message's own Alt flag.
TShiftState KeyDataToShiftState(LPARAM keyData) {
  TShiftState s = 0;
  if (GetKeyState(VK_SHIFT) < 0) s |= ssShift;
  if (GetKeyState(VK_CONTROL) < 0) s |= ssCtrl;
  if (keyData & KF_ALTDOWN_BIT) s |= ssAlt;
  return s;
}

// Mouse message flags carry no Alt bit, so Alt is taken from the key state.
TShiftState KeysToShiftState(WPARAM keys) {
  TShiftState s = 0;
  if (keys & MK_SHIFT) s |= ssShift;
  if (keys & MK_CONTROL) s |= ssCtrl;
  if (keys & MK_LBUTTON) s |= ssLeft;
  if (keys & MK_RBUTTON) s |= ssRight;
  if (keys & MK_MBUTTON) s |= ssMiddle;
  if (GetKeyState(VK_MENU) < 0) s |= ssAlt;
  return s;
}
