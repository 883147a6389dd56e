// Keys, characters, the keyboard state, focus and the mouse as controls receive them.
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>
#include <gtest/gtest.h>

#include "gui/support/GuiTest.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/GuiPrivate.h"
#include "platform/vcl/StdCtrls.h"

namespace {

using platform::vcl::detail::WidgetOf;

// One message as the probe received it, with Shift read through GetKeyState at that moment, so a
// test can check the keyboard state as it stood when the message arrived.
struct Seen {
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  bool shiftDown;
};

// A focusable control that logs key, focus and mouse messages in arrival order, answers
// WM_GETDLGCODE with dlgCode and can stop CN_KEYDOWN before the base class sees it.
class KeyProbe : public TCustomControl {
 public:
  using TCustomControl::TCustomControl;
  std::vector<Seen> seen;
  WORD consume = 0;  // CN_KEYDOWN of this key is consumed
  // Answer to WM_GETDLGCODE; flags such as DLGC_WANTTAB decide whether navigation keys reach the
  // control or are taken by the form.
  LRESULT dlgCode = 0;
  bool ownKeys = false;  // answers CN_KEYDOWN itself: no dialog keys at all

  void WndProc(TMessage& m) override {
    switch (m.Msg) {
      case CN_KEYDOWN:
      case WM_KEYDOWN:
      case WM_KEYUP:
      case WM_CHAR:
      case WM_SYSCHAR:
      case WM_SETFOCUS:
      case WM_KILLFOCUS:
      case WM_CANCELMODE:
      case WM_LBUTTONDOWN:
      case WM_LBUTTONUP:
      case WM_MOUSEMOVE:
      case WM_CAPTURECHANGED:
        // Logged messages still go on to the base WndProc below, so recording does not change
        // behaviour.
        seen.push_back({m.Msg, m.WParam, m.LParam, GetKeyState(VK_SHIFT) < 0});
        break;
      case WM_GETDLGCODE:
        // Answered here and never passed on, so dlgCode alone decides what the control asks for.
        m.Result = dlgCode;
        return;
    }
    if (m.Msg == CN_KEYDOWN && (ownKeys || m.WParam == consume)) {
      // Returning skips the base WndProc: the consumed key gets Result 1 and nothing more follows
      // it, while with ownKeys any other key gets 0 and still goes on to WM_KEYDOWN and WM_CHAR,
      // but the base class never gets to treat Enter or Esc as dialog keys.
      m.Result = m.WParam == consume ? 1 : 0;
      return;
    }
    TCustomControl::WndProc(m);
  }
  std::vector<UINT> Messages() const {
    std::vector<UINT> out;
    for (const Seen& s : seen) out.push_back(s.msg);
    return out;
  }
  // The pointers point into seen and become invalid once seen is cleared or grows.
  std::vector<const Seen*> Only(UINT msg) const {
    std::vector<const Seen*> out;
    for (const Seen& s : seen)
      if (s.msg == msg) out.push_back(&s);
    return out;
  }
  // The characters typed, WM_CHAR and WM_SYSCHAR alike.
  std::u16string Typed() const {
    std::u16string out;
    for (const Seen& s : seen)
      if (s.msg == WM_CHAR || s.msg == WM_SYSCHAR) out.push_back(static_cast<char16_t>(s.wParam));
    return out;
  }
  // The mouse messages as "kind x,y".
  std::vector<std::string> Mouse() const {
    std::vector<std::string> out;
    for (const Seen& s : seen) {
      // lParam holds x in the low word and y in the high word; reading each as int16_t keeps
      // negatives, so a low word of 0xFFE2 gives x = -30.
      int x = static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(s.lParam)));
      int y = static_cast<int16_t>(HIWORD(static_cast<uintptr_t>(s.lParam)));
      std::string at = " " + std::to_string(x) + "," + std::to_string(y);
      if (s.msg == WM_LBUTTONDOWN) out.push_back("down" + at);
      if (s.msg == WM_LBUTTONUP) out.push_back("up" + at);
      if (s.msg == WM_MOUSEMOVE) out.push_back("move" + at);
      // A capture change carries no point, so it is logged without coordinates.
      if (s.msg == WM_CAPTURECHANGED) out.push_back("capture lost");
    }
    return out;
  }
};

