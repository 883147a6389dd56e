// Stored form descriptions: components created in stored order with their
// properties, references fixed up afterwards, Loaded in creation order.
#include <gtest/gtest.h>

#include "gui/support/GuiTest.h"
#include "platform/vcl/Buttons.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/FormReader.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"

namespace {

using namespace platform::vcl;

// A function-local static shared by every test of the file; SetUp clears it. It records "Peer of"
// and "Loaded" entries in the order they happen.
std::vector<String>& Journal() {
  static std::vector<String> j;
  return j;
}

// A non-visual component with a reference to another one.
class TLinkProbe : public TComponent {
 public:
  using TComponent::TComponent;
  TComponent* Peer = nullptr;
  // Whether csLoading was set when the stored Peer property was read.
  bool loadingWhenSet = false;
  // The base Loaded runs first; the journal entry then shows the order in which components finish
  // loading.
  void Loaded() override {
    TComponent::Loaded();
    Journal().push_back("Loaded " + Name());
  }

 protected:
  // Clears Peer when the referenced component is removed, so no dangling pointer is left.
  void Notification(TComponent* c, TOperation op) override {
    if (op == opRemove && c == Peer) Peer = nullptr;
  }
};

// OkBtn and Link1 are filled by name through PublishField, and the handlers named in the stored
// text are bound through PublishMethod.
class TProbeForm : public TForm {
 public:
  explicit TProbeForm(TComponent* owner) : TForm(owner) {}
  TButton* OkBtn = nullptr;
  TLinkProbe* Link1 = nullptr;
  int okClicks = 0;
  int created = 0;
  void OkBtnClick(TObject*) { ++okClicks; }
  // 1 if OkBtn was already assigned when OnCreate ran, -1 if not.
  void FormCreate(TObject*) { created = OkBtn ? 1 : -1; }
};

// Link1 refers to Link2, which is stored after it, and Link2 refers to the root by its name.
// ItemIndex comes before Items.Strings, and Toggle is nested in Panel1 but owned by the form.
// 'It''s' reads as It's, and the caption is expected to read "Select Port".
const char* const kProbeForm = R"(object ProbeForm: TProbeForm
  Left = 272
  Top = 276
  Caption = 'Select'#32'Port'
  ClientHeight = 131
  ClientWidth = 220
  Color = clBtnFace
  Font.Charset = DEFAULT_CHARSET
  Font.Color = clWindowText
  Font.Height = -11
  Font.Name = 'MS Sans Serif'
  Font.Style = []
  OldCreateOrder = False
  Position = poScreenCenter
  OnCreate = FormCreate
  PixelsPerInch = 96
  TextHeight = 13
  object Link1: TLinkProbe
    Peer = Link2
    Left = 100
    Top = 8
  end
  object Label1: TLabel
    Left = 18
    Top = 14
    Width = 190
    Height = 13
    Caption = 'It''s not valid.'
  end
  object Bevel1: TBevel
    Left = 8
    Top = 8
    Width = 201
    Height = 42
    Shape = bsFrame
  end
  object PortsComboBox: TComboBox
    Left = 8
    Top = 64
    Width = 201
    Height = 21
    Style = csDropDownList
    ItemIndex = 1
    TabOrder = 2
    Items.Strings = (
      'COM1'
      'COM3')
  end
  object OkBtn: TBitBtn
    Left = 8
    Top = 95
    Width = 85
    Height = 27
    TabOrder = 0
    Kind = bkOK
    OnClick = OkBtnClick
  end
  object Panel1: TPanel
    Left = 124
    Top = 95
    Width = 85
    Height = 30
    object Toggle: TSpeedButton
      Left = 2
      Top = 3
      Width = 40
      Height = 22
      AllowAllUp = True
      GroupIndex = 1
      Down = True
      Caption = 'Close Port'
    end
  end
  object Link2: TLinkProbe
    Peer = ProbeForm
  end
end
)";

