// Windows of controls: created on demand with their parents, re-created with
// their state, destroyed with their controls.
#include <gtest/gtest.h>

#include "gui/support/GuiTest.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"

namespace {

// A function-local static, so every test shares one log that outlives the controls it records; the
// fixture's SetUp clears it.
std::vector<String>& Log() {
  static std::vector<String> log;
  return log;
}

// A control that logs each creation and destruction of its window under its name; extraStyle is
// OR-ed into the creation style, so a re-creation can pick up a new style.
class Logged : public TCustomControl {
 public:
  Logged(TComponent* owner, String name) : TCustomControl(owner), name_(std::move(name)) {}
  ~Logged() override {
    // Marked first so that the log entry reads "destroying"; the window is destroyed here because
    // once the base destructor runs, virtual calls reach only the base's DestroyWnd.
    MarkDestroying();
    DestroyHandle();  // so that our DestroyWnd still runs
  }
  DWORD extraStyle = 0;

 protected:
  void CreateParams(TCreateParams& p) override {
    TCustomControl::CreateParams(p);
    p.Style |= extraStyle;
  }
  void CreateWnd() override {
    TCustomControl::CreateWnd();
    Log().push_back("create " + name_);
  }
  void DestroyWnd() override {
    // "destroying" only when freed through its own destructor; a re-creation or a parent's
    // teardown logs "destroy".
    Log().push_back(String(Destroying() ? "destroying " : "destroy ") + name_);
    TCustomControl::DestroyWnd();
  }

 private:
  String name_;
};

class WindowLifecycle : public ::testing::Test {
 protected:
  void SetUp() override { Log().clear(); }
};

TEST_F(WindowLifecycle, AChildsWindowIsMadeAfterItsParentsAndWithIt) {
  TForm form(nullptr);
  auto* panel = new Logged(&form, "panel");
  panel->SetParent(&form);
  auto* inner = new Logged(&form, "inner");
  inner->SetParent(panel);
  auto* hidden = new Logged(&form, "hidden");
  hidden->SetParent(panel);
  hidden->SetVisible(false);
  // Asking for the innermost window makes the form's and the panel's windows first; the hidden
  // sibling gets none.
  inner->HandleNeeded();
  EXPECT_TRUE(form.HandleAllocated());
  EXPECT_EQ(Log(), (std::vector<String>{"create panel", "create inner"}));
  EXPECT_FALSE(hidden->HandleAllocated()) << "made when shown or asked for";
  hidden->SetVisible(true);
  EXPECT_TRUE(hidden->HandleAllocated());
  EXPECT_EQ(TWinControl::FindControl(inner->Handle()), inner);
}

TEST_F(WindowLifecycle, RecreatingGivesANewWindowWithTheNewStyleAndKeepsTheFocus) {
  TForm form(nullptr);
  auto* c = new Logged(&form, "c");
  c->SetParent(&form);
  c->SetBounds(0, 0, 100, 80);
  auto* child = new Logged(&form, "child");
  child->SetParent(c);
  form.Show();
  c->SetFocus();
  HWND before = c->Handle();
  // The creation entries are cleared so that only the re-creation's order is compared: children
  // are destroyed before their parent and made after it.
  Log().clear();
  c->extraStyle = WS_VSCROLL;
  c->RecreateWnd();
  EXPECT_EQ(Log(), (std::vector<String>{"destroy child", "destroy c", "create c", "create child"}));
  EXPECT_FALSE(IsWindow(before));
  EXPECT_NE(c->Handle(), before);
  EXPECT_TRUE(GetWindowLong(c->Handle(), GWL_STYLE) & WS_VSCROLL);
  // The client area narrows by the bar's width, so the new style took effect on the new window.
  EXPECT_EQ(c->ClientWidth(), 100 - kScrollBarSize);
  EXPECT_TRUE(c->Focused());
  EXPECT_EQ(PostMessage(before, WM_USER, 0, 0), FALSE) << "the old window is gone";
}

TEST_F(WindowLifecycle, AStyleSetOnTheWindowWaitsForTheNextCreation) {
  TForm form(nullptr);
  auto* c = new Logged(&form, "c");
  c->SetParent(&form);
  c->SetBounds(0, 0, 100, 80);
  HWND h = c->Handle();
  LONG style = GetWindowLong(h, GWL_STYLE);
  // SetWindowLong returns the style it replaced.
  EXPECT_EQ(SetWindowLong(h, GWL_STYLE, style | WS_HSCROLL), style);
  EXPECT_TRUE(GetWindowLong(h, GWL_STYLE) & WS_HSCROLL);
  EXPECT_EQ(c->ClientHeight(), 80) << "no bar until the window is made again";
}

TEST_F(WindowLifecycle, ControlsGoWithTheirParentAndWindowsWithTheirControls) {
  auto* form = new TForm(nullptr);
  auto* a = new Logged(form, "a");
  a->SetParent(form);
  auto* label = new TLabel(nullptr);  // owned by nobody: freed by its parent
  label->SetParent(a);
  HWND h = a->Handle();
  // Freeing the form frees a, its window and the unowned label; the label is a TLabel, so it logs
  // nothing.
  delete form;
  EXPECT_FALSE(IsWindow(h));
  // The entry reads "destroy", not "destroying": the parent's teardown destroys a's window before
  // a's destructor marks it.
  EXPECT_EQ(Log(), (std::vector<String>{"create a", "destroy a"}));
}

TEST_F(WindowLifecycle, ADerivedControlsDestroyWndRunsWhenItIsFreed) {
  TForm form(nullptr);
  auto* a = new Logged(&form, "a");
  a->SetParent(&form);
  a->HandleNeeded();
  delete a;
  EXPECT_EQ(Log(), (std::vector<String>{"create a", "destroying a"}));
  // Freeing a child also takes it out of its parent's controls.
  EXPECT_EQ(form.ControlCount(), 0);
}

}  // namespace
