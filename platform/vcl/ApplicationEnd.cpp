// The end of a run asked for from outside: a termination signal or the loss of the
// display. Either closes the main form on the main thread as the user's close does,
// so that what the form holds (a port) is closed in order before the process ends.
#include <QCoreApplication>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/GuiPrivate.h"

namespace {

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int kSignalCount = sizeof kEndSignals / sizeof kEndSignals[0];

// The first request: a signal number, or -1 for the lost display. Once set, every
// further signal ends the process at once.
std::atomic<int> gRequest{0};
int gPipe[2] = {-1, -1};

void OnEndSignal(int signo) {
  int none = 0;
  if (!gRequest.compare_exchange_strong(none, signo)) _exit(128 + signo);
  const int saved = errno;
  const char byte = 0;
  [[maybe_unused]] const ssize_t written = write(gPipe[1], &byte, 1);
  errno = saved;
}

struct sigaction gPrevious[kSignalCount];
bool gInstalled[kSignalCount] = {};
QSocketNotifier* gNotifier = nullptr;

}  // namespace

struct EndRequests {
  static void Watch(TApplication* app) {
    if (!QCoreApplication::instance()) return;
    if (gPipe[0] < 0 && pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    // Registered once the main form holds what it holds, so that the exit runs this
    // before the destructors of what was made for it.
    static const bool atExit = std::atexit(&EndRequests::AtExit) == 0;
    (void)atExit;
    gRequest = 0;
    gNotifier = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(gNotifier, &QSocketNotifier::activated, [app] {
      char bytes[16];
      while (read(gPipe[0], bytes, sizeof bytes) > 0) {
      }
      if (const int signo = gRequest.load(); signo > 0) app->EndRequested(128 + signo);
    });
    for (int i = 0; i < kSignalCount; ++i) {
      struct sigaction action {};
      action.sa_handler = &OnEndSignal;
      sigemptyset(&action.sa_mask);
      action.sa_flags = SA_RESTART;
      // A signal the process was started to ignore (nohup, a background job) stays ignored.
      gInstalled[i] = sigaction(kEndSignals[i], nullptr, &gPrevious[i]) == 0 && gPrevious[i].sa_handler != SIG_IGN &&
                      sigaction(kEndSignals[i], &action, nullptr) == 0;
    }
  }

  static void Unwatch() {
    for (int i = 0; i < kSignalCount; ++i)
      if (std::exchange(gInstalled[i], false)) sigaction(kEndSignals[i], &gPrevious[i], nullptr);
    delete gNotifier;
    gNotifier = nullptr;
  }

  // The toolkit calls exit() when it loses the display; a run that is still going
  // closes its main form first. Nothing can be shown any more, and no loop can be
  // left: the close runs where the exit was called.
  static void AtExit() {
    TApplication* app = Application;
    if (!app || !app->running_ || app->closingForEnd_ || !platform::vcl::IsMainThread()) return;
    int none = 0;
    if (!gRequest.compare_exchange_strong(none, -1)) return;
    // A worker waiting for this thread to answer it would never end, and the close
    // waits for the workers: the process ends without the close.
    if (platform::vcl::detail::ServingAnotherThread()) return;
    app->terminated_ = true;
    app->endRequested_ = true;
    app->CloseMainFormForEnd();
  }
};

void TApplication::WatchEndRequests() { EndRequests::Watch(this); }

void TApplication::UnwatchEndRequests() { EndRequests::Unwatch(); }

void TApplication::EndRequested(int exitCode) {
  if (endRequested_) return;
  endRequested_ = true;
  exitCode_ = exitCode;
  // Leaves every loop, the modal ones too: the close runs once they are all left, so
  // nothing that waits in them (a worker waiting for its box) can hold it up.
  Terminate();
}

void TApplication::CloseMainFormForEnd() {
  closingForEnd_ = true;
  TCustomForm* main = mainForm_;
  if (!main) return;
  try {
    main->Close();
  } catch (...) {
    HandleException(this);
  }
}
