// Modal loops keep serving the main thread's queue; boxes asked for by worker
// threads are shown on the main thread while the worker waits.
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

#include "gui/support/GuiTest.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/GuiPrivate.h"
#include "platform/win32/Sync.h"

namespace {

using namespace platform::vcl;

// Private message numbers above WM_USER.
constexpr UINT kPing = WM_USER + 1;
constexpr UINT kThrow = WM_USER + 2;

// A window of the main thread that answers kPing and records where it ran.
class MainThreadWindow : public TWinControl {
 public:
  using TWinControl::TWinControl;
  // Records the thread that ran the handler, for comparing with the main thread id.
  std::atomic<DWORD> handledOn{0};
  std::function<void()> onPing;
  int pings = 0;

  void WndProc(TMessage& m) override {
    if (m.Msg == kPing) {
      ++pings;
      handledOn = GetCurrentThreadId();
      if (onPing) onPing();
      // The result goes back to the sender, so a cross-thread send can check it arrived.
      m.Result = 42;
      return;
    }
    // Thrown out of the window procedure to show what the queue does with a failing handler.
    if (m.Msg == kThrow) throw Exception("Handler failed");
    TWinControl::WndProc(m);
  }
};

class ModalAndThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    // The window has no parent and its handle is made in SetUp on the main thread.
    window = new MainThreadWindow(nullptr);
    hwnd = window->Handle();
  }
  void TearDown() override { delete window; }
  MainThreadWindow* window = nullptr;
  HWND hwnd = 0;
};

TEST_F(ModalAndThreads, CrossThreadSendReachesAMainThreadWindowWhileAModalFormIsOpen) {
  TForm dialog(nullptr);
  dialog.SetCaption("Select Port");
  bool modalWhenHandled = false;
  // The ping runs inside the modal loop; setting mrOk there is what ends ShowModal.
  window->onPing = [&] {
    modalWhenHandled = dialog.Modal();
    dialog.SetModalResult(mrOk);
  };
  std::atomic<LRESULT> sent{0};
  std::thread worker;
  ResponderScope scope([&](const TModalRequest& r) {
    EXPECT_EQ(r.Kind, TModalKind::Form);
    EXPECT_EQ(r.Form, &dialog);
    // The worker starts only once the modal form is shown, so its send must be served by the modal
    // loop.
    worker = std::thread([&] { sent = SendMessage(hwnd, kPing, 0, 0); });
    return TModalAnswer{};  // no answer: the modal loop runs
  });
  int result = dialog.ShowModal();
  // Joined after ShowModal returns, when the worker's send has returned.
  worker.join();
  EXPECT_EQ(result, mrOk);
  EXPECT_EQ(sent.load(), 42);
  EXPECT_EQ(window->handledOn.load(), Application->MainThreadId());
  EXPECT_TRUE(modalWhenHandled);
  EXPECT_FALSE(dialog.Visible());
}

TEST_F(ModalAndThreads, APostFromAWorkerWakesTheEventLoop) {
  QEventLoop loop;
  window->onPing = [&] { loop.quit(); };
  QTimer::singleShot(5000, &loop, &QEventLoop::quit);  // a guard against a lost wake-up
  std::thread worker([&] { PostMessage(hwnd, kPing, 0, 0); });
  loop.exec();  // only the toolkit's loop: nothing else looks at our queue
  worker.join();
  EXPECT_EQ(window->pings, 1);
}

TEST_F(ModalAndThreads, WorkerErrorBoxIsShownOnTheMainThreadWhileTheWorkerWaits) {
  std::mutex m;
  std::condition_variable cv;
  bool returned = false;
  bool returnedWhileShown = false;
  std::atomic<DWORD> workerId{0};
  TModalRequest seen;
  DWORD shownOn = 0;
  ResponderScope scope([&](const TModalRequest& r) {
    seen = r;
    shownOn = GetCurrentThreadId();
    // The box stays open for up to 200 ms; returnedWhileShown is true only if the worker got past
    // the box within that time.
    std::unique_lock<std::mutex> lock(m);
    // A worker that did not wait would be back by now.
    returnedWhileShown = cv.wait_for(lock, std::chrono::milliseconds(200), [&] { return returned; });
    return TModalAnswer{IDOK, {}};
  });
  const String text = "Exception EInOutError in module doruvura at 0000000000401000.\r\nDevice read error.\r\n";
  std::thread worker([&] {
    workerId = GetCurrentThreadId();
    ShowWorkerExceptionBox("Application Error", text);
    std::lock_guard<std::mutex> lock(m);
    returned = true;
    cv.notify_all();
  });
  // The main thread must pump, since the worker's box is shown on the main thread.
  EXPECT_TRUE(PumpUntil([&] {
    std::lock_guard<std::mutex> lock(m);
    return returned;
  }));
  worker.join();
  EXPECT_EQ(shownOn, Application->MainThreadId());
  EXPECT_FALSE(returnedWhileShown) << "the worker went on before the box was closed";
  EXPECT_EQ(seen.Kind, TModalKind::MessageBox);
  EXPECT_EQ(seen.Caption, "Application Error");
  EXPECT_EQ(seen.Text, text);
  EXPECT_EQ(seen.Flags & 0xF0, MB_ICONERROR);
  EXPECT_TRUE(seen.Flags & MB_TASKMODAL);
  // The request names the worker that asked for the box.
  EXPECT_EQ(seen.RequestingThread, workerId.load());
}

