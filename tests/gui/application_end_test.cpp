// A run ended by a termination signal: the boxes that are up go, the main form is
// closed as the user's close does, and Run returns with 128 + the signal; a second
// signal while that close runs ends the process at once.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "gui/support/GuiTest.h"
#include "platform/vcl/Forms.h"

namespace {

using platform::vcl::TModalAnswer;
using platform::vcl::TModalRequest;

// Shows a box when it is activated; the signal comes as the box is about to show.
class MainForm : public TForm {
 public:
  explicit MainForm(TComponent* owner) : TForm(owner) {
    OnActivate = TNotifyEvent(this, &MainForm::FormActivate);
    OnCloseQuery = TCloseQueryEvent(this, &MainForm::FormCloseQuery);
  }
  // Raised while the close runs, when not 0.
  static inline int secondSignal = 0;
  std::vector<std::string> events;
  void FormActivate(TObject*) {
    if (!events.empty()) return;
    events.push_back("box");
    MessageBox(0, "Working", "box", MB_OK);
    events.push_back("box gone");
  }
  void FormCloseQuery(TObject*, bool& canClose) {
    events.push_back("close query");
    if (secondSignal) raise(secondSignal);
    canClose = true;
  }
};

// The box is shown for real: only the signal can take it away.
ResponderScope SignalWhenTheBoxShows() {
  return ResponderScope([](const TModalRequest&) {
    raise(SIGTERM);
    return TModalAnswer{};
  });
}

TEST(ApplicationEnd, SignalWithABoxUpLeavesTheBoxClosesTheMainFormAndEndsTheRun) {
  const ResponderScope responder = SignalWhenTheBoxShows();
  MainForm* form = nullptr;
  Application->CreateForm(form);
  Application->Run();
  EXPECT_TRUE(Application->Terminated());
  EXPECT_EQ(Application->ExitCode(), 128 + SIGTERM);
  EXPECT_EQ(form->events, (std::vector<std::string>{"box", "box gone", "close query"}));
  Application->DestroyForms();
}

TEST(ApplicationEndDeathTest, ASecondSignalWhileTheCloseRunsEndsTheProcessAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const ResponderScope responder = SignalWhenTheBoxShows();
        MainForm::secondSignal = SIGINT;
        MainForm* form = nullptr;
        Application->CreateForm(form);
        Application->Run();
        std::exit(0);
      },
      ::testing::ExitedWithCode(128 + SIGINT), "");
}

}  // namespace