// A windowless control that logs its mouse callbacks and Click, so a test can see the coordinates
// its parent form passes down, translated into this control's own area.
class GraphicProbe : public TGraphicControl {
 public:
  using TGraphicControl::TGraphicControl;
  std::vector<String> log;

 protected:
  void MouseDown(TMouseButton, TShiftState, int x, int y) override { log.push_back("down " + Pt(x, y)); }
  void MouseMove(TShiftState, int x, int y) override { log.push_back("move " + Pt(x, y)); }
  void MouseUp(TMouseButton, TShiftState, int x, int y) override { log.push_back("up " + Pt(x, y)); }
  void Click() override { log.push_back("click"); }
  static String Pt(int x, int y) { return std::to_string(x) + "," + std::to_string(y); }
};

// Each test starts with a shown 300 by 200 form holding two focusable probes, probe above other,
// and with probe focused.
class KeyboardMouse : public ::testing::Test {
 protected:
  void SetUp() override {
    BYTE keys[256] = {};  // no key held from an earlier test
    // Num Lock starts on (low bit set) so the keypad test can see it switched off.
    keys[VK_NUMLOCK] = 1;
    SetKeyboardState(keys);
    form = new TForm(nullptr);
    form->SetBounds(0, 0, 300, 200);
    probe = new KeyProbe(form);
    probe->SetParent(form);
    probe->SetBounds(10, 10, 100, 50);
    probe->SetTabStop(true);
    other = new KeyProbe(form);
    other->SetParent(form);
    other->SetBounds(10, 100, 100, 50);
    other->SetTabStop(true);
    form->Show();
    probe->SetFocus();
    // The logs are cleared after SetFocus so the focus messages from setup don't appear in any
    // test.
    probe->seen.clear();
    other->seen.clear();
  }
  // Controls the tests create with form as owner are not deleted on their own; only form is
  // deleted here.
  void TearDown() override { delete form; }
  void Press(QWidget* w, int key, Qt::KeyboardModifiers mods, const QString& text = {}, bool repeat = false) {
    QKeyEvent e(QEvent::KeyPress, key, mods, text, repeat);
    // sendEvent delivers at once, so messages that are not held back are already logged when Press
    // returns.
    QCoreApplication::sendEvent(w, &e);
  }
  void Release(QWidget* w, int key, Qt::KeyboardModifiers mods) {
    QKeyEvent e(QEvent::KeyRelease, key, mods);
    QCoreApplication::sendEvent(w, &e);
  }
  // A key event with the time stamp a window system gives it.
  void Timed(QWidget* w, bool press, int key, const QString& text, quint64 time, bool repeat) {
    QKeyEvent e(press ? QEvent::KeyPress : QEvent::KeyRelease, key, Qt::NoModifier, text, repeat);
    // The time stamp is what lets a release and a press at one time be told apart from two
    // separate strokes.
    e.setTimestamp(time);
    QCoreApplication::sendEvent(w, &e);
  }
  // Used with PumpUntil, since a key-up may arrive only after the event loop has run.
  bool KeyUpArrived(KeyProbe* p) { return !p->seen.empty() && p->seen.back().msg == WM_KEYUP; }
  void Mouse(QWidget* w, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
    // The global position comes from the widget itself, so the cursor position read later matches
    // the point given here.
    QMouseEvent e(type, at, w->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
  }

  TForm* form = nullptr;
  KeyProbe* probe = nullptr;
  KeyProbe* other = nullptr;
};

TEST_F(KeyboardMouse, AKeyComesAsKeyDownThenItsCharacter) {
  Press(WidgetOf(probe), Qt::Key_A, Qt::NoModifier, "a");
  Release(WidgetOf(probe), Qt::Key_A, Qt::NoModifier);
  // CN_KEYDOWN comes first, giving the control its chance before WM_KEYDOWN; the character follows
  // the key-down.
  ASSERT_EQ(probe->Messages(), (std::vector<UINT>{CN_KEYDOWN, WM_KEYDOWN, WM_CHAR, WM_KEYUP}));
  // The key messages carry the virtual key 'A', while WM_CHAR carries the typed lower-case 'a'.
  EXPECT_EQ(probe->seen[0].wParam, WPARAM('A'));
  EXPECT_EQ(probe->seen[1].wParam, WPARAM('A'));
  EXPECT_EQ(probe->seen[2].wParam, WPARAM('a'));
  EXPECT_EQ(probe->seen[1].lParam & KF_EXTENDED_BIT, 0);
  EXPECT_NE(probe->seen[3].lParam & KF_REPEAT_BIT, 0) << "a key-up was down before";
}

TEST_F(KeyboardMouse, AConsumedKeyGoesNoFurther) {
  probe->consume = VK_ESCAPE;
  Press(WidgetOf(probe), Qt::Key_Escape, Qt::NoModifier, "\x1b");
  EXPECT_EQ(probe->Messages(), std::vector<UINT>{CN_KEYDOWN});
}

TEST_F(KeyboardMouse, KeyDataAndKeyboardStateFollowTheKeys) {
  struct Case {
    int key;
    Qt::KeyboardModifiers mods;
    WORD vk;
    bool extended;
  };
  // Up without the keypad flag is the separate cursor key and is marked extended; the same key
  // from the keypad is not.
  const Case cases[] = {
      {Qt::Key_Up, Qt::NoModifier, VK_UP, true},            // the separate cursor keys
      {Qt::Key_Up, Qt::KeypadModifier, VK_UP, false},       // keypad 8 with Num Lock off
      {Qt::Key_8, Qt::KeypadModifier, VK_NUMPAD8, false},
      {Qt::Key_Enter, Qt::KeypadModifier, VK_RETURN, true},
      {Qt::Key_Delete, Qt::NoModifier, VK_DELETE, true},
      {Qt::Key_F5, Qt::NoModifier, VK_F1 + 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vk);
    probe->seen.clear();
    Press(WidgetOf(probe), c.key, c.mods);
    // Only CN_KEYDOWN and WM_KEYDOWN are sure to come, since these presses carry no text.
    ASSERT_GE(probe->seen.size(), 2u);
    EXPECT_EQ(probe->seen[1].msg, WM_KEYDOWN);
    EXPECT_EQ(probe->seen[1].wParam, c.vk);
    EXPECT_EQ((probe->seen[1].lParam & KF_EXTENDED_BIT) != 0, c.extended);
    // Each key is released before the next case so no key stays held.
    Release(WidgetOf(probe), c.key, c.mods);
  }
  // Num Lock is worked out from the keys: keypad Up turns it off, keypad 8 turns it back on.
  Press(WidgetOf(probe), Qt::Key_Up, Qt::KeypadModifier);
  EXPECT_EQ(GetKeyState(VK_NUMLOCK) & 1, 0) << "keypad cursor keys mean Num Lock is off";
  Press(WidgetOf(probe), Qt::Key_8, Qt::KeypadModifier, "8");
  EXPECT_EQ(GetKeyState(VK_NUMLOCK) & 1, 1);

  probe->seen.clear();
  // The press is flagged as a toolkit repeat, so the key-down must carry the repeat bit.
  Press(WidgetOf(probe), Qt::Key_A, Qt::ShiftModifier, "A", true);
  // Three messages: CN_KEYDOWN, WM_KEYDOWN and WM_CHAR.
  ASSERT_EQ(probe->seen.size(), 3u);
  EXPECT_TRUE(probe->seen[1].shiftDown);
  EXPECT_EQ(KeyDataToShiftState(probe->seen[1].lParam), ssShift);
  EXPECT_NE(probe->seen[1].lParam & KF_REPEAT_BIT, 0) << "held down";
  // Releasing Shift clears its high bit, so GetKeyState is no longer negative.
  Release(WidgetOf(probe), Qt::Key_Shift, Qt::NoModifier);
  EXPECT_GE(GetKeyState(VK_SHIFT), 0);

  probe->seen.clear();
  Press(WidgetOf(probe), Qt::Key_C, Qt::ControlModifier);
  ASSERT_EQ(probe->seen.size(), 3u);
  // No text comes with the press, yet the character is made from the key: 'C' is 0x43 and 0x43 &
  // 0x1F = 3.
  EXPECT_EQ(probe->seen[2].wParam, 3u) << "Ctrl+C types character 3";
}

TEST_F(KeyboardMouse, TabMovesTheFocusUnlessTheControlWantsIt) {
  // With dlgCode 0 the Tab only reaches CN_KEYDOWN, then focus moves to the next tab stop, other.
  Press(WidgetOf(probe), Qt::Key_Tab, Qt::NoModifier, "\t");
  EXPECT_TRUE(other->Focused());
  EXPECT_EQ(probe->Messages(), (std::vector<UINT>{CN_KEYDOWN, WM_KILLFOCUS}));
  EXPECT_EQ(other->Messages(), std::vector<UINT>{WM_SETFOCUS});
  // Once other asks for Tab, it keeps the focus and gets the key-down and the character instead.
  other->dlgCode = DLGC_WANTTAB;
  other->seen.clear();
  Press(WidgetOf(other), Qt::Key_Tab, Qt::NoModifier, "\t");
  EXPECT_TRUE(other->Focused());
  EXPECT_EQ(other->Messages(), (std::vector<UINT>{CN_KEYDOWN, WM_KEYDOWN, WM_CHAR}));
}

TEST_F(KeyboardMouse, SetFocusTellsBothWindows) {
  other->SetFocus();
  ASSERT_EQ(probe->seen.size(), 1u);
  EXPECT_EQ(probe->seen[0].msg, WM_KILLFOCUS);
  // WM_KILLFOCUS names the window gaining focus and WM_SETFOCUS names the one losing it.
  EXPECT_EQ(probe->seen[0].wParam, WPARAM(other->Handle()));
  ASSERT_EQ(other->seen.size(), 1u);
  EXPECT_EQ(other->seen[0].msg, WM_SETFOCUS);
  EXPECT_EQ(other->seen[0].wParam, WPARAM(probe->Handle()));
  EXPECT_EQ(GetFocus(), other->Handle());
  EXPECT_EQ(form->ActiveControl(), other);
  // A disabled control cannot take the focus, and asking throws.
  other->SetEnabled(false);
  EXPECT_THROW(other->SetFocus(), Exception);
}

TEST_F(KeyboardMouse, ABoxEndsTheFocusedControlsModes) {
  // The responder answers IDOK at once, so the box returns without waiting for a user.
  ResponderScope scope([](const platform::vcl::TModalRequest&) { return platform::vcl::TModalAnswer{IDOK, {}}; });
  Application->MessageBox("Port closed", "COM5", MB_OK);
  // The box sends WM_CANCELMODE to the focused control but leaves the focus where it was.
  EXPECT_EQ(probe->Messages(), std::vector<UINT>{WM_CANCELMODE});
  EXPECT_TRUE(probe->Focused());
}

TEST_F(KeyboardMouse, AGraphicControlGetsItsMouseInItsOwnCoordinates) {
  auto* g = new GraphicProbe(form);
  g->SetParent(form);
  // g covers form points 150..190 by 20..50, so the form point 155,25 is 5,5 in g.
  g->SetBounds(150, 20, 40, 30);
  QWidget* w = WidgetOf(form);
  auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent e(type, at, w->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
  };
  send(QEvent::MouseButtonPress, {155, 25}, Qt::LeftButton, Qt::LeftButton);
  // With the button held, 250,120 is still reported to g, as 100,100, though it lies outside g.
  send(QEvent::MouseMove, {250, 120}, Qt::NoButton, Qt::LeftButton);  // held: still its own
  // Released at 10,10, inside g, so Click is logged before MouseUp.
  send(QEvent::MouseButtonRelease, {160, 30}, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(g->log, (std::vector<String>{"down 5,5", "move 100,100", "click", "up 10,10"}));
  g->log.clear();
  send(QEvent::MouseButtonPress, {155, 25}, Qt::LeftButton, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, {100, 100}, Qt::LeftButton, Qt::NoButton);
  // Released at form 100,100, that is -50,80 in g, outside it: MouseUp still comes but no Click.
  EXPECT_EQ(g->log, (std::vector<String>{"down 5,5", "up -50,80"})) << "no click when released outside";
}

TEST_F(KeyboardMouse, AHeldKeyRepeatsItsKeyDownAndComesUpOnce) {
  struct Event {
    bool press;
    quint64 time;
    bool toolkitRepeat;  // what the toolkit says
  };
  struct Case {
    const char* how;
    std::vector<Event> events;
  };
  // Each case is one stroke held from 100 to 700 with two repeats at 600 and 640, given in a
  // different toolkit form each time; all three must come out alike.
  const Case cases[] = {
      {"the toolkit marks the repeats",
       {{true, 100, false}, {false, 600, true}, {true, 600, true}, {false, 640, true}, {true, 640, true}, {false, 700, false}}},
      {"the toolkit misses the repeats: each comes as a release and a press at one time",
       {{true, 100, false}, {false, 600, false}, {true, 600, false}, {false, 640, false}, {true, 640, false}, {false, 700, false}}},
      {"repeats come as presses alone", {{true, 100, false}, {true, 600, false}, {true, 640, true}, {false, 700, false}}},
  };
  QWidget* w = WidgetOf(probe);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    probe->seen.clear();
    for (const Event& e : c.events) Timed(w, e.press, Qt::Key_A, e.press ? "a" : "", e.time, e.toolkitRepeat);
    // The final key-up may come only after the event loop runs, so the loop is pumped until it
    // arrives.
    ASSERT_TRUE(PumpUntil([&] { return KeyUpArrived(probe); }));
    std::vector<bool> repeats, offered;
    for (const Seen* s : probe->Only(WM_KEYDOWN)) repeats.push_back((s->lParam & KF_REPEAT_BIT) != 0);
    for (const Seen* s : probe->Only(CN_KEYDOWN)) offered.push_back((s->lParam & KF_REPEAT_BIT) != 0);
    // The first key-down is a fresh press, and the two repeats carry the repeat bit.
    EXPECT_EQ(repeats, (std::vector<bool>{false, true, true}));
    EXPECT_EQ(offered, repeats) << "the control sees the repeat bit before the key-down";
    EXPECT_EQ(probe->Typed(), u"aaa");
    EXPECT_EQ(probe->Only(WM_KEYUP).size(), 1u);
    // After the single key-up, 'A' no longer counts as held.
    EXPECT_GE(GetKeyState('A'), 0);

    probe->seen.clear();
    // The press at 900 comes after the key-up at 700, so it must not be taken as a repeat.
    Timed(w, true, Qt::Key_A, "a", 900, false);
    Timed(w, false, Qt::Key_A, "", 950, false);
    ASSERT_TRUE(PumpUntil([&] { return KeyUpArrived(probe); }));
    ASSERT_EQ(probe->Only(WM_KEYDOWN).size(), 1u);
    EXPECT_EQ(probe->Only(WM_KEYDOWN)[0]->lParam & KF_REPEAT_BIT, 0) << "a new press after the key-up";
  }
}

TEST_F(KeyboardMouse, AHeldBackReleaseStillComesBeforeWhatFollowsIt) {
  QWidget* w = WidgetOf(probe);
  Timed(w, true, Qt::Key_A, "a", 100, false);
  // The release of A at 150 may be held back, yet B's press at 160 makes it arrive first, so the
  // key-up for A comes before any message for B.
  Timed(w, false, Qt::Key_A, "", 150, false);
  Timed(w, true, Qt::Key_B, "b", 160, false);
  std::vector<std::pair<UINT, WPARAM>> order;
  for (const Seen& s : probe->seen) order.push_back({s.msg, s.wParam});
  EXPECT_EQ(order, (std::vector<std::pair<UINT, WPARAM>>{{CN_KEYDOWN, 'A'},
                                                          {WM_KEYDOWN, 'A'},
                                                          {WM_CHAR, 'a'},
                                                          {WM_KEYUP, 'A'},
                                                          {CN_KEYDOWN, 'B'},
                                                          {WM_KEYDOWN, 'B'},
                                                          {WM_CHAR, 'b'}}));
  probe->seen.clear();
  Timed(w, false, Qt::Key_B, "", 200, false);
  // B's release at 200 is still pending when the focus moves; it goes to probe, before its
  // WM_KILLFOCUS, and never to other.
  other->SetFocus();
  EXPECT_EQ(probe->Messages(), (std::vector<UINT>{WM_KEYUP, WM_KILLFOCUS})) << "the key-up is the old window's";
  EXPECT_TRUE(other->Only(WM_KEYUP).empty());
}

TEST_F(KeyboardMouse, KeysTheControlTakesForItselfStayWithIt) {
  auto* ok = new TButton(form);
  ok->SetParent(form);
  ok->SetBounds(150, 10, 60, 24);
  ok->ModalResult = mrOk;
  // ok is the default button and cancel the cancel button, so the form has buttons that take Enter
  // and Esc when they reach the form as dialog keys.
  ok->SetDefault(true);
  auto* cancel = new TButton(form);
  cancel->SetParent(form);
  cancel->SetBounds(150, 40, 60, 24);
  cancel->ModalResult = mrCancel;
  cancel->Cancel = true;
  struct Case {
    int key;
    Qt::KeyboardModifiers mods;
    QString text;
    WORD vk;
    std::u16string typed;
  };
  const Case cases[] = {
      {Qt::Key_Tab, Qt::NoModifier, "\t", VK_TAB, u"\t"},
      {Qt::Key_Backtab, Qt::ShiftModifier, "", VK_TAB, u"\t"},
      {Qt::Key_Up, Qt::NoModifier, "", VK_UP, u""},
      {Qt::Key_Down, Qt::NoModifier, "", VK_DOWN, u""},
      {Qt::Key_Left, Qt::NoModifier, "", VK_LEFT, u""},
      {Qt::Key_Right, Qt::NoModifier, "", VK_RIGHT, u""},
      {Qt::Key_Return, Qt::NoModifier, "\r", VK_RETURN, u"\r"},
      {Qt::Key_Enter, Qt::KeypadModifier, "\r", VK_RETURN, u"\r"},
      {Qt::Key_Escape, Qt::NoModifier, "\x1b", VK_ESCAPE, u"\x1b"},
  };
  // The terminal's way: its own CN_KEYDOWN answer; then only asking through the dialog code.
  for (bool own : {true, false}) {
    probe->ownKeys = own;
    // The dialog code asks for arrows, Tab and characters but not for all keys.
    probe->dlgCode = DLGC_WANTARROWS | DLGC_WANTTAB | DLGC_HASSETSEL | DLGC_WANTCHARS;
    for (const Case& c : cases) {
      // Only when the probe leaves CN_KEYDOWN to the base class are Enter and Esc dialog keys.
      bool dialogKey = !own && (c.vk == VK_RETURN || c.vk == VK_ESCAPE);
      SCOPED_TRACE(testing::Message() << (own ? "own answer, key " : "dialog code, key ") << c.vk);
      probe->seen.clear();
      // The modal result is reset each case so a result from an earlier key can't pass as this
      // one's.
      form->SetModalResult(mrNone);
      Press(WidgetOf(probe), c.key, c.mods, c.text);
      Release(WidgetOf(probe), c.key, c.mods);
      EXPECT_TRUE(probe->Focused());
      if (dialogKey) {
        // Without DLGC_WANTALLKEYS the form's buttons take Enter and Esc, as on the platform.
        EXPECT_EQ(form->ModalResult(), c.vk == VK_RETURN ? mrOk : mrCancel);
        EXPECT_TRUE(probe->Only(WM_KEYDOWN).empty());
        continue;
      }
      EXPECT_EQ(form->ModalResult(), mrNone);
      ASSERT_EQ(probe->Only(WM_KEYDOWN).size(), 1u);
      EXPECT_EQ(probe->Only(WM_KEYDOWN)[0]->wParam, c.vk);
      EXPECT_EQ(probe->Typed(), c.typed);
    }
  }
}

TEST_F(KeyboardMouse, CtrlWithALetterTypesItsControlCharacter) {
  struct Case {
    int key;
    Qt::KeyboardModifiers mods;
    QString text;  // what the toolkit gave
    std::u16string typed;
  };
  const Case cases[] = {
      {Qt::Key_C, Qt::ControlModifier, "", u"\x03"},
      {Qt::Key_C, Qt::ControlModifier, "c", u"\x03"},
      {Qt::Key_C, Qt::ControlModifier, "\x03", u"\x03"},
      {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, "Z", u"\x1a"},
      {Qt::Key_C, Qt::ControlModifier | Qt::AltModifier, "", u""},
      {Qt::Key_C, Qt::NoModifier, "c", u"c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    probe->seen.clear();
    Press(WidgetOf(probe), c.key, c.mods, c.text);
    Release(WidgetOf(probe), c.key, c.mods);
    EXPECT_EQ(probe->Typed(), c.typed);
  }
}

TEST_F(KeyboardMouse, ADragKeepsReportingMovesToTheControlThatTookThePress) {
  QWidget* pw = WidgetOf(probe);
  Mouse(pw, QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton, Qt::LeftButton);
  // The press makes probe the capture window.
  EXPECT_EQ(GetCapture(), probe->Handle());
  // The moves of the drag, wherever the toolkit delivers them.
  Mouse(pw, QEvent::MouseMove, {150, -30}, Qt::NoButton, Qt::LeftButton);
  // other sits at form 10,100 and probe at 10,10, so other's 20,20 is form 30,120 and probe
  // 20,110.
  Mouse(WidgetOf(other), QEvent::MouseMove, {20, 20}, Qt::NoButton, Qt::LeftButton);
  // Form 250,190 is probe 240,180.
  Mouse(WidgetOf(form), QEvent::MouseMove, {250, 190}, Qt::NoButton, Qt::LeftButton);
  TPoint cursor;
  ASSERT_TRUE(GetCursorPos(&cursor));
  ScreenToClient(probe->Handle(), &cursor);
  EXPECT_EQ(cursor, (TPoint{240, 180})) << "the pointer as the form saw it last";
  // The release ends the capture; probe is told it lost the capture before its WM_LBUTTONUP.
  Mouse(pw, QEvent::MouseButtonRelease, {150, -30}, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(GetCapture(), 0);
  EXPECT_EQ(probe->Mouse(), (std::vector<std::string>{"down 5,5", "move 150,-30", "move 20,110", "move 240,180",
                                                      "capture lost", "up 150,-30"}));
  EXPECT_TRUE(other->Mouse().empty());

  probe->seen.clear();
  // With no capture, a move goes to the window under the pointer again.
  Mouse(WidgetOf(other), QEvent::MouseMove, {20, 20}, Qt::NoButton, Qt::NoButton);
  EXPECT_TRUE(probe->Mouse().empty());
  EXPECT_EQ(other->Mouse(), std::vector<std::string>{"move 20,20"});

  // A release that never reached us does not keep the mouse from the next press.
  Mouse(pw, QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton, Qt::LeftButton);
  probe->seen.clear();
  other->seen.clear();
  // probe still holds the capture from the press without a release; a press on other takes it, and
  // probe only hears that it lost the capture.
  Mouse(WidgetOf(other), QEvent::MouseButtonPress, {20, 20}, Qt::LeftButton, Qt::LeftButton);
  EXPECT_EQ(probe->Mouse(), std::vector<std::string>{"capture lost"});
  EXPECT_EQ(other->Mouse(), std::vector<std::string>{"down 20,20"});
  EXPECT_EQ(GetCapture(), other->Handle());
  // Releases the button so no capture is left to the next test.
  Mouse(WidgetOf(other), QEvent::MouseButtonRelease, {20, 20}, Qt::LeftButton, Qt::NoButton);
}

TEST_F(KeyboardMouse, CaptureEndsWhenAnotherWindowTakesItOrABoxOpens) {
  // SetCapture returns the window that held the capture before, none at first.
  EXPECT_EQ(SetCapture(probe->Handle()), 0);
  EXPECT_EQ(SetCapture(other->Handle()), probe->Handle());
  ASSERT_EQ(probe->Only(WM_CAPTURECHANGED).size(), 1u);
  // The old holder is told which window took the capture.
  EXPECT_EQ(probe->Only(WM_CAPTURECHANGED)[0]->lParam, static_cast<LPARAM>(other->Handle()));
  ResponderScope scope([](const platform::vcl::TModalRequest&) { return platform::vcl::TModalAnswer{IDOK, {}}; });
  Application->MessageBox("Port closed", "COM5", MB_OK);
  EXPECT_EQ(GetCapture(), 0);
  ASSERT_EQ(other->Only(WM_CAPTURECHANGED).size(), 1u);
  // A box drops the capture, and the holder is told with lParam 0.
  EXPECT_EQ(other->Only(WM_CAPTURECHANGED)[0]->lParam, 0);
}

}  // namespace
