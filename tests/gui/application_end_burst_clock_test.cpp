// A second interrupt or termination raised from inside the main form's close, which
// closes a port that keeps a dispatch log. The burst is measured on the platform's
// clock, which the test holds: a signal within half a second of the first request is
// part of that request, and the close runs whole with the first request's status; one
// past it ends the process at once with 128 + its number, without closing the port.
#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gui/support/GuiTest.h"
#include "platform/vcl/Forms.h"
#include "platform/win32/Clock.h"
#include "platform/win32/ComMap.h"
#include "platform/win32/VirtualPort.h"
#include "port/AdPort.h"
#include "port/support/ScratchFiles.h"

namespace {

namespace fs = std::filesystem;

constexpr WORD kCom = 41;
constexpr DWORD kBurstMs = 500;

// The platform's clock, held by the test: it moves only when the close moves it.
std::atomic<DWORD> gNow{1000};

enum class First { kTermination, kWindowClose };
// Where the signal is raised: in the form's close before it closes the port, or as the
// port tells its users that it closes (its dispatch log written by then).
enum class Where { kFormsClose, kPortClosing };

struct Case {
  const char* name;
  First first;
  Where where;
  int signal;
  DWORD movedMs;  // the clock moved on from the first request before the signal is raised
  int status;
  bool whole;       // the close went on after the signal
  bool logWritten;  // the port's close wrote the dispatch log
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The case's dispatch log: named after the process that runs the case, which is the
// parent of the death test's child that writes it.
fs::path LogFolder(pid_t caseProcess) {
  return fs::temp_directory_path() / ("application-end-burst-" + std::to_string(caseProcess));
}

class MainForm : public TForm {
 public:
  static inline Case script;
  static inline std::shared_ptr<platform::VirtualPort> farEnd;

  explicit MainForm(TComponent* owner) : TForm(owner), port(new TApdComPort(this)) {
    OnActivate = TNotifyEvent(this, &MainForm::FormActivate);
    OnCloseQuery = TCloseQueryEvent(this, &MainForm::FormCloseQuery);
    port->SetComNumber(kCom);
    port->SetPromptForPort(false);
    port->SetLogName((LogFolder(getppid()) / "ZIVA.LOG").string());
    port->SetLogging(tlOn);
    port->AttachStateCallback(TPortStateCallback(this, &MainForm::PortState));
    port->SetOpen(true);
  }
  ~MainForm() override { port->DetachStateCallback(TPortStateCallback(this, &MainForm::PortState)); }

  TApdComPort* port;
  std::vector<std::string> events;

  void FormActivate(TObject*) {
    if (!events.empty()) return;
    events.push_back("activated");
    port->SendText("AT\r");
    std::string got;
    if (!PumpUntil([&] {
          for (BYTE b : farEnd->TakeReceived()) got += static_cast<char>(b);
          return got == "AT\r";
        }, 6000))
      std::fprintf(stderr, "the far end got only \"%s\"\n", got.c_str());
    if (script.first == First::kTermination) raise(SIGTERM);
    else Close();
  }
  void FormCloseQuery(TObject*, bool& canClose) {
    events.push_back("close query");
    if (script.where == Where::kFormsClose) RaiseTheSignal();
    port->SetOpen(false);
    events.push_back("close done");
    std::string said;
    for (const std::string& e : events) said += e + ";";
    std::fprintf(stderr, "events: %s\n", said.c_str());
    canClose = true;
  }
  void PortState(TObject*, TPortUserState state) {
    if (state == puClosing) {
      events.push_back("port closing");
      if (script.where == Where::kPortClosing) RaiseTheSignal();
    } else if (state == puClosed) {
      events.push_back("port closed");
    }
  }
  void RaiseTheSignal() {
    gNow += script.movedMs;
    raise(script.signal);
    events.push_back("signal passed");
  }
};

// Runs the program's loop over MainForm on the held clock, in a process of its own, and
// ends that process with the run's exit code.
[[noreturn]] void RunScript(const Case& c) {
  DefaultEndSignals();
  platform::SetClockForTesting([] { return gNow.load(); });
  fs::remove_all(LogFolder(getppid()));
  fs::create_directories(LogFolder(getppid()));
  auto [near, far] = platform::VirtualPort::CreatePair();
  platform::RegisterVirtualComPort(kCom, near);
  MainForm::farEnd = far;
  MainForm::script = c;
  MainForm* form = nullptr;
  Application->CreateForm(form);
  Application->Run();
  std::exit(Application->ExitCode());
}

class ApplicationEndBurstClockDeathTest : public ::testing::TestWithParam<Case> {};

TEST_P(ApplicationEndBurstClockDeathTest, WithinTheBurstTheCloseRunsWholeAndPastItTheProcessEndsAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Case& c = GetParam();
  using ::testing::HasSubstr;
  using ::testing::Not;
  const std::string signalAt = c.where == Where::kFormsClose ? "close query;" : "close query;port closing;";
  const std::string whole = "events: activated;" + signalAt + "signal passed;" +
                            (c.where == Where::kFormsClose ? "port closing;" : "") + "port closed;close done;\n";
  if (c.whole) EXPECT_EXIT(RunScript(c), ::testing::ExitedWithCode(c.status), HasSubstr(whole));
  else EXPECT_EXIT(RunScript(c), ::testing::ExitedWithCode(c.status), Not(HasSubstr("signal passed")));

  const fs::path log = LogFolder(getpid()) / "ZIVA.LOG";
  if (c.logWritten) {
    const std::string written = scratch::ReadFile(log.string());
    EXPECT_NE(written.find("AT[0D]"), std::string::npos) << "the dispatch log lacks AT:\n" << written;
    EXPECT_TRUE(!written.empty() && written.back() == '\n') << "the dispatch log was cut short:\n" << written;
  } else {
    EXPECT_FALSE(fs::exists(log)) << "the port's close ran";
  }
  fs::remove_all(LogFolder(getpid()));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, ApplicationEndBurstClockDeathTest,
    ::testing::Values(
        Case{"InterruptWithTheTermination", First::kTermination, Where::kFormsClose, SIGINT, 0, 128 + SIGTERM, true,
             true},
        Case{"TerminationAtTheBurstsEnd", First::kTermination, Where::kFormsClose, SIGTERM, kBurstMs, 128 + SIGTERM,
             true, true},
        Case{"InterruptInThePortsCloseWithinTheBurst", First::kTermination, Where::kPortClosing, SIGINT, 100,
             128 + SIGTERM, true, true},
        Case{"InterruptInTheWindowsCloseWithinTheBurst", First::kWindowClose, Where::kFormsClose, SIGINT, 0, 0, true,
             true},
        Case{"InterruptPastTheBurst", First::kTermination, Where::kFormsClose, SIGINT, kBurstMs + 1, 128 + SIGINT,
             false, false},
        Case{"TerminationPastTheBurst", First::kTermination, Where::kFormsClose, SIGTERM, kBurstMs + 1, 128 + SIGTERM,
             false, false},
        // The log is written as the port's close begins, before it tells its users.
        Case{"InterruptInThePortsClosePastTheBurst", First::kTermination, Where::kPortClosing, SIGINT, kBurstMs + 1,
             128 + SIGINT, false, true},
        Case{"TerminationPastTheBurstOfTheWindowsClose", First::kWindowClose, Where::kFormsClose, SIGTERM,
             kBurstMs + 1, 128 + SIGTERM, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
