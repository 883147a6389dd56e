// The application's run: the main form is shown and activated, and closing it
// (asked from a worker through the window queue) ends the run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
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

// A run ends the application for good, so each run of this test has a process of its
// own; what the run left is told on standard error once Run has returned.
[[noreturn]] void RunAndTell() {
  MainForm* form = nullptr;
  Application->CreateForm(form);
  const bool mainForm = Application->MainForm() == form;
  // The main form gets its window at once and is shown by the run.
  const bool windowHidden = form->HandleAllocated() && !form->Visible();
  Application->SetTitle(form->Caption());
  Application->Run();
  String events;
  for (const String& e : form->events) events += e + ";";
  const bool terminated = Application->Terminated();
  const String title = Application->Title();
  Application->DestroyForms();
  std::fprintf(stderr, "main form %d, window hidden %d, terminated %d, events %s, title %s, main form after %d\n",
               mainForm ? 1 : 0, windowHidden ? 1 : 0, terminated ? 1 : 0, events.c_str(), title.c_str(),
               Application->MainForm() == nullptr ? 0 : 1);
  std::exit(0);
}

TEST(ApplicationRun, RunShowsTheMainFormAndEndsWhenItCloses) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      RunAndTell(), ::testing::ExitedWithCode(0),
      "main form 1, window hidden 1, terminated 1, events activate;close query;, title COM5, main form after 0\n");
}

}  // namespace
