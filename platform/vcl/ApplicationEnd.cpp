// The end of a run asked for from outside: a termination signal or the loss of the
// display. Either closes the main form on the main thread as the user's close does,
// so that what the form holds (a port) is closed in order before the process ends.
// The user's close is a request too: what comes after it never ends the process
// another way.
#include <QCoreApplication>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#include <utility>

#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Forms.h"
#include "platform/win32/Clock.h"

namespace {

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int kSignalCount = sizeof kEndSignals / sizeof kEndSignals[0];

// Ends come in bursts: a closed terminal sends a hang-up from its shell and one from
// the kernel, a log-out takes the display and sends a signal within milliseconds.
// A second interrupt or termination only counts as a request of its own this long
// after the first request.
constexpr DWORD kBurstMs = 500;

// The first request: a signal number, kLostDisplay or kWindowClose; and when it came,
// on the platform's clock, which tests can hold (kNotStamped until it is stamped).
constexpr int kLostDisplay = -1;
constexpr int kWindowClose = -2;
constexpr std::int64_t kNotStamped = -1;
std::atomic<int> gRequest{0};
std::atomic<std::int64_t> gFirstAt{kNotStamped};
// The first signal that came after the first request: it becomes the request when
// that was a window's close the form then refused.
std::atomic<int> gNoted{0};
int gPipe[2] = {-1, -1};

// True when `request` is the first one.
bool Record(int request) {
  int none = 0;
  if (!gRequest.compare_exchange_strong(none, request)) return false;
  // Read in the signal handler too: the real clock is safe there. A test's clock is
  // read under a lock, so a test that holds it raises its signals on a thread that
  // is not reading the clock.
  gFirstAt = timeGetTime();
  return true;
}

// Wakes the main thread to take the request.
void Announce() {
  const char byte = 0;
  [[maybe_unused]] const ssize_t written = write(gPipe[1], &byte, 1);
}

void OnEndSignal(int signo) {
  const int saved = errno;
  if (Record(signo)) {
    Announce();
    errno = saved;
    return;
  }
  int none = 0;
  gNoted.compare_exchange_strong(none, signo);
  if (signo != SIGHUP) {
    // A hang-up never cuts the close short. A person who asks again, well after the
    // first request, means the process to end now.
    const std::int64_t first = gFirstAt.load();
    if (first != kNotStamped && static_cast<DWORD>(timeGetTime() - static_cast<DWORD>(first)) > kBurstMs)
      _exit(128 + signo);
  }
  errno = saved;
}

struct sigaction gPrevious[kSignalCount];
bool gInstalled[kSignalCount] = {};
QSocketNotifier* gNotifier = nullptr;

}  // namespace

struct EndRequests {
  static void Watch(TApplication* app) {
    if (!QCoreApplication::instance()) return;
    if (!gNotifier && !StartWatching(app)) return;
    if (app->running_) {
      // Registered once the main form holds what it holds, so that the exit runs this
      // before the destructors of what was made for it.
      static const bool atExit = std::atexit(&EndRequests::AtExit) == 0;
      (void)atExit;
    }
    // A signal that came while no loop ran (the main form's constructor).
    TakeRequest(app);
  }

  static bool StartWatching(TApplication* app) {
    if (gPipe[0] < 0 && pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    DrainPipe();
    gRequest = 0;
    gFirstAt = kNotStamped;
    gNotifier = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(gNotifier, &QSocketNotifier::activated, [app] {
      DrainPipe();
      TakeRequest(app);
    });
    sigset_t handled;
    sigemptyset(&handled);
    for (int i = 0; i < kSignalCount; ++i) {
      if (!gInstalled[i]) {
        struct sigaction action {};
        action.sa_handler = &OnEndSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        // A signal the process was started to ignore (nohup, a background job) stays ignored.
        gInstalled[i] = sigaction(kEndSignals[i], nullptr, &gPrevious[i]) == 0 &&
                        gPrevious[i].sa_handler != SIG_IGN && sigaction(kEndSignals[i], &action, nullptr) == 0;
      }
      if (gInstalled[i]) sigaddset(&handled, kEndSignals[i]);
    }
    // A parent may have blocked them around its fork, as supervisors do: a handled
    // signal must reach its handler. The toolkit's threads, started before, keep them
    // blocked, so this thread or a later one takes them.
    pthread_sigmask(SIG_UNBLOCK, &handled, nullptr);
    return true;
  }

  static void DrainPipe() {
    char bytes[16];
    while (read(gPipe[0], bytes, sizeof bytes) > 0) {
    }
  }

  static void TakeRequest(TApplication* app) {
    if (const int signo = gRequest.load(); signo > 0) app->EndRequested(128 + signo);
  }

  // The main form's close, from its start: signals that come while it runs, or while
  // the process ends after it, are the rest of its burst.
  static void CloseBegins() {
    if (!gNotifier) return;
    gNoted = 0;
    Record(kWindowClose);
  }

  static void CloseRefused() {
    if (gRequest.load() != kWindowClose) return;
    gFirstAt = kNotStamped;
    gRequest = 0;
    // A signal that came meanwhile was only noted: it is the request now.
    if (const int signo = gNoted.exchange(0); signo > 0 && Record(signo)) Announce();
  }

  static void Unwatch() {
    delete gNotifier;
    gNotifier = nullptr;
    // Once an end has been asked for the process is ending: the rest of the burst
    // must find the handlers, not the default action.
    if (gRequest.load() != 0) return;
    for (int i = 0; i < kSignalCount; ++i)
      if (std::exchange(gInstalled[i], false)) sigaction(kEndSignals[i], &gPrevious[i], nullptr);
  }

  // The toolkit calls exit() when it loses the display; a run that is still going
  // closes its main form first. Nothing can be shown any more, and no loop can be
  // left: the close runs where the exit was called.
  static void AtExit() {
    TApplication* app = Application;
    if (!app || !app->running_ || app->closingForEnd_ || !platform::vcl::IsMainThread()) return;
    // A signal recorded before the display went, whose close has not begun yet.
    const int signo = Record(kLostDisplay) ? 0 : gRequest.load();
    // A worker waiting for a box this thread shows, which the close waits for, was let
    // go as the exit began (this thread's message state ended first): its box counts
    // as answered with the default button.
    app->terminated_ = true;
    app->endRequested_ = true;
    app->CloseMainFormForEnd();
    if (signo > 0) {
      // The status of the first request, not the toolkit's.
      std::fflush(nullptr);
      _exit(128 + signo);
    }
  }
};

void TApplication::WatchEndRequests() { EndRequests::Watch(this); }

void TApplication::UnwatchEndRequests() { EndRequests::Unwatch(); }

void TApplication::TakeEndRequest() { EndRequests::TakeRequest(this); }

void TApplication::MainFormCloseBegins() { EndRequests::CloseBegins(); }

void TApplication::MainFormCloseRefused() { EndRequests::CloseRefused(); }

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
  // A main form whose own close went through is closed already.
  if (!main || mainFormClosed_) return;
  try {
    main->Close();
  } catch (...) {
    HandleException(this);
  }
}
