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

namespace {

using platform::vcl::detail::WidgetOf;

struct Seen {
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  bool shiftDown;
};

class KeyProbe : public TCustomControl {
 public:
  using TCustomControl::TCustomControl;
  std::vector<Seen> seen;
  WORD consume = 0;  // CN_KEYDOWN of this key is consumed
  LRESULT dlgCode = 0;

  void WndProc(TMessage& m) override {
    switch (m.Msg) {
      case CN_KEYDOWN:
      case WM_KEYDOWN:
      case WM_KEYUP:
      case WM_CHAR:
      case WM_SETFOCUS:
      case WM_KILLFOCUS:
      case WM_CANCELMODE:
        seen.push_back({m.Msg, m.WParam, m.LParam, GetKeyState(VK_SHIFT) < 0});
        break;
      case WM_GETDLGCODE:
        m.Result = dlgCode;
        return;
    }
    if (m.Msg == CN_KEYDOWN && m.WParam == consume) {
      m.Result = 1;
      return;
    }
    TCustomControl::WndProc(m);
  }
  std::vector<UINT> Messages() const {
    std::vector<UINT> out;
    for (const Seen& s : seen) out.push_back(s.msg);
    return out;
  }
};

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

class KeyboardMouse : public ::testing::Test {
 protected:
  void SetUp() override {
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
    probe->seen.clear();
    other->seen.clear();
  }
  void TearDown() override { delete form; }
  void Press(QWidget* w, int key, Qt::KeyboardModifiers mods, const QString& text = {}, bool repeat = false) {
    QKeyEvent e(QEvent::KeyPress, key, mods, text, repeat);
    QCoreApplication::sendEvent(w, &e);
  }
  void Release(QWidget* w, int key, Qt::KeyboardModifiers mods) {
    QKeyEvent e(QEvent::KeyRelease, key, mods);
    QCoreApplication::sendEvent(w, &e);
  }

  TForm* form = nullptr;
  KeyProbe* probe = nullptr;
  KeyProbe* other = nullptr;
};

TEST_F(KeyboardMouse, AKeyComesAsKeyDownThenItsCharacter) {
  Press(WidgetOf(probe), Qt::Key_A, Qt::NoModifier, "a");
  Release(WidgetOf(probe), Qt::Key_A, Qt::NoModifier);
  ASSERT_EQ(probe->Messages(), (std::vector<UINT>{CN_KEYDOWN, WM_KEYDOWN, WM_CHAR, WM_KEYUP}));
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
    ASSERT_GE(probe->seen.size(), 2u);
    EXPECT_EQ(probe->seen[1].msg, WM_KEYDOWN);
    EXPECT_EQ(probe->seen[1].wParam, c.vk);
    EXPECT_EQ((probe->seen[1].lParam & KF_EXTENDED_BIT) != 0, c.extended);
    Release(WidgetOf(probe), c.key, c.mods);
  }
  Press(WidgetOf(probe), Qt::Key_Up, Qt::KeypadModifier);
  EXPECT_EQ(GetKeyState(VK_NUMLOCK) & 1, 0) << "keypad cursor keys mean Num Lock is off";
  Press(WidgetOf(probe), Qt::Key_8, Qt::KeypadModifier, "8");
  EXPECT_EQ(GetKeyState(VK_NUMLOCK) & 1, 1);

  probe->seen.clear();
  Press(WidgetOf(probe), Qt::Key_A, Qt::ShiftModifier, "A", true);
  ASSERT_EQ(probe->seen.size(), 3u);
  EXPECT_TRUE(probe->seen[1].shiftDown);
  EXPECT_EQ(KeyDataToShiftState(probe->seen[1].lParam), ssShift);
  EXPECT_NE(probe->seen[1].lParam & KF_REPEAT_BIT, 0) << "held down";
  Release(WidgetOf(probe), Qt::Key_Shift, Qt::NoModifier);
  EXPECT_GE(GetKeyState(VK_SHIFT), 0);

  probe->seen.clear();
  Press(WidgetOf(probe), Qt::Key_C, Qt::ControlModifier);
  ASSERT_EQ(probe->seen.size(), 3u);
  EXPECT_EQ(probe->seen[2].wParam, 3u) << "Ctrl+C types character 3";
}

TEST_F(KeyboardMouse, TabMovesTheFocusUnlessTheControlWantsIt) {
  Press(WidgetOf(probe), Qt::Key_Tab, Qt::NoModifier, "\t");
  EXPECT_TRUE(other->Focused());
  EXPECT_EQ(probe->Messages(), (std::vector<UINT>{CN_KEYDOWN, WM_KILLFOCUS}));
  EXPECT_EQ(other->Messages(), std::vector<UINT>{WM_SETFOCUS});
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
  EXPECT_EQ(probe->seen[0].wParam, WPARAM(other->Handle()));
  ASSERT_EQ(other->seen.size(), 1u);
  EXPECT_EQ(other->seen[0].msg, WM_SETFOCUS);
  EXPECT_EQ(other->seen[0].wParam, WPARAM(probe->Handle()));
  EXPECT_EQ(GetFocus(), other->Handle());
  EXPECT_EQ(form->ActiveControl(), other);
  other->SetEnabled(false);
  EXPECT_THROW(other->SetFocus(), Exception);
}

TEST_F(KeyboardMouse, ABoxEndsTheFocusedControlsModes) {
  ResponderScope scope([](const platform::vcl::TModalRequest&) { return platform::vcl::TModalAnswer{IDOK, {}}; });
  Application->MessageBox("Port closed", "COM5", MB_OK);
  EXPECT_EQ(probe->Messages(), std::vector<UINT>{WM_CANCELMODE});
  EXPECT_TRUE(probe->Focused());
}

TEST_F(KeyboardMouse, AGraphicControlGetsItsMouseInItsOwnCoordinates) {
  auto* g = new GraphicProbe(form);
  g->SetParent(form);
  g->SetBounds(150, 20, 40, 30);
  QWidget* w = WidgetOf(form);
  auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent e(type, at, w->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
  };
  send(QEvent::MouseButtonPress, {155, 25}, Qt::LeftButton, Qt::LeftButton);
  send(QEvent::MouseMove, {250, 120}, Qt::NoButton, Qt::LeftButton);  // held: still its own
  send(QEvent::MouseButtonRelease, {160, 30}, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(g->log, (std::vector<String>{"down 5,5", "move 100,100", "click", "up 10,10"}));
  g->log.clear();
  send(QEvent::MouseButtonPress, {155, 25}, Qt::LeftButton, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, {100, 100}, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(g->log, (std::vector<String>{"down 5,5", "up -50,80"})) << "no click when released outside";
}

}  // namespace
