// A run's end in an unkind world: the end signals blocked by the parent, signals that
// follow the main form's own close, and the display lost while a worker waits for its
// box. The close runs once and whole, and the run ends with the first request's status.
#include <gtest/gtest.h>

#include <atomic>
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
  bool endSignalsBlocked = false;  // in the mask the process started with
  int signalWhenActivated = 0;
  bool workerBoxWhenActivated = false;  // the display goes while the box is up
  bool closeWhenActivated = false;      // the form's own close
  int refusals = 0;                     // closes refused before one goes through
  std::vector<int> signalsInClose = {};
  int closeWaitsMs = 0;  // before it raises them
  int signalAfterTheRun = 0;
};

class MainForm : public TForm {
 public:
  static inline Script script;
  explicit MainForm(TComponent* owner) : TForm(owner) {
    OnActivate = TNotifyEvent(this, &MainForm::FormActivate);
    OnCloseQuery = TCloseQueryEvent(this, &MainForm::FormCloseQuery);
  }
  std::vector<std::string> events;
  std::thread worker;
  std::atomic<int> answer{0};

  void FormActivate(TObject*) {
    if (!events.empty()) return;
    events.push_back("activated");
    if (script.signalWhenActivated) raise(script.signalWhenActivated);
    if (script.workerBoxWhenActivated)
      worker = std::thread([this] { answer = MessageBox(0, "Device read error", "worker", MB_OKCANCEL); });
    if (script.closeWhenActivated) Close();
  }
  void FormCloseQuery(TObject*, bool& canClose) {
    events.push_back("close query");
    std::this_thread::sleep_for(std::chrono::milliseconds(script.closeWaitsMs));
    for (int signo : script.signalsInClose) raise(signo);
    // The close waits for the port's workers, as the port's close does.
    if (worker.joinable()) {
      worker.join();
      events.push_back("worker answered " + std::to_string(answer));
    }
    canClose = script.refusals-- <= 0;
    events.push_back(canClose ? "close done" : "close refused");
    // For the cases that end inside the exit: what the close saw, on standard error.
    std::string said;
    for (const std::string& e : events) said += e + ";";
    std::fprintf(stderr, "events: %s\n", said.c_str());
  }
};

// Runs the program's loop over MainForm as `script` says, in a process of its own, and
// ends that process with the run's exit code. A box a worker asks for is where the
// toolkit finds the display gone and exits.
[[noreturn]] void RunScript(const Script& script) {
  DefaultEndSignals();
  const ResponderScope responder([](const TModalRequest& request) {
    if (request.RequestingThread != Application->MainThreadId()) std::exit(1);
    return TModalAnswer{};
  });
  MainForm::script = script;
  if (script.endSignalsBlocked) {
    sigset_t ends;
    sigemptyset(&ends);
    for (int signo : {SIGHUP, SIGINT, SIGTERM}) sigaddset(&ends, signo);
    pthread_sigmask(SIG_BLOCK, &ends, nullptr);
  }
  MainForm* form = nullptr;
  Application->CreateForm(form);
  Application->Run();
  if (script.signalAfterTheRun) raise(script.signalAfterTheRun);
  std::exit(Application->ExitCode());
}

struct Case {
  const char* name;
  Script script;
  int status;
  const char* said;  // on standard error
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ApplicationEndHostileDeathTest : public ::testing::TestWithParam<Case> {};

TEST_P(ApplicationEndHostileDeathTest, TheCloseRunsOnceAndWholeWithTheFirstRequestsStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Case& c = GetParam();
  EXPECT_EXIT(RunScript(c.script), ::testing::ExitedWithCode(c.status), c.said);
}

constexpr int kBurstMs = 500;

INSTANTIATE_TEST_SUITE_P(
    Requests, ApplicationEndHostileDeathTest,
    ::testing::Values(
        // The signal reaches its handler, though the process started with it blocked;
        // the form's close that follows is the rest of its burst.
        Case{"SignalBlockedByTheParent",
             {.endSignalsBlocked = true, .signalWhenActivated = SIGTERM, .closeWhenActivated = true},
             128 + SIGTERM,
             "events: activated;close query;close done;"},
        // The form's own close is the first request: what follows it is its burst.
        Case{"HangUpAfterTheRunOfAClosedForm", {.closeWhenActivated = true, .signalAfterTheRun = SIGHUP}, 0,
             "events: activated;close query;close done;"},
        Case{"InterruptWellAfterTheFormsCloseBegan",
             {.closeWhenActivated = true, .signalsInClose = {SIGINT}, .closeWaitsMs = kBurstMs + 100}, 128 + SIGINT,
             ""},
        // A refused close asked for nothing: the signal that came meanwhile is the request.
        Case{"SignalDuringARefusedClose", {.closeWhenActivated = true, .refusals = 1, .signalsInClose = {SIGTERM}},
             128 + SIGTERM, "close refused;close query;close done;"},
        // The display goes while a worker waits for its box: the worker gets the box's
        // default answer, and the close, which waits for it, runs inside the exit.
        Case{"LostDisplayWhileAWorkersBoxIsUp", {.workerBoxWhenActivated = true}, 1,
             "events: activated;close query;worker answered 1;close done;"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
