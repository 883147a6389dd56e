// The terminal and the emulators as a stored form describes them: each published
// property loads through its writer, so the writer's rules hold for stored values.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/vcl/FormReader.h"
#include "terminal/ADTrmEmu.h"
#include "terminal/support/TerminalTestSupport.h"

using namespace platform::vcl;

namespace {

// Owns every object read from a form and supplies the published handlers that stored event lines
// name. Only CursorMoved keeps its arguments, for the check to read.
class TTerminalHolder : public TComponent {
 public:
  using TComponent::TComponent;
  void Notify(TObject*) {}
  void Key(TObject*, WORD&, TShiftState) {}
  void KeyChar(TObject*, WideChar&) {}
  void Mouse(TObject*, TMouseButton, TShiftState, int, int) {}
  void MouseMoved(TObject*, TShiftState, int, int) {}
  void CursorMoved(TObject*, int row, int col) { moved = {row, col}; }
  void ProcessChar(TObject*, char, AnsiString&, TAdEmuCommandList*, TAdCharSource) {}
  std::pair<int, int> moved{0, 0};
};

void RegisterHolder() {
  // The static initializer runs the registration on the first call only, so each test can call
  // RegisterHolder without registering twice.
  static const bool once = [] {
    RegisterTerminalClasses();
    RegisterPersistentClass("TTerminalHolder", "TComponent");
    PublishMethod("TTerminalHolder", "Notify", &TTerminalHolder::Notify);
    PublishMethod("TTerminalHolder", "Key", &TTerminalHolder::Key);
    PublishMethod("TTerminalHolder", "KeyChar", &TTerminalHolder::KeyChar);
    PublishMethod("TTerminalHolder", "Mouse", &TTerminalHolder::Mouse);
    PublishMethod("TTerminalHolder", "MouseMoved", &TTerminalHolder::MouseMoved);
    PublishMethod("TTerminalHolder", "CursorMoved", &TTerminalHolder::CursorMoved);
    PublishMethod("TTerminalHolder", "ProcessChar", &TTerminalHolder::ProcessChar);
    return true;
  }();
  (void)once;
}

template <class T>
T* Find(TComponent& holder, const char* name) {
  // Returns nullptr when no component has the name, or when it is not a T.
  return dynamic_cast<T*>(holder.FindComponent(name));
}

// One stored property: the lines that set it inside the object, components the
// form holds besides it, and what the loaded object must show.
template <class T>
struct StoredCase {
  // The property lines, written inside the Subject object.
  const char* lines;
  // Sibling objects, written after Subject inside the holder.
  const char* besides;
  std::function<void(T&, TTerminalHolder&)> check;
};

using TermCase = StoredCase<TAdTerminal>;

// Each row in the order of the terminal's type information.
std::vector<TermCase> TerminalCases() {
  auto notifyOf = [](TTerminalHolder& h) { return TNotifyEvent(&h, &TTerminalHolder::Notify); };
  auto keyOf = [](TTerminalHolder& h) { return TKeyEvent(&h, &TTerminalHolder::Key); };
  auto mouseOf = [](TTerminalHolder& h) { return TMouseEvent(&h, &TTerminalHolder::Mouse); };
  // Port2 follows Port1, so Port1 is already placed when the stored reference to Port2 is read.
  const char* twoPorts = "  object Port1: TApdComPort\n  end\n  object Port2: TApdComPort\n  end\n";
  const char* twoEmulators = "  object Vt1: TAdVT100Emulator\n  end\n  object Vt2: TAdVT100Emulator\n  end\n";
  return {
      {"Active = False", "", [](TAdTerminal& t, TTerminalHolder&) { EXPECT_FALSE(t.Active()); }},
      {"AutoCopy = False", "", [](TAdTerminal& t, TTerminalHolder&) { EXPECT_FALSE(t.AutoCopy); }},
      {"AutoScrollback = False", "", [](TAdTerminal& t, TTerminalHolder&) { EXPECT_FALSE(t.AutoScrollback()); }},
      {"BlinkTime = 100", "", [](TAdTerminal& t, TTerminalHolder&) { EXPECT_EQ(t.BlinkTime(), 250); }},
      {"BlinkTime = -5", "", [](TAdTerminal& t, TTerminalHolder&) { EXPECT_EQ(t.BlinkTime(), 0); }},
      {"BorderStyle = bsNone", "", [](TAdTerminal& t, TTerminalHolder&) { EXPECT_EQ(t.BorderStyle(), bsNone); }},
      {"Capture = cmOn", "",
       [](TAdTerminal& t, TTerminalHolder&) {
         EXPECT_EQ(t.Capture(), cmOn);
         EXPECT_TRUE(std::filesystem::exists(DefaultCaptureFile));
       }},
      {"CaptureFile = 'stored.cap'", "",
       [](TAdTerminal& t, TTerminalHolder&) { EXPECT_EQ(t.CaptureFile(), "stored.cap"); }},
      {"Columns = 132\n    Columns = 0", "", [](TAdTerminal& t, TTerminalHolder&) { EXPECT_EQ(t.Columns(), 132); }},
      // Port1 comes first and is taken up when it is placed; the stored reference wins.
      {"ComPort = Port2", twoPorts,
       [](TAdTerminal& t, TTerminalHolder& h) {
         auto* port = Find<TApdComPort>(h, "Port2");
         EXPECT_EQ(t.ComPort(), port);
         EXPECT_EQ(port->PrimaryTerminal, &t);
         // Binding the port does not create the window handle.
         EXPECT_FALSE(t.HandleAllocated());
       }},
      {"CursorType = ctUnderline", "",
       [](TAdTerminal& t, TTerminalHolder&) { EXPECT_EQ(t.CursorType(), ctUnderline); }},
      {"FollowCursor = False", "", [](TAdTerminal& t, TTerminalHolder&) { EXPECT_FALSE(t.FollowCursor()); }},
      {"HalfDuplex = True", "", [](TAdTerminal& t, TTerminalHolder&) { EXPECT_TRUE(t.HalfDuplex); }},
      {"HideScrollbars = True", "", [](TAdTerminal& t, TTerminalHolder&) { EXPECT_TRUE(t.HideScrollbars()); }},
      {"LazyByteDelay = 512\n    LazyByteDelay = 1025", "",
       [](TAdTerminal& t, TTerminalHolder&) { EXPECT_EQ(t.LazyByteDelay(), 512); }},
      {"LazyTimeDelay = 50\n    LazyTimeDelay = 1001", "",
       [](TAdTerminal& t, TTerminalHolder&) { EXPECT_EQ(t.LazyTimeDelay(), 50); }},
      {"MouseSelect = False", "", [](TAdTerminal& t, TTerminalHolder&) { EXPECT_FALSE(t.MouseSelect()); }},
      {"PasteToPort = True", "", [](TAdTerminal& t, TTerminalHolder&) { EXPECT_TRUE(t.PasteToPort); }},
      {"PasteToScreen = True", "", [](TAdTerminal& t, TTerminalHolder&) { EXPECT_TRUE(t.PasteToScreen); }},
      {"Rows = 30\n    Rows = -1", "", [](TAdTerminal& t, TTerminalHolder&) { EXPECT_EQ(t.Rows(), 30); }},
      {"ScrollbackRows = 300", "", [](TAdTerminal& t, TTerminalHolder&) { EXPECT_EQ(t.ScrollbackRows(), 300); }},
      {"Scrollback = True", "", [](TAdTerminal& t, TTerminalHolder&) { EXPECT_TRUE(t.Scrollback()); }},
      {"UseLazyDisplay = False", "", [](TAdTerminal& t, TTerminalHolder&) { EXPECT_FALSE(t.UseLazyDisplay); }},
      {"WantAllKeys = False", "", [](TAdTerminal& t, TTerminalHolder&) { EXPECT_FALSE(t.WantAllKeys); }},
      {"FreezeScrollBack = False", "", [](TAdTerminal& t, TTerminalHolder&) { EXPECT_FALSE(t.FreezeScrollBack); }},
      {"OnCursorMoved = CursorMoved", "",
       [](TAdTerminal& t, TTerminalHolder& h) {
         ASSERT_TRUE(t.OnCursorMoved);
         t.OnCursorMoved(nullptr, 3, 7);
         EXPECT_EQ(h.moved, std::make_pair(3, 7));
       }},
      {"Align = alClient", "", [](TAdTerminal& t, TTerminalHolder&) { EXPECT_EQ(t.Align(), alClient); }},
      {"Color = clNavy", "", [](TAdTerminal& t, TTerminalHolder&) { EXPECT_EQ(t.Color(), clNavy); }},
      {"Ctl3D = False", "", [](TAdTerminal& t, TTerminalHolder&) { EXPECT_FALSE(t.Ctl3D()); }},
      // Vt1 comes first and is taken up when it is placed; the stored reference wins.
      {"Emulator = Vt2", twoEmulators,
       [](TAdTerminal& t, TTerminalHolder& h) {
         auto* vt2 = Find<TAdVT100Emulator>(h, "Vt2");
         EXPECT_EQ(t.Emulator(), vt2);
         EXPECT_EQ(vt2->Terminal(), &t);
         EXPECT_EQ(Find<TAdVT100Emulator>(h, "Vt1")->Terminal(), nullptr);
       }},
      {"Enabled = False", "", [](TAdTerminal& t, TTerminalHolder&) { EXPECT_FALSE(t.Enabled()); }},
      {"Font.Color = clYellow\n    Font.Size = 12", "",
       [](TAdTerminal& t, TTerminalHolder&) {
         EXPECT_EQ(t.Font()->Color(), clYellow);
         EXPECT_EQ(t.Font()->Size(), 12);
       }},
      {"Height = 150", "", [](TAdTerminal& t, TTerminalHolder&) { EXPECT_EQ(t.Height(), 150); }},
      {"ParentColor = True", "", [](TAdTerminal& t, TTerminalHolder&) { EXPECT_TRUE(t.ParentColor()); }},
      {"ParentCtl3D = False", "", [](TAdTerminal& t, TTerminalHolder&) { EXPECT_FALSE(t.ParentCtl3D); }},
      {"ParentFont = True", "", [](TAdTerminal& t, TTerminalHolder&) { EXPECT_TRUE(t.ParentFont()); }},
      {"TabOrder = 3", "", [](TAdTerminal& t, TTerminalHolder&) { EXPECT_EQ(t.TabOrder(), 3); }},
      {"TabStop = False", "", [](TAdTerminal& t, TTerminalHolder&) { EXPECT_FALSE(t.TabStop()); }},
      {"Visible = False", "", [](TAdTerminal& t, TTerminalHolder&) { EXPECT_FALSE(t.Visible()); }},
      {"Width = 400", "", [](TAdTerminal& t, TTerminalHolder&) { EXPECT_EQ(t.Width(), 400); }},
      // The platform has no popup menus: the reference is read and left.
      {"PopupMenu = PopupMenu1", "", [](TAdTerminal&, TTerminalHolder&) {}},
      {"OnClick = Notify\n    OnDblClick = Notify\n    OnExit = Notify", "",
       [notifyOf](TAdTerminal& t, TTerminalHolder& h) {
         EXPECT_TRUE(t.OnClick == notifyOf(h));
         EXPECT_TRUE(t.OnDblClick == notifyOf(h));
         EXPECT_TRUE(t.OnExit == notifyOf(h));
       }},
      {"OnKeyDown = Key\n    OnKeyPress = KeyChar\n    OnKeyUp = Key", "",
       [keyOf](TAdTerminal& t, TTerminalHolder& h) {
         EXPECT_TRUE(t.OnKeyDown == keyOf(h));
         EXPECT_TRUE(t.OnKeyPress == TKeyPressEvent(&h, &TTerminalHolder::KeyChar));
         EXPECT_TRUE(t.OnKeyUp == keyOf(h));
       }},
      {"OnMouseDown = Mouse\n    OnMouseMove = MouseMoved\n    OnMouseUp = Mouse", "",
       [mouseOf](TAdTerminal& t, TTerminalHolder& h) {
         EXPECT_TRUE(t.OnMouseDown == mouseOf(h));
         EXPECT_TRUE(t.OnMouseMove == TMouseMoveEvent(&h, &TTerminalHolder::MouseMoved));
         EXPECT_TRUE(t.OnMouseUp == mouseOf(h));
       }},
      {"Version = 'v1'", "", [](TAdTerminal&, TTerminalHolder&) {}},
  };
}

// Reads the holder with one object of the class, named Subject, ahead of besides.
void ReadSubject(TTerminalHolder& holder, const char* cls, const char* lines, const char* besides) {
  // For class TAdTerminal, lines "Width = 400" and no besides, the text is "object Holder:
  // TTerminalHolder\n  object Subject: TAdTerminal\n    Width = 400\n  end\nend\n".
  ReadForm(&holder, String("object Holder: TTerminalHolder\n  object Subject: ") + cls + "\n    " + lines +
                        "\n  end\n" + besides + "end\n");
}

// Each case in a form of its own, whose Subject must be made a Made.
template <class Made, class T>
void ReadEach(const char* cls, const std::vector<StoredCase<T>>& cases) {
  // Every case reads into a fresh holder, so no value set by an earlier case can satisfy a later
  // check.
  for (const StoredCase<T>& c : cases) {
    SCOPED_TRACE(String(cls) + ": " + c.lines);
    TTerminalHolder holder(nullptr);
    try {
      ReadSubject(holder, cls, c.lines, c.besides);
    } catch (const Exception& e) {
      // A read error fails that case only, and the loop goes on to the next one.
      ADD_FAILURE() << e.Message;
      continue;
    }
    auto* subject = Find<Made>(holder, "Subject");
    // A failed assertion here returns from ReadEach, which skips the remaining cases.
    ASSERT_NE(subject, nullptr);
    c.check(*subject, holder);
  }
}

}  // namespace

