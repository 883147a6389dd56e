// The standard controls' events: check boxes, combo boxes, speed-button groups, buttons.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QWidget>
#include <gtest/gtest.h>

#include "gui/support/GuiTest.h"
#include "platform/vcl/Buttons.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/GuiPrivate.h"
#include "platform/vcl/StdCtrls.h"

namespace {

using platform::vcl::detail::WidgetOf;

// Keeps the sender of each OnClick in arrival order. For speed buttons it also keeps Down as it
// stood inside the handler, so a test can tell whether the toggle came before the event.
class Recorder : public TObject {
 public:
  std::vector<TObject*> clicks;
  std::vector<bool> downAtClick;  // a speed button's Down when its click arrived
  void OnClick(TObject* sender) {
    clicks.push_back(sender);
    // The cast gives null for other controls, so downAtClick grows only for speed-button senders
    // and lines up with clicks only when every sender is one.
    if (auto* b = dynamic_cast<TSpeedButton*>(sender)) downAtClick.push_back(b->Down());
  }
};

// Each test gets a new 300 x 200 form. Its controls are created with the form as owner and are
// never deleted by the tests themselves.
class StandardControls : public ::testing::Test {
 protected:
  void SetUp() override {
    form = new TForm(nullptr);
    form->SetBounds(0, 0, 300, 200);
  }
  void TearDown() override { delete form; }
  // Presses and releases the left button on the form's widget at the centre of the control. The
  // control's Left and Top are used as form coordinates, so this hits the right place only for a
  // control parented directly to the form. Example: a at 10, 10, 60 x 25 gives (10 + 30, 10 + 12)
  // = (40, 22).
  void Click(TControl* c) {
    QWidget* w = WidgetOf(form);
    QPointF at(c->Left() + c->Width() / 2, c->Top() + c->Height() / 2);
    QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    // On release no button is still held, so the buttons argument is NoButton.
    QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &release);
  }

  TForm* form = nullptr;
  Recorder rec;
};

TEST_F(StandardControls, CheckBoxSetInCodeClicksOncePerChange) {
  auto* box = new TCheckBox(form);
  box->SetParent(form);
  box->OnClick = TNotifyEvent(&rec, &Recorder::OnClick);
  // The widget must exist before the check state is set, so that the Qt side is compared below.
  form->HandleNeeded();
  box->SetChecked(true);
  // Setting the value it already has fires nothing; only a real change counts.
  box->SetChecked(true);
  EXPECT_EQ(rec.clicks.size(), 1u);
  box->SetChecked(false);
  EXPECT_EQ(rec.clicks.size(), 2u);
  auto* widget = dynamic_cast<QCheckBox*>(WidgetOf(box));
  ASSERT_NE(widget, nullptr);
  EXPECT_EQ(widget->checkState(), Qt::Unchecked);

  // A click on the widget toggles the state and must reach OnClick once, not once for the widget's
  // signal and again for the property change.
  widget->click();  // the user
  EXPECT_TRUE(box->Checked());
  EXPECT_EQ(rec.clicks.size(), 3u) << "a user's click fires once too";
  EXPECT_EQ(widget->checkState(), Qt::Checked);
}

TEST_F(StandardControls, ComboBoxChangeFiresOnlyOnUserChange) {
  auto* combo = new TComboBox(form);
  combo->SetParent(form);
  combo->SetStyle(csDropDownList);
  for (const char* s : {"300", "1200", "2400", "4800", "9600"}) combo->Items()->Add(s);
  int changes = 0;
  // TNotifyEvent binds an object and a member, so the counter is a TObject holding a pointer to
  // the local count.
  struct Counter : TObject {
    int* n;
    void Changed(TObject*) { ++*n; }
  } counter;
  counter.n = &changes;
  combo->OnChange = TNotifyEvent(&counter, &Counter::Changed);
  form->HandleNeeded();

  combo->SetItemIndex(4);
  EXPECT_EQ(combo->Text(), "9600");
  EXPECT_EQ(changes, 0) << "not for a change in code";
  auto* widget = dynamic_cast<QComboBox*>(WidgetOf(combo));
  ASSERT_NE(widget, nullptr);
  EXPECT_EQ(widget->currentText(), "9600");

  // Key Up in a drop-down list moves from item 4 ("9600") to item 3 ("4800"), a change made by the
  // user.
  QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &up);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(combo->ItemIndex(), 3);
  EXPECT_EQ(combo->Text(), "4800");

  // Activating the item that is already current is not a change.
  emit widget->activated(3);  // picking the item already shown
  EXPECT_EQ(changes, 1);

  combo->SetDropDownCount(combo->Items()->Count());
  EXPECT_EQ(widget->maxVisibleItems(), 5);
  // Five items give valid indexes 0 to 4, so 5 throws.
  EXPECT_THROW(combo->SetItemIndex(5), Exception);
}

