// The port selection dialog: which ports it offers, what it hands back, and its stored form.
#include <fcntl.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/support/GuiTest.h"
#include "platform/support/PortHolder.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/GuiPrivate.h"
#include "platform/win32/Comm.h"
#include "platform/win32/ComMap.h"
#include "platform/win32/Handles.h"
#include "platform/win32/LastError.h"
#include "platform/win32/VirtualPort.h"
#include "port/AdSelCom.h"

namespace {

namespace fs = std::filesystem;
using platform::vcl::detail::WidgetOf;

// Item texts of the combo box, in the order the dialog added them.
std::vector<std::string> ListedPorts(const TComSelectForm& form) { return form.PortsComboBox->Items()->Items(); }

using serialtest::PortHolder;

// Each test gets an empty temporary folder and points kComMapVariable at it, so the port map sees
// only the links the test makes; TearDown undoes the Map and Hold helpers and restores the
// variable.
class SelectPortDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    // The previous value is kept so TearDown can put it back rather than unset it.
    if (const char* old = std::getenv(platform::kComMapVariable)) oldMap_ = old;
    const fs::path base = fs::temp_directory_path() / "select-port-XXXXXX";
    std::string templ = base.string();
    // mkdtemp replaces the XXXXXX in place, hence the writable copy in templ.
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    folder_ = templ;
    // Only the ports a test maps exist: no device of this machine shows up.
    setenv(platform::kComMapVariable, folder_.c_str(), 1);
  }

  void TearDown() override {
    // Virtual ports are unregistered and holders released before the pty masters close and the
    // folder is removed.
    for (int n : virtualNumbers_) platform::UnregisterVirtualComPort(n);
    holders_.clear();
    for (int fd : masters_) close(fd);
    if (oldMap_) setenv(platform::kComMapVariable, oldMap_->c_str(), 1);
    else unsetenv(platform::kComMapVariable);
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing during teardown.
    fs::remove_all(folder_, ignored);
  }

  // COM n leads to target (which need not exist).
  void MapLink(int n, const fs::path& target) {
    // create_symlink does not need the target to exist, which lets tests map ports with no device
    // behind them.
    fs::create_symlink(target, folder_ / ("COM" + std::to_string(n)));
  }

  // COM n leads to a fresh pseudo-terminal; returns its device path.
  std::string MapPty(int n) {
    // The usual grantpt, unlockpt and ptsname_r sequence yields the slave path; the master stays
    // open in masters_ so the slave remains until TearDown.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(master, 0);
    // On failure no link is made and an empty path is returned.
    if (master < 0) return {};
    masters_.push_back(master);
    EXPECT_EQ(grantpt(master), 0);
    EXPECT_EQ(unlockpt(master), 0);
    char name[128] = {};
    EXPECT_EQ(ptsname_r(master, name, sizeof name), 0);
    MapLink(n, name);
    return name;
  }

  // COM n leads to one end of a virtual pair; returns that end.
  std::shared_ptr<platform::VirtualPort> MapVirtual(int n) {
    // Only one end is registered as COM n; the other is kept in farEnds_ so the pair lives until
    // TearDown.
    auto [end, other] = platform::VirtualPort::CreatePair();
    platform::RegisterVirtualComPort(n, end);
    virtualNumbers_.push_back(n);
    farEnds_.push_back(other);
    return end;
  }

  void HoldElsewhere(const std::string& path) {
    holders_.push_back(std::make_unique<PortHolder>(path));
    // A failed ASSERT here ends only this helper, not the calling test.
    ASSERT_TRUE(holders_.back()->holding()) << path;
  }

  fs::path folder_;

 private:
  // Empty when the variable was absent before the test.
  std::optional<std::string> oldMap_;
  std::vector<int> masters_;
  std::vector<int> virtualNumbers_;
  std::vector<std::shared_ptr<platform::VirtualPort>> farEnds_;
  std::vector<std::unique_ptr<PortHolder>> holders_;
};

