// The application's run: the main form is shown and activated, and closing it
// (asked from a worker through the window queue) ends the run.
#include <gtest/gtest.h>
#include <thread>

#include "gui/support/GuiTest.h"
#include "platform/vcl/Forms.h"

namespace {

class MainForm : public TForm {
 public:
  explicit MainForm(TComponent* owner) : TForm(owner) {
    SetCaption("COM5");
    OnActivate = TNotifyEvent(this, &MainForm::FormActivate);
    OnCloseQuery = TCloseQueryEvent(this, &MainForm::FormCloseQuery);
  }
  std::vector<String> events;
  void FormActivate(TObject*) {
    events.push_back("activate");
    // A worker asks for the close, as a window message.
    HWND h = Handle();
    std::thread([h] { PostMessage(h, WM_CLOSE, 0, 0); }).detach();
  }
  void FormCloseQuery(TObject*, bool& canClose) {
    events.push_back("close query");
    canClose = true;
  }
};

TEST(ApplicationRun, RunShowsTheMainFormAndEndsWhenItCloses) {
  MainForm* form = nullptr;
  Application->CreateForm(form);
  ASSERT_EQ(Application->MainForm(), form);
  EXPECT_TRUE(form->HandleAllocated()) << "the main form gets its window at once";
  EXPECT_FALSE(form->Visible());
  Application->SetTitle(form->Caption());
  Application->Run();
  EXPECT_TRUE(Application->Terminated());
  EXPECT_EQ(form->events, (std::vector<String>{"activate", "close query"}));
  EXPECT_EQ(Application->Title(), "COM5");
  Application->DestroyForms();
  EXPECT_EQ(Application->MainForm(), nullptr);
}

}  // namespace