class StoredForms : public ::testing::Test {
 protected:
  // Runs once for the suite. It registers the probe class with its factory, a reader for its Peer
  // property, the form class and the form's published fields and methods.
  static void SetUpTestSuite() {
    RegisterComponentClass("TLinkProbe", "TComponent", [](TComponent* o) { return new TLinkProbe(o); });
    // Notes the loading state, then hands the name to r.Reference. The callback runs when the
    // reader resolves it, which is why Link1 can name Link2 before Link2 exists.
    RegisterTyped<TLinkProbe>("TLinkProbe", "Peer", [](TLinkProbe* p, const TStoredValue& v, TFormReader& r) {
      p->loadingWhenSet = (p->ComponentState() & csLoading) != 0;
      r.Reference(v, [p](TComponent* c) {
        Journal().push_back("Peer of " + p->Name());
        p->Peer = c;
      });
    });
    // No factory is given; every test passes in a form it made itself.
    RegisterPersistentClass("TProbeForm", "TForm");
    PublishField("TProbeForm", "OkBtn", &TProbeForm::OkBtn);
    PublishField("TProbeForm", "Link1", &TProbeForm::Link1);
    PublishMethod("TProbeForm", "OkBtnClick", &TProbeForm::OkBtnClick);
    PublishMethod("TProbeForm", "FormCreate", &TProbeForm::FormCreate);
  }
  void SetUp() override { Journal().clear(); }
};

// Looks the name up among the components owned by root. A miss records a non-fatal failure naming
// the component and returns null.
template <class T>
T* Find(TComponent* root, const char* name) {
  T* c = dynamic_cast<T*>(root->FindComponent(name));
  EXPECT_NE(c, nullptr) << name;
  return c;
}

TEST_F(StoredForms, FormLoadsEveryControlWithItsStoredSettings) {
  TProbeForm form(nullptr);
  ReadForm(&form, kProbeForm);
  EXPECT_EQ(form.Name(), "ProbeForm");
  EXPECT_EQ(form.Caption(), "Select Port");
  EXPECT_EQ(form.ClientWidth(), 220);
  EXPECT_EQ(form.ClientHeight(), 131);
  EXPECT_EQ(form.Position, poScreenCenter);
  EXPECT_EQ(form.Font()->Height(), -11);
  EXPECT_EQ(form.Font()->Name(), "MS Sans Serif");

  struct Expect {
    const char* name;
    TRect bounds;
    const char* caption;
  };
  // Bounds are Left, Top, Right, Bottom, so Bevel1 at 8, 8 with size 201 x 42 gives 209, 50. OkBtn
  // at 8, 95 with size 85 x 27 gives 93, 122. Toggle is relative to Panel1. "OK" comes from Kind =
  // bkOK, since no caption is stored.
  const Expect controls[] = {
      {"Bevel1", {8, 8, 209, 50}, ""},
      {"PortsComboBox", {8, 64, 209, 85}, "COM3"},
      {"OkBtn", {8, 95, 93, 122}, "OK"},
      {"Panel1", {124, 95, 209, 125}, ""},
      {"Toggle", {2, 3, 42, 25}, "Close Port"},
  };
  for (const Expect& e : controls) {
    SCOPED_TRACE(e.name);
    auto* c = Find<TControl>(&form, e.name);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->BoundsRect(), e.bounds);
    EXPECT_EQ(c->Caption(), e.caption);
  }
  auto* label = Find<TLabel>(&form, "Label1");
  EXPECT_EQ(label->Caption(), "It's not valid.");
  EXPECT_EQ(label->Left(), 18);
  EXPECT_EQ(label->Top(), 14);
  // The stored Width of 190 is not expected; the label must take the width of its text.
  EXPECT_EQ(label->Width(), label->Canvas()->TextWidth("It's not valid.")) << "sized to its text";

  auto* combo = Find<TComboBox>(&form, "PortsComboBox");
  EXPECT_EQ(combo->Style(), csDropDownList);
  EXPECT_EQ(combo->Items()->Count(), 2);
  // ItemIndex is stored before the items, yet index 1 is expected, with the text "COM3".
  EXPECT_EQ(combo->ItemIndex(), 1) << "applied once the items were read";
  EXPECT_EQ(combo->TabOrder(), 2);

  auto* ok = Find<TBitBtn>(&form, "OkBtn");
  // Kind = bkOK also gives the button mrOk and makes it the default.
  EXPECT_EQ(ok->ModalResult, mrOk);
  EXPECT_TRUE(ok->Default());
  EXPECT_EQ(ok->TabOrder(), 0);
  EXPECT_EQ(ok->Parent(), &form);
  EXPECT_EQ(ok->Font()->Height(), -11) << "the form's font";

  auto* toggle = Find<TSpeedButton>(&form, "Toggle");
  EXPECT_EQ(toggle->Parent(), Find<TPanel>(&form, "Panel1"));
  EXPECT_EQ(toggle->Owner(), &form);
  EXPECT_TRUE(toggle->Down());
  EXPECT_TRUE(toggle->AllowAllUp());
}

