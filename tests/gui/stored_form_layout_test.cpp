// The stored forms laid out with the platform's fonts: every caption fits its control,
// every control its parent's client area, and text framed by a bevel stays inside it.
#include <QComboBox>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "gui/support/EmptyComMap.h"
#include "gui/support/GuiTest.h"
#include "platform/vcl/GuiPrivate.h"
#include "platform/win32/ComMap.h"
#include "platform/win32/VirtualPort.h"
#include "app/Unit1.h"
#include "port/AdSelCom.h"

namespace {

namespace fs = std::filesystem;
using platform::vcl::detail::WidgetOf;

struct StoredForm {
  const char* name;
  std::function<TForm*()> create;
};

// Every stored form of the program.
const StoredForm kStoredForms[] = {
    {"SelectPort", [] { return new TComSelectForm(nullptr); }},
    // The main window opens its port at once: "Select Port" offers only the mapped one.
    {"MainWindow",
     [] {
       ResponderScope choose([](const platform::vcl::TModalRequest& r) {
         return platform::vcl::TModalAnswer{r.Kind == platform::vcl::TModalKind::Form ? mrOk : IDOK, {}};
       });
       return new TForm1(nullptr);
     }},
};

void PrintTo(const StoredForm& form, std::ostream* os) { *os << form.name; }

QRect ToQRect(const TRect& r) { return QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top); }

std::string Describe(const QRect& r) {
  return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
         std::to_string(r.height());
}

// The caption as shown: "&&" is one ampersand, a single one marks the accelerator.
String Shown(const String& caption) {
  String s;
  for (size_t i = 0; i < caption.size(); ++i) {
    if (caption[i] == '&' && ++i >= caption.size()) break;
    s += caption[i];
  }
  return s;
}

void ExpectTextInside(const QFontMetrics& fm, const String& text, const QRect& area, const TControl* c) {
  const QSize need = fm.size(Qt::TextSingleLine, QString::fromStdString(Shown(text)));
  EXPECT_LE(need.width(), area.width()) << c->Name() << " \"" << text << "\" in " << Describe(area);
  EXPECT_LE(need.height(), area.height()) << c->Name() << " \"" << text << "\" in " << Describe(area);
}

// The caption fits the part of the control its native widget keeps for text.
void ExpectCaptionInside(TControl* c) {
  if (auto* label = dynamic_cast<TLabel*>(c)) {
    TCanvas* canvas = label->Canvas();
    canvas->SetFont(label->Font());
    const TPoint ext = canvas->TextExtent(Shown(label->Caption()));
    EXPECT_LE(ext.X, label->Width()) << label->Name() << " \"" << label->Caption() << "\"";
    EXPECT_LE(ext.Y, label->Height()) << label->Name() << " \"" << label->Caption() << "\"";
    return;
  }
  auto* control = dynamic_cast<TWinControl*>(c);
  if (!control) return;
  const bool button = dynamic_cast<TButton*>(c) != nullptr;
  const bool checkBox = dynamic_cast<TCheckBox*>(c) != nullptr;
  auto* combo = dynamic_cast<TComboBox*>(c);
  if (!button && !checkBox && !combo) return;
  QWidget* w = WidgetOf(control);
  ASSERT_NE(w, nullptr) << c->Name() << " has no widget";
  const QRect bounds(0, 0, c->Width(), c->Height());
  const QFontMetrics fm(w->font());
  if (combo) {
    QStyleOptionComboBox opt;
    opt.initFrom(w);
    opt.rect = bounds;
    opt.editable = static_cast<QComboBox*>(w)->isEditable();
    const QRect field = w->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, w);
    for (const String& item : combo->Items()->Items()) ExpectTextInside(fm, item, field, c);
    return;
  }
  QStyleOptionButton opt;
  opt.initFrom(w);
  opt.rect = bounds;
  opt.text = QString::fromStdString(c->Caption());
  QRect text = w->style()->subElementRect(checkBox ? QStyle::SE_CheckBoxContents : QStyle::SE_PushButtonContents,
                                          &opt, w);
  if (auto* push = qobject_cast<QPushButton*>(w); push && !push->icon().isNull())
    text.setLeft(text.left() + push->iconSize().width() + 4);
  ExpectTextInside(fm, c->Caption(), text, c);
}

// Every control of parent, and those of its windowed children, checked in place.
void CheckControls(TWinControl* parent) {
  const QRect client = ToQRect(parent->ClientRect());
  std::vector<TControl*> bevels;
  for (int i = 0; i < parent->ControlCount(); ++i)
    if (dynamic_cast<TBevel*>(parent->Controls(i))) bevels.push_back(parent->Controls(i));
  for (int i = 0; i < parent->ControlCount(); ++i) {
    TControl* c = parent->Controls(i);
    if (!c->Visible()) continue;
    SCOPED_TRACE(c->Name());
    const QRect box = ToQRect(c->BoundsRect());
    EXPECT_TRUE(client.contains(box)) << c->Name() << " at " << Describe(box) << " outside "
                                      << parent->Name() << "'s client area " << Describe(client);
    ExpectCaptionInside(c);
    if (dynamic_cast<TLabel*>(c)) {
      // A label that starts inside a bevel's frame ends inside it too.
      for (TControl* b : bevels) {
        const QRect inner = ToQRect(b->BoundsRect()).adjusted(1, 1, -1, -1);
        if (!inner.contains(box.topLeft())) continue;
        EXPECT_TRUE(inner.contains(box)) << c->Name() << " at " << Describe(box) << " runs out of "
                                         << b->Name() << "'s frame " << Describe(inner);
      }
    }
    if (auto* w = dynamic_cast<TWinControl*>(c)) CheckControls(w);
  }
}

class StoredFormLayout : public ::testing::TestWithParam<StoredForm> {
 protected:
  // No port of this machine shows up; the widest port name is offered instead. The
  // main window's port writes its dispatch log where the program runs: in a working
  // directory of the case's own, not the test's.
  void SetUp() override {
    auto [end, other] = platform::VirtualPort::CreatePair();
    farEnd_ = other;
    platform::RegisterVirtualComPort(MaxSelectablePort, end);
    old_ = fs::current_path();
    dir_ = fs::temp_directory_path() / ("stored-form-layout-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    fs::current_path(dir_);
  }
  void TearDown() override {
    platform::UnregisterVirtualComPort(MaxSelectablePort);
    fs::current_path(old_);
    fs::remove_all(dir_);
  }

 private:
  EmptyComMap map_;
  std::shared_ptr<platform::VirtualPort> farEnd_;
  fs::path old_, dir_;
};

TEST_P(StoredFormLayout, CaptionsFitTheirControlsAndControlsTheForm) {
  std::unique_ptr<TForm> form(GetParam().create());
  form->HandleNeeded();
  PumpEvents();
  CheckControls(form.get());
}

INSTANTIATE_TEST_SUITE_P(StoredForms, StoredFormLayout, ::testing::ValuesIn(kStoredForms),
                         [](const ::testing::TestParamInfo<StoredForm>& info) { return std::string(info.param.name); });

}  // namespace