TEST(TerminalStoredForm, EveryPublishedPropertyLoadsThroughItsWriter) {
  RegisterHolder();
  // The scratch directory lives while every case runs, including the Capture case, which expects
  // DefaultCaptureFile to exist.
  termtest::ScratchDir dir;
  ReadEach<TAdTerminal>("TAdTerminal", TerminalCases());
}

TEST(TerminalStoredForm, APropertyTheTerminalDoesNotPublishIsRefused) {
  RegisterHolder();
  TTerminalHolder holder(nullptr);
  try {
    // Answerback is loaded by the emulators, but the terminal class must reject it with
    // EReadError; a read that succeeds fails the test.
    ReadSubject(holder, "TAdTerminal", "Answerback = 'x'", "");
    FAIL() << "read";
  } catch (const EReadError& e) {
    EXPECT_NE(e.Message.find("Property Answerback does not exist"), String::npos) << e.Message;
  }
}

// The rows every emulator class shares, then each class's own.
TEST(TerminalStoredForm, EveryEmulatorPropertyLoadsThroughItsWriter) {
  RegisterHolder();
  using EmuCase = StoredCase<TAdTerminalEmulator>;
  const char* twoTerminals = "  object Term1: TAdTerminal\n  end\n  object Term2: TAdTerminal\n  end\n";
  // Term2 follows Term1, so Term1 has already bound the emulator when the stored reference to
  // Term2 is read; Term1 must end with no emulator.
  const std::vector<EmuCase> shared = {
      // Term1 binds the emulator when it is placed; the stored reference wins.
      {"Terminal = Term2", twoTerminals,
       [](TAdTerminalEmulator& e, TTerminalHolder& h) {
         auto* term2 = Find<TAdTerminal>(h, "Term2");
         EXPECT_EQ(e.Terminal(), term2);
         EXPECT_EQ(term2->Emulator(), &e);
         EXPECT_EQ(Find<TAdTerminal>(h, "Term1")->Emulator(), nullptr);
       }},
      {"Answerback = ''", "", [](TAdTerminalEmulator& e, TTerminalHolder&) { EXPECT_EQ(e.Answerback, ""); }},
      {"OnProcessChar = ProcessChar", "",
       [](TAdTerminalEmulator& e, TTerminalHolder& h) {
         EXPECT_TRUE(e.OnProcessChar == TAdOnProcessChar(&h, &TTerminalHolder::ProcessChar));
       }},
      {"Version = 'v1'", "", [](TAdTerminalEmulator&, TTerminalHolder&) {}},
  };
  // This case is added only for the VT100 class because its check casts to TAdVT100Emulator&, and
  // that cast throws for a TTY emulator.
  const EmuCase upper = {"DisplayUpperASCII = True", "", [](TAdTerminalEmulator& e, TTerminalHolder&) {
                           EXPECT_TRUE(dynamic_cast<TAdVT100Emulator&>(e).DisplayUpperASCII);
                         }};
  ReadEach<TAdTTYEmulator>("TAdTTYEmulator", shared);
  // The VT100 class gets a copy of the shared cases plus its own, so the TTY run above is
  // unaffected.
  std::vector<EmuCase> vt100 = shared;
  vt100.push_back(upper);
  ReadEach<TAdVT100Emulator>("TAdVT100Emulator", vt100);
}
