// A run ended from outside: the boxes that are up go, the main form is closed as the
// user's close does, and the run ends with the status of the first request. What
// comes while that close runs does not cut it short, except a second interrupt or
// termination that comes well after the first request.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "gui/support/GuiTest.h"
#include "platform/vcl/Forms.h"

namespace {

using platform::vcl::TModalAnswer;
using platform::vcl::TModalRequest;

// What the main form does, set before it is made.
struct Script {
  int signalWhenMade = 0;              // raised at the end of the constructor
  int signalWhenActivated = 0;         // raised first thing when it is activated
  bool boxWhenActivated = true;        // a box that only a signal takes away
  bool displayGoesWhenActivated = false;  // the toolkit's exit(1) for a lost display
  std::vector<int> signalsWithTheFirst = {};  // raised right after the box's SIGTERM
  std::vector<int> signalsInClose = {};  // raised by the close, one after the other
  int closeWaitsMs = 0;                // before it raises them
};

class MainForm : public TForm {
 public:
  static inline Script script;
  explicit MainForm(TComponent* owner) : TForm(owner) {
    OnActivate = TNotifyEvent(this, &MainForm::FormActivate);
    OnCloseQuery = TCloseQueryEvent(this, &MainForm::FormCloseQuery);
    if (script.signalWhenMade) raise(script.signalWhenMade);
  }
  std::vector<std::string> events;
  void FormActivate(TObject*) {
    if (!events.empty()) return;
    events.push_back("activated");
    if (script.signalWhenActivated) raise(script.signalWhenActivated);
    if (script.displayGoesWhenActivated) std::exit(1);
    if (!script.boxWhenActivated) return;
    MessageBox(0, "Working", "box", MB_OK);
    events.push_back("box gone");
  }
  void FormCloseQuery(TObject*, bool& canClose) {
    events.push_back("close query");
    std::this_thread::sleep_for(std::chrono::milliseconds(script.closeWaitsMs));
    for (int signo : script.signalsInClose) raise(signo);
    events.push_back("close done");
    // For the cases that end inside the exit: what the close saw, on standard error.
    std::string said;
    for (const std::string& e : events) said += e + ";";
    std::fprintf(stderr, "events: %s\n", said.c_str());
    canClose = true;
  }
};

// The box is shown for real: only the signal can take it away. `rest` follows it
// back to back, as the rest of its burst: no span of the run lies between them,
// however slow the machine.
ResponderScope SignalWhenTheBoxShows(std::vector<int> rest = {}) {
  return ResponderScope([rest](const TModalRequest&) {
    raise(SIGTERM);
    for (int signo : rest) raise(signo);
    return TModalAnswer{};
  });
}

// Runs the program's loop over MainForm as `script` says, in a process of its own,
// and ends that process with the run's exit code.
[[noreturn]] void RunScript(const Script& script) {
  DefaultEndSignals();
  const ResponderScope responder = SignalWhenTheBoxShows(script.signalsWithTheFirst);
  MainForm::script = script;
  MainForm* form = nullptr;
  Application->CreateForm(form);
  Application->Run();
  std::exit(Application->ExitCode());
}

// A run ends the application for good, so each run of this test has a process of its
// own; what the run left is told on standard error once Run has returned.
[[noreturn]] void RunAndTell() {
  DefaultEndSignals();
  const ResponderScope responder = SignalWhenTheBoxShows();
  MainForm* form = nullptr;
  Application->CreateForm(form);
  Application->Run();
  std::string events;
  for (const std::string& e : form->events) events += e + ";";
  std::fprintf(stderr, "returned: terminated %d, exit code %d, events %s\n", Application->Terminated() ? 1 : 0,
               Application->ExitCode(), events.c_str());
  Application->DestroyForms();
  std::exit(0);
}

TEST(ApplicationEnd, SignalWithABoxUpLeavesTheBoxClosesTheMainFormAndEndsTheRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunAndTell(), ::testing::ExitedWithCode(0),
              "returned: terminated 1, exit code 143, events activated;box gone;close query;close done;\n");
}

struct Case {
  const char* name;
  Script script;
  int status;
  const char* said;  // on standard error
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ApplicationEndDeathTest : public ::testing::TestWithParam<Case> {};

TEST_P(ApplicationEndDeathTest, TheCloseRunsOnceAndWholeWithTheFirstRequestsStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Case& c = GetParam();
  EXPECT_EXIT(RunScript(c.script), ::testing::ExitedWithCode(c.status), c.said);
}

constexpr int kBurstMs = 500;
const char* const kWhole = "events: activated;box gone;close query;close done;";

INSTANTIATE_TEST_SUITE_P(
    Requests, ApplicationEndDeathTest,
    ::testing::Values(
        // The rest of a burst: a hang-up never cuts the close short, nor an interrupt
        // or a termination that comes with the first.
        Case{"HangUpsDuringTheClose", {.signalsInClose = {SIGHUP, SIGHUP}}, 128 + SIGTERM, kWhole},
        Case{"InterruptAndTerminationInTheSameBurst", {.signalsWithTheFirst = {SIGINT, SIGTERM}}, 128 + SIGTERM,
             kWhole},
        Case{"HangUpWellAfterTheFirst", {.signalsInClose = {SIGHUP}, .closeWaitsMs = kBurstMs + 100}, 128 + SIGTERM,
             kWhole},
        // A request of its own ends the process at once.
        Case{"InterruptWellAfterTheFirst", {.signalsInClose = {SIGINT}, .closeWaitsMs = kBurstMs + 100}, 128 + SIGINT,
             ""},
        // A signal before the loop runs: the form never shows, and is closed.
        Case{"SignalBeforeTheRun", {.signalWhenMade = SIGINT, .boxWhenActivated = false}, 128 + SIGINT,
             "events: close query;close done;"},
        // The display goes while the loop runs: the close runs inside the exit.
        Case{"LostDisplayThenSignalsDuringTheClose",
             {.boxWhenActivated = false, .displayGoesWhenActivated = true, .signalsInClose = {SIGTERM, SIGHUP}}, 1,
             "events: activated;close query;close done;"},
        Case{"SignalThenLostDisplayBeforeItsCloseBegan",
             {.signalWhenActivated = SIGHUP, .boxWhenActivated = false, .displayGoesWhenActivated = true},
             128 + SIGHUP, "events: activated;close query;close done;"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
