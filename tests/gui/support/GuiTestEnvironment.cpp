// One toolkit application object per test program, with the application
// object set up on the main thread; dialogs are answered by each test.
#include <QApplication>
#include <gtest/gtest.h>

#include <csignal>

#include "gui/support/GuiTest.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Forms.h"
#include "platform/win32/Messages.h"

namespace {

class GuiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "gui-test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
    Application->Initialize();
  }
  void TearDown() override {
    platform::vcl::SetModalResponder({});
    Application->DestroyForms();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    platform::vcl::ShutdownGui();
    delete app_;
    app_ = nullptr;
  }

 private:
  QApplication* app_ = nullptr;
};

[[maybe_unused]] ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

}  // namespace

void PumpEvents() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  Application->ProcessMessages();
}

bool PumpUntil(const std::function<bool()>& done, int maxRounds) {
  for (int i = 0; i < maxRounds; ++i) {
    if (done()) return true;
    // Wakes at once for a post or send to this thread, else after 10 ms.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    Application->ProcessMessages();
  }
  return done();
}

void DefaultEndSignals() {
  for (int signo : {SIGHUP, SIGINT, SIGTERM}) std::signal(signo, SIG_DFL);
}

ResponderScope::ResponderScope(platform::vcl::TModalResponder responder) {
  platform::vcl::SetModalResponder(std::move(responder));
}

ResponderScope::~ResponderScope() { platform::vcl::SetModalResponder({}); }