TEST_F(ModalAndThreads, AnExceptionFromAHandlerIsShownAndTheQueueGoesOn) {
  std::vector<TModalRequest> boxes;
  ResponderScope scope([&](const TModalRequest& r) {
    boxes.push_back(r);
    return TModalAnswer{IDOK, {}};
  });
  // The throwing message is posted first; the ping after it must still be handled.
  PostMessage(hwnd, kThrow, 0, 0);
  PostMessage(hwnd, kPing, 0, 0);
  EXPECT_TRUE(PumpUntil([&] { return window->pings == 1; }));
  ASSERT_EQ(boxes.size(), 1u);
  // The message gains a period and the box takes the application title as caption.
  EXPECT_EQ(boxes[0].Text, "Handler failed.");
  EXPECT_EQ(boxes[0].Caption, Application->Title());
  EXPECT_EQ(boxes[0].Flags & 0xF0, MB_ICONSTOP);
}

TEST(ExceptionBox, TextEndsInOnePeriod) {
  struct Case {
    const char* message;
    const char* shown;
  };
  const Case cases[] = {
      {"The ComNumber property of the TApdComPort has not been set",
       "The ComNumber property of the TApdComPort has not been set."},
      {"ie_BadId - Specified comport doesn't exist.", "ie_BadId - Specified comport doesn't exist."},
      {"Stopped!", "Stopped!"},
  };
  // The three cases show the period is added to a bare message and left off one that already ends
  // in '.' or '!'.
  for (const Case& c : cases) {
    String shown;
    ResponderScope scope([&](const TModalRequest& r) {
      shown = r.Text;
      return TModalAnswer{IDOK, {}};
    });
    try {
      throw Exception(c.message);
    } catch (...) {
      // Called inside the catch block, so the exception in flight is the one shown.
      Application->HandleException(nullptr);
    }
    EXPECT_EQ(shown, c.shown);
  }
}

TEST(Boxes, MessageAndInputBoxesTakeTheRespondersAnswer) {
  std::vector<TModalRequest> seen;
  TModalAnswer answer{IDOK, "70000"};
  ResponderScope scope([&](const TModalRequest& r) {
    seen.push_back(r);
    return answer;
  });
  // On IDOK InputBox returns the answer's text, not the default.
  EXPECT_EQ(InputBox("Vexlit", "COM Port Number:", "5"), "70000");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Kind, TModalKind::InputBox);
  EXPECT_EQ(seen[0].Caption, "Vexlit");
  EXPECT_EQ(seen[0].Text, "COM Port Number:");
  EXPECT_EQ(seen[0].DefaultText, "5");
  answer = TModalAnswer{IDCANCEL, "ignored"};
  // On cancel InputBox returns the default, and InputQuery returns false with value left as it
  // was.
  EXPECT_EQ(InputBox("Vexlit", "COM Port Number:", "5"), "5") << "cancel gives the default";
  String value = "7";
  EXPECT_FALSE(InputQuery("Vexlit", "COM Port Number:", value));
  EXPECT_EQ(value, "7");

  answer = TModalAnswer{IDNO, {}};
  // MessageBox returns the responder's button id as given.
  EXPECT_EQ(Application->MessageBox("Really?", "ATI Response", MB_YESNO), IDNO);
  EXPECT_EQ(seen.back().Caption, "ATI Response");
  EXPECT_EQ(seen.back().Flags, MB_YESNO);
}

// A form that logs its activations and close queries and can refuse to close.
class TrackedForm : public TForm {
 public:
  using TForm::TForm;
  std::vector<String> events;
  bool allowClose = true;
  void Activated(TObject*) { events.push_back("activate"); }
  void Query(TObject*, bool& can) {
    events.push_back("query");
    can = allowClose;
  }
};

TEST(ModalForms, AnsweredFormClosesAndTheOwnerIsActivatedAgain) {
  TrackedForm main(nullptr);
  main.OnActivate = TNotifyEvent(&main, &TrackedForm::Activated);
  main.Show();
  ASSERT_EQ(main.events, std::vector<String>{"activate"});
  TrackedForm dialog(nullptr);
  dialog.OnCloseQuery = TCloseQueryEvent(&dialog, &TrackedForm::Query);
  // The responder runs while the dialog is shown and active, and answers mrOk without a modal
  // loop.
  ResponderScope scope([&](const TModalRequest&) {
    EXPECT_TRUE(dialog.Visible());
    EXPECT_EQ(Application->ActiveForm(), &dialog);
    return TModalAnswer{mrOk, {}};
  });
  EXPECT_EQ(dialog.ShowModal(), mrOk);
  // Closing with a result asks OnCloseQuery once.
  EXPECT_EQ(dialog.events, std::vector<String>{"query"});
  EXPECT_FALSE(dialog.Visible());
  // The owner is active again and gets a second activation.
  EXPECT_EQ(Application->ActiveForm(), &main);
  EXPECT_EQ(main.events, (std::vector<String>{"activate", "activate"}));
}

TEST(ModalForms, ClosingTheWindowCancels) {
  TForm dialog(nullptr);
  ResponderScope scope([&](const TModalRequest&) {
    QWidget* w = detail::WidgetOf(&dialog);
    // The close is posted to run inside the modal loop, after the responder returns with no
    // answer.
    QTimer::singleShot(0, w, [w] {
      QCloseEvent close;
      QCoreApplication::sendEvent(w, &close);
    });
    return TModalAnswer{};
  });
  // A window closed without a modal result ends with mrCancel.
  EXPECT_EQ(dialog.ShowModal(), mrCancel);
}

}  // namespace
