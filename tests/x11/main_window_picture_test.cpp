// The main window on a real X server, on COM1 mapped to the simulated modem, after a
// click on "AT": the terminal shows the modem's "OK", and the window's pixels as the
// server holds them are the README's picture. With DORU_PICTURE naming a PNG file the
// picture is written there (scripts/make-picture.sh does that for docs/).
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/Unit1.h"
#include "gui/support/EmptyComMap.h"
#include "gui/support/GuiTest.h"
#include "platform/vcl/GuiPrivate.h"
#include "port/AdSelCom.h"
#include "terminal/ADTrmEmu.h"
#include "x11/support/Processes.h"

namespace fs = std::filesystem;

namespace {

using platform::vcl::TModalAnswer;
using platform::vcl::TModalKind;
using platform::vcl::TModalRequest;

// The simulated modem, answering on a pseudo-terminal of its own until the scope ends.
class SimulatedModem {
 public:
  explicit SimulatedModem(const fs::path& dir)
      : said_(dir / "modem.out"),
        pid_(x11test::Spawn({SIMULATED_MODEM, "--log", (dir / "modem.log").string()}, {}, dir, said_)) {}
  ~SimulatedModem() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  // Its pseudo-terminal, once it has said it (a whole line), or "".
  std::string Pty() const {
    const std::string said = x11test::Slurp(said_);
    return said.find('\n') == std::string::npos ? "" : said.substr(0, said.find('\n'));
  }
  bool Started() const { return pid_ > 0; }

 private:
  fs::path said_;
  pid_t pid_;
};

// The row of the terminal's screen that starts with `text`, or 0.
int RowShowing(TAdTerminal* terminal, const std::string& text) {
  TAdTerminalBuffer* b = terminal->CurrentEmulator()->Buffer();
  for (int r = 1; r <= b->RowCount(); ++r)
    if (std::string(static_cast<const char*>(b->GetLineCharPtr(r)), text.size()) == text) return r;
  return 0;
}

// Whether the picture shows text in the first cells of screen row `row`: pixels that
// the same cells two rows below, blank, do not have (the pane's frame has both).
bool InkInRow(const QImage& shot, TForm* form, TAdTerminal* terminal, int row) {
  const TPoint cell = terminal->ClientToScreen(TPoint{0, 0}), window = form->ClientToScreen(TPoint{0, 0});
  const QPoint origin(cell.X - window.X, cell.Y - window.Y);
  const int w = terminal->CharWidth(), h = terminal->CharHeight();
  for (int y = origin.y() + (row - 1) * h; y < origin.y() + row * h; ++y)
    for (int x = origin.x(); x < origin.x() + 4 * w; ++x)
      if (shot.valid(x, y + 2 * h) && shot.pixel(x, y) != shot.pixel(x, y + 2 * h)) return true;
  return false;
}

// A scratch folder that is the working folder, where the port's close writes its
// log, for the lifetime of the scope.
class WorkingFolder {
 public:
  explicit WorkingFolder(fs::path dir) : dir_(std::move(dir)), old_(fs::current_path()) {
    fs::create_directories(dir_);
    fs::current_path(dir_);
  }
  ~WorkingFolder() {
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_, old_;
};

TEST(MainWindowPicture, ShowsTheModemsOkAfterAClickOnAT) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  const char* wanted = std::getenv("DORU_PICTURE");
  const std::optional<fs::path> picture = wanted && *wanted ? std::optional(fs::absolute(wanted)) : std::nullopt;
  EmptyComMap map;
  const WorkingFolder work(map.folder().parent_path() / ("main-window-picture-" + std::to_string(getpid())));
  const fs::path file = picture ? *picture : work.dir() / "main-window.png";
  SimulatedModem modem(work.dir());
  ASSERT_TRUE(modem.Started());
  ASSERT_TRUE(PumpUntil([&] { return !modem.Pty().empty(); })) << "the modem did not start";
  fs::create_symlink(modem.Pty(), map.folder() / "COM1");
  // "Select Port" asks for a port at the start, as in every run: COM1 is picked.
  ResponderScope answers([](const TModalRequest& r) -> TModalAnswer {
    auto* select = r.Kind == TModalKind::Form ? dynamic_cast<TComSelectForm*>(r.Form) : nullptr;
    if (!select) return {mrCancel, {}};
    select->PortsComboBox->SetItemIndex(select->PortsComboBox->Items()->IndexOf("COM1"));
    return {mrOk, {}};
  });

  auto form = std::make_unique<TForm1>(nullptr);
  form->HandleNeeded();
  form->Show();
  ASSERT_TRUE(form->ApdComPort1->Open()) << "COM1 did not open";
  ASSERT_TRUE(PumpUntil([&] { return form->AdTerminal1->HandlerRegistered(); }));
  form->btnAt->Click();
  int ok = 0;
  ASSERT_TRUE(PumpUntil([&] { return (ok = RowShowing(form->AdTerminal1, "OK")) > 0; })) << "no OK from the modem";

  // The pixels as the server holds them, once the terminal has painted the answer.
  QWidget* window = platform::vcl::detail::WidgetOf(form.get());
  ASSERT_NE(window, nullptr);
  QImage shot;
  ASSERT_TRUE(PumpUntil([&] {
    shot = QGuiApplication::primaryScreen()->grabWindow(window->winId()).toImage();
    return InkInRow(shot, form.get(), form->AdTerminal1, ok);
  })) << "the terminal never painted the modem's OK";
  EXPECT_EQ(shot.width(), form->ClientWidth());
  EXPECT_EQ(shot.height(), form->ClientHeight());

  ASSERT_TRUE(shot.save(QString::fromStdString(file.string()), "PNG")) << "cannot write " << file;
  EXPECT_EQ(QImage(QString::fromStdString(file.string())).convertToFormat(QImage::Format_RGB32),
            shot.convertToFormat(QImage::Format_RGB32))
      << file << " does not hold the picture";
}

}  // namespace