// Items, index, caption and Default are all set before HandleNeeded and must still show up once
// the widgets exist.
TEST_F(StandardControls, SettingsMadeBeforeTheWindowExistsReachTheScreen) {
  auto* combo = new TComboBox(form);
  combo->SetParent(form);
  combo->SetStyle(csDropDownList);
  for (const char* s : {"COM3", "COM7"}) combo->Items()->Add(s);
  combo->SetItemIndex(1);
  auto* button = new TButton(form);
  button->SetParent(form);
  button->SetCaption("OK");
  button->SetDefault(true);
  form->HandleNeeded();

  auto* box = dynamic_cast<QComboBox*>(WidgetOf(combo));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->count(), 2);
  EXPECT_EQ(box->currentText(), "COM7");
  auto* push = dynamic_cast<QPushButton*>(WidgetOf(button));
  ASSERT_NE(push, nullptr);
  EXPECT_TRUE(push->isDefault());
  EXPECT_EQ(push->text(), "OK");
}

TEST_F(StandardControls, SpeedButtonGroupWithAllUpAllowed) {
  auto* a = new TSpeedButton(form);
  auto* b = new TSpeedButton(form);
  for (auto* s : {a, b}) {
    s->SetParent(form);
    s->SetGroupIndex(1);
    s->SetAllowAllUp(true);
    s->OnClick = TNotifyEvent(&rec, &Recorder::OnClick);
  }
  a->SetBounds(10, 10, 60, 25);
  b->SetBounds(10, 50, 60, 25);
  form->Show();

  struct Step {
    TSpeedButton* click;
    bool aDown, bDown;
  };
  // With AllowAllUp, a second click on a lets the group be all up; the last step shows that b is
  // released when a goes down.
  const Step steps[] = {{a, true, false}, {a, false, false}, {b, false, true}, {a, true, false}};
  for (const Step& s : steps) {
    Click(s.click);
    EXPECT_EQ(a->Down(), s.aDown);
    EXPECT_EQ(b->Down(), s.bDown);
    ASSERT_FALSE(rec.downAtClick.empty());
    // The Down recorded in the handler equals the state after the click, so the button was already
    // toggled when OnClick ran.
    EXPECT_EQ(rec.downAtClick.back(), s.click->Down()) << "toggled before its click";
  }
  EXPECT_EQ(rec.clicks.size(), 4u);
}

TEST_F(StandardControls, SpeedButtonGroupWithoutAllUpKeepsOneDown) {
  auto* a = new TSpeedButton(form);
  a->SetParent(form);
  a->SetGroupIndex(2);
  a->SetBounds(10, 10, 60, 25);
  form->Show();
  Click(a);
  EXPECT_TRUE(a->Down());
  // Without AllowAllUp, the single down button of a group cannot be clicked up, and SetDown(false)
  // is refused too.
  Click(a);
  EXPECT_TRUE(a->Down()) << "the only button of its group stays down";
  a->SetDown(false);
  EXPECT_TRUE(a->Down());
  auto* plain = new TSpeedButton(form);
  plain->SetParent(form);
  // GroupIndex stays 0 here, and SetDown(true) has no lasting effect.
  plain->SetDown(true);
  EXPECT_FALSE(plain->Down()) << "without a group it is a push button";
}

TEST_F(StandardControls, ButtonClickSetsTheFormsModalResult) {
  auto* ok = new TButton(form);
  ok->SetParent(form);
  ok->ModalResult = mrOk;
  ok->OnClick = TNotifyEvent(&rec, &Recorder::OnClick);
  form->HandleNeeded();
  // Click copies the button's ModalResult to the form and still fires OnClick.
  ok->Click();
  EXPECT_EQ(form->ModalResult(), mrOk);
  EXPECT_EQ(rec.clicks.size(), 1u);
}

TEST_F(StandardControls, AButtonMayFreeItsFormFromItsClick) {
  auto* close = new TButton(form);
  close->SetParent(form);
  struct Closer : TObject {
    // Holds the fixture's own form pointer, so the handler can null it and TearDown then deletes
    // nullptr, which does nothing.
    TForm** form;
    void Free(TObject*) {
      delete *form;
      *form = nullptr;
    }
  } closer;
  closer.form = &form;
  close->OnClick = TNotifyEvent(&closer, &Closer::Free);
  form->HandleNeeded();
  auto* widget = dynamic_cast<QAbstractButton*>(WidgetOf(close));
  ASSERT_NE(widget, nullptr);
  widget->click();  // the handler frees the button under its own signal
  EXPECT_EQ(form, nullptr);
  // Serves whatever was queued while the form went away, while this test is still running.
  PumpEvents();
}

}  // namespace