TEST_F(StoredForms, ReferencesFieldsAndMethodsAreResolved) {
  TProbeForm form(nullptr);
  ReadForm(&form, kProbeForm);
  auto* link1 = Find<TLinkProbe>(&form, "Link1");
  auto* link2 = Find<TLinkProbe>(&form, "Link2");
  EXPECT_EQ(link1->Peer, link2) << "a component stored later";
  EXPECT_EQ(link2->Peer, &form) << "the root by its name";
  EXPECT_EQ(form.Link1, link1);
  EXPECT_EQ(form.OkBtn, Find<TBitBtn>(&form, "OkBtn"));
  form.OkBtn->Click();
  EXPECT_EQ(form.okClicks, 1);
}

TEST_F(StoredForms, LoadingStateLastsUntilLoadedInCreationOrder) {
  TProbeForm form(nullptr);
  ReadForm(&form, kProbeForm);
  auto* link1 = Find<TLinkProbe>(&form, "Link1");
  EXPECT_TRUE(link1->loadingWhenSet);
  EXPECT_FALSE(link1->ComponentState() & csLoading);
  EXPECT_FALSE(form.ComponentState() & csLoading);
  // Both references resolve before any Loaded, and Loaded follows creation order: Link1, then
  // Link2.
  const std::vector<String> expected = {"Peer of Link1", "Peer of Link2", "Loaded Link1", "Loaded Link2"};
  EXPECT_EQ(Journal(), expected) << "references before any Loaded";
}

TEST_F(StoredForms, ErrorsNameThePlaceAndTheCause) {
  struct Case {
    const char* text;
    const char* mentions;
  };
  // Each text must raise EReadError whose message contains the fragment. For an unknown property,
  // that includes the component, property and line.
  const Case cases[] = {
      {"object F: TProbeForm\n  object B: TButton\n    Bogus = 1\n  end\nend\n", "B.Bogus (line 3): Property Bogus does not exist"},
      {"object F: TProbeForm\n  object B: TNoSuchThing\n  end\nend\n", "Class TNoSuchThing not found"},
      {"object F: TProbeForm\n  object L: TLinkProbe\n    Peer = Nobody\n  end\nend\n", "Nobody not found"},
      {"object F: TProbeForm\n  Left = 'abc'\nend\n", "Invalid property value"},
      {"object F: TProbeForm\n  OnCreate = NoSuchMethod\nend\n", "Method NoSuchMethod not found"},
      {"object F: TProbeForm\n  Caption = 'open\nend\n", "Unterminated string"},
      {"object F: TProbeForm\n  Left = 1\n", "'end' expected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TProbeForm form(nullptr);
    try {
      ReadForm(&form, c.text);
      ADD_FAILURE() << "no error";
    } catch (const EReadError& e) {
      EXPECT_NE(e.Message.find(c.mentions), String::npos) << e.Message;
    }
    // A failed read must not leave the form in the loading state.
    EXPECT_FALSE(form.ComponentState() & csLoading);
  }
}

TEST_F(StoredForms, AStoredFormIsFoundByClassNameAndCreatedBeforeOnCreate) {
  AddStoredForm(kProbeForm);
  // The class name is given in upper case and still found, so the lookup ignores case.
  EXPECT_FALSE(FindStoredForm("TPROBEFORM").empty());
  TProbeForm form(nullptr);
  form.InitStoredForm("TProbeForm");
  EXPECT_EQ(form.created, 1) << "OnCreate after the components exist";
  TProbeForm other(nullptr);
  // A class name with no stored form throws EReadError.
  EXPECT_THROW(other.InitStoredForm("TNoSuchForm"), EReadError);
}

}  // namespace
