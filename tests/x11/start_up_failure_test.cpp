// The real program under an X server of its own when its start-up fails: the user
// sees one error box and no main window, and the program ends with a non-zero status
// once the box is dismissed.
#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/support/PortHolder.h"
#include "platform/vcl/Dialogs.h"
// Last: it brings the X headers, whose macros would clash with names above.
#include "x11/support/ProgramUnderX.h"

namespace {

using namespace x11test;

QImage GrabWindow(WId window) {
  return QGuiApplication::primaryScreen()->grabWindow(window).toImage().convertToFormat(QImage::Format_RGB32);
}

// A box's pixels and where its text is.
struct BoxLook {
  QImage image;
  QRect text;
};

bool HoldsMoreThanBackground(const QImage& area) {
  for (int y = 0; y < area.height(); ++y)
    for (int x = 0; x < area.width(); ++x)
      if (area.pixel(x, y) != area.pixel(0, 0)) return true;
  return false;
}

// An error box as this process's platform layer shows it for `text` (the stop icon
// and OK, as an escaped exception gets), taken from the screen; null if none showed.
BoxLook ErrorBoxShowing(const std::string& text) {
  BoxLook look;
  QTimer poll;
  int polls = 0;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    auto* label = box ? box->findChild<QLabel*>("qt_msgbox_label") : nullptr;
    if (!label) return;
    // Taken once the server shows the text.
    const QImage shot = GrabWindow(box->winId());
    if (shot.size() == box->size() && HoldsMoreThanBackground(shot.copy(label->geometry())))
      look = {shot, label->geometry()};
    else if (++polls < 1200)  // about a minute
      return;
    box->done(QMessageBox::Ok);
  });
  poll.start(50);
  MessageBox(0, text, "error box", MB_OK | MB_ICONSTOP);
  return look;
}

// The one window of `pid` on the screen when it is titled `title`, else "".
std::string OnlyWindowOf(pid_t pid, const std::string& title) {
  const std::vector<std::string> shown = VisibleWindowsOf(pid);
  return shown.size() == 1 && TitleOf(shown[0]) == title ? shown[0] : std::string();
}

class StartUpFailure : public ProgramUnderX {
 protected:
  // "Select Port" as the program shows it at start.
  std::string SelectPort() {
    std::string window;
    EXPECT_TRUE(WaitFor([&] { return !(window = OnlyWindowOf(program_, "Select Port")).empty(); }))
        << "no \"Select Port\" alone on the screen";
    return window;
  }

  // Waits until the program's only window on the screen is an error box showing
  // `message` (its text's pixels are those of `expected`), dismisses it with Return
  // and gives the program's exit status.
  int ExpectOnlyTheErrorBox(const BoxLook& expected, const std::string& message) {
    // The box carries the application's title, which is still the program's name.
    const std::string title = fs::path(PROGRAM).filename().string();
    std::string box;
    EXPECT_TRUE(WaitFor([&] { return !(box = OnlyWindowOf(program_, title)).empty(); }))
        << "the error box did not come alone";
    if (box.empty()) return -1;
    EXPECT_TRUE(Windows("Select Port").empty());

    QImage shown;
    const bool same = WaitFor([&] {
      shown = GrabWindow(std::stoul(box));
      return shown.size() == expected.image.size() &&
             shown.copy(expected.text) == expected.image.copy(expected.text);
    });
    if (!same) {
      const fs::path saved = fs::temp_directory_path() / ("start-up-error-box-" + std::to_string(getpid()) + ".png");
      shown.save(QString::fromStdString(saved.string()));
      ADD_FAILURE() << "the box does not show \"" << message << "\"; it is " << shown.width() << "x"
                    << shown.height() << ", one with that text " << expected.image.width() << "x"
                    << expected.image.height() << "; saved as " << saved;
    }

    Shell("xdotool windowfocus --sync " + box + " key Return");
    const int status = WaitForExit();
    // A second box would have kept the program from ending.
    if (status == -1) ADD_FAILURE() << "still running, windows on the screen: " << VisibleWindowsOf(program_).size();
    return status;
  }
};

TEST_F(StartUpFailure, CancelInSelectPortShowsThatNoPortIsSetAndEndsNonZero) {
  const std::string message = "The ComNumber property of the TApdComPort has not been set.";
  const BoxLook expected = ErrorBoxShowing(message);
  ASSERT_FALSE(expected.image.isNull());
  StartProgram();
  const std::string select = SelectPort();
  ASSERT_FALSE(select.empty());
  Click(select, 124 + 42, 95 + 13);  // "Cancel"
  const int status = ExpectOnlyTheErrorBox(expected, message);
  EXPECT_NE(status, 0);
  EXPECT_NE(status, -1);
}

TEST_F(StartUpFailure, PortHeldByAnotherProcessShowsDeviceAlreadyOpenAndEndsNonZero) {
  const std::string message = "ie_Open - device already open.";
  const BoxLook expected = ErrorBoxShowing(message);
  ASSERT_FALSE(expected.image.isNull());
  serialtest::PortHolder other(pty_);
  ASSERT_TRUE(other.holding());
  StartProgram();
  const std::string select = SelectPort();
  ASSERT_FALSE(select.empty());
  // A held port is still offered; COM3 is the only one and already selected.
  Shell("xdotool windowfocus --sync " + select + " key Return");
  const int status = ExpectOnlyTheErrorBox(expected, message);
  EXPECT_NE(status, 0);
  EXPECT_NE(status, -1);
}

}  // namespace