// Whether COM n opens now; closes it again.
bool OpensNow(int n) {
  // Share mode 0 asks for exclusive use, so a port held elsewhere fails; GetLastError then tells
  // why, which the listing test checks.
  String name;
  const HANDLE h = CreateFile(TComSelectForm::DeviceName(name, n).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, 0);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

TEST_F(SelectPortDialog, ListsExactlyThePortsThatOpenOrAreHeldOrDeniedAndSelectsTheFirst) {
  MapPty(2);
  HoldElsewhere(MapPty(7));
  MapLink(3, folder_ / "gone");  // no device behind it
  {
    std::ofstream plain(folder_ / "plain-file");
    plain << "not a terminal";
  }
  MapLink(4, folder_ / "plain-file");
  MapPty(50);
  MapPty(51);  // above the range the dialog offers
  auto freeVirtual = MapVirtual(12);
  auto openedHere = MapVirtual(14);
  const HANDLE ownHandle = openedHere->Open();
  ASSERT_NE(ownHandle, INVALID_HANDLE_VALUE);
  MapVirtual(20)->FailCall("CreateFile", ERROR_ACCESS_DENIED);
  MapVirtual(21)->FailCall("CreateFile", ERROR_GEN_FAILURE);
  MapVirtual(22)->FailCall("CreateFile", ERROR_FILE_NOT_FOUND);
  MapVirtual(23)->FailCall("CreateFile", ERROR_DEVICE_PERMISSION_DENIED);

  auto form = std::make_unique<TComSelectForm>(Application);

  // Listed are ports that open plus those failing with ERROR_ACCESS_DENIED or
  // ERROR_DEVICE_PERMISSION_DENIED, in ascending order; the dead link, the plain file, the general
  // failure, the missing file and COM51 are left out.
  EXPECT_EQ(ListedPorts(*form), (std::vector<std::string>{"COM2", "COM7", "COM12", "COM14", "COM20", "COM23", "COM50"}));
  // The first listed port is selected, so SelectedPortNumber gives 2.
  EXPECT_EQ(form->PortsComboBox->ItemIndex(), 0);
  EXPECT_EQ(form->PortsComboBox->Text(), "COM2");
  EXPECT_EQ(form->SelectedPortNumber(), 2);

  // The probes let go of what they opened; the port held elsewhere stays held.
  EXPECT_FALSE(freeVirtual->IsOpen());
  // Opening again shows the probes closed ports 2, 12 and 50.
  EXPECT_TRUE(OpensNow(2));
  EXPECT_TRUE(OpensNow(12));
  EXPECT_TRUE(OpensNow(50));
  // Port 7 is still held by its PortHolder, so it fails with access denied.
  EXPECT_FALSE(OpensNow(7));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // A port opened before the dialog ran stays open; the test closes its own handle.
  EXPECT_TRUE(openedHere->IsOpen());
  CloseHandle(ownHandle);
}

TEST_F(SelectPortDialog, ProbeNamesTheDevicePathAndRejectsNumbersBelowOne) {
  String name;
  // DeviceName fills the given string and returns a reference to that same string.
  EXPECT_EQ(&TComSelectForm::DeviceName(name, 17), &name);
  EXPECT_EQ(name, "\\\\.\\COM17");
  MapPty(1);
  // Port 1 is present, yet 0 and -1 are rejected.
  EXPECT_TRUE(TComSelectForm::IsPortPresent(1));
  EXPECT_FALSE(TComSelectForm::IsPortPresent(0));
  EXPECT_FALSE(TComSelectForm::IsPortPresent(-1));
}

// What a modal run of the dialog gave: its result and the selection it was left with.
struct DialogRun {
  // mrNone and -1 remain only if the run never filled them.
  int result = mrNone;
  int selected = -1;
};

// Shows the dialog modally; once its loop runs, act does what the user does.
DialogRun RunDialog(const std::function<void(TComSelectForm*)>& act) {
  // The responder reacts only to this form's modal request and queues the action on a zero timer,
  // so it runs inside ShowModal's loop once the dialog is up.
  DialogRun run;
  auto form = std::make_unique<TComSelectForm>(Application);
  TComSelectForm* f = form.get();
  ResponderScope responder([act, f](const platform::vcl::TModalRequest& request) {
    if (request.Kind == platform::vcl::TModalKind::Form && request.Form == f) {
      QTimer::singleShot(0, QCoreApplication::instance(), [act, f] {
        act(f);
        // An action that ended nothing must not leave the test waiting.
        if (f->ModalResult() == mrNone) f->SetModalResult(mrIgnore);
      });
    }
    return platform::vcl::TModalAnswer{};
  });
  // ShowModal returns once the action, or the mrIgnore fallback, sets a modal result; the
  // selection is read afterwards.
  run.result = form->ShowModal();
  run.selected = form->SelectedPortNumber();
  return run;
}

void ClickButton(TButton* button) {
  // Clicking the Qt button runs the path a real click does, including the button's ModalResult.
  auto* widget = qobject_cast<QAbstractButton*>(WidgetOf(button));
  ASSERT_NE(widget, nullptr);
  widget->click();
}

// The user picks the item at index from the drop-down list.
void Pick(TComboBox* combo, int index) {
  auto* widget = qobject_cast<QComboBox*>(WidgetOf(combo));
  ASSERT_NE(widget, nullptr);
  // Emitting activated, the signal Qt sends for a user's choice, makes the control react as to the
  // user rather than to a set index.
  emit widget->activated(index);
}

// The mapped ports list as COM3, COM9, COM33; each case builds a fresh dialog, so the selection
// starts at COM3 and stays there when nothing is picked.
TEST_F(SelectPortDialog, HandsBackTheChosenPortOnlyWhenConfirmed) {
  MapPty(3);
  MapPty(9);
  MapVirtual(33);

  struct Case {
    const char* what;
    std::function<void(TComSelectForm*)> act;
    int result;
    int selected;
  };
  const Case cases[] = {
      {"OK on the first port", [](TComSelectForm* f) { ClickButton(f->OkBtn); }, mrOk, 3},
      {"OK after choosing the next port",
       [](TComSelectForm* f) {
         Pick(f->PortsComboBox, 1);
         ClickButton(f->OkBtn);
       },
       mrOk, 9},
      {"OK after choosing the last port",
       [](TComSelectForm* f) {
         Pick(f->PortsComboBox, 2);
         ClickButton(f->OkBtn);
       },
       mrOk, 33},
      {"Cancel", [](TComSelectForm* f) { ClickButton(f->AbortBtn); }, mrAbort, 3},
      {"the close icon", [](TComSelectForm* f) { WidgetOf(f)->close(); }, mrCancel, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DialogRun run = RunDialog(c.act);
    EXPECT_EQ(run.result, c.result);
    EXPECT_EQ(run.selected, c.selected);
  }
}

// With only a dead link the list is empty; OK then yields mrAbort and a selected number of 0.
TEST_F(SelectPortDialog, WithNoPortPresentOkCountsAsCancel) {
  MapLink(1, folder_ / "gone");
  const DialogRun run = RunDialog([](TComSelectForm* f) {
    EXPECT_EQ(f->PortsComboBox->Items()->Count(), 0);
    EXPECT_EQ(f->PortsComboBox->ItemIndex(), -1);
    ClickButton(f->OkBtn);
  });
  EXPECT_EQ(run.result, mrAbort);
  EXPECT_EQ(run.selected, 0);
}

TEST_F(SelectPortDialog, StoredFormPlacesItsControlsWithTheirCaptionsAndRoles) {
  auto form = std::make_unique<TComSelectForm>(Application);
  EXPECT_EQ(form->Name(), "ComSelectForm");
  EXPECT_EQ(form->Caption(), "Select Port");
  EXPECT_EQ(form->BorderStyle, bsDialog);
  EXPECT_EQ(form->BorderIcons, biSystemMenu);
  EXPECT_EQ(form->Position, poScreenCenter);
  EXPECT_EQ(form->ClientWidth(), 220);
  EXPECT_EQ(form->ClientHeight(), 131);
  EXPECT_EQ(form->Color(), clBtnFace);
  EXPECT_EQ(form->Font()->Name(), "MS Sans Serif");
  EXPECT_EQ(form->Font()->Height(), -11);
  EXPECT_EQ(form->Font()->Color(), clBlack);
  EXPECT_TRUE(static_cast<bool>(form->OnCreate));

  struct Placement {
    TControl* control;
    const char* name;
    int left, top, width, height;  // width and height -1: sized by the control itself
  };
  const Placement placements[] = {
      {form->Label1, "Label1", 18, 14, -1, -1},
      {form->Label2, "Label2", 18, 30, -1, -1},
      {form->Bevel1, "Bevel1", 8, 8, 201, 42},
      {form->PortsComboBox, "PortsComboBox", 8, 64, 201, -1},
      {form->OkBtn, "OkBtn", 8, 95, 85, 27},
      {form->AbortBtn, "AbortBtn", 124, 95, 85, 27},
  };
  for (const Placement& p : placements) {
    SCOPED_TRACE(p.name);
    ASSERT_NE(p.control, nullptr);
    EXPECT_EQ(p.control->Name(), p.name);
    EXPECT_EQ(p.control->Parent(), form.get());
    EXPECT_EQ(p.control->Owner(), form.get());
    EXPECT_EQ(p.control->Left(), p.left);
    EXPECT_EQ(p.control->Top(), p.top);
    // Controls that size themselves skip the width or height check.
    if (p.width >= 0) {
      EXPECT_EQ(p.control->Width(), p.width);
    }
    if (p.height >= 0) {
      EXPECT_EQ(p.control->Height(), p.height);
    }
  }

  EXPECT_EQ(form->Label1->Caption(), "The configured serial port is not valid.");
  EXPECT_EQ(form->Label2->Caption(), "Please choose another port.");
  EXPECT_EQ(form->PortsComboBox->Style(), csDropDownList);
  EXPECT_EQ(form->OkBtn->Caption(), "OK");
  // OK is the default button and ends the dialog with mrOk; Cancel ends it with mrAbort.
  EXPECT_TRUE(form->OkBtn->Default());
  EXPECT_EQ(form->OkBtn->ModalResult, mrOk);
  EXPECT_EQ(form->AbortBtn->Caption(), "Cancel");
  EXPECT_FALSE(form->AbortBtn->Default());
  EXPECT_EQ(form->AbortBtn->ModalResult, mrAbort);
  // Tab order starts at OK, then Cancel, with the combo box last.
  EXPECT_EQ(form->OkBtn->TabOrder(), 0);
  EXPECT_EQ(form->AbortBtn->TabOrder(), 1);
  EXPECT_EQ(form->PortsComboBox->TabOrder(), 2);
}

}  // namespace
