// Labels, push buttons, check boxes and combo boxes.
#include "platform/vcl/StdCtrls.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

#include "platform/vcl/FormReader.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/GuiPrivate.h"

using namespace platform::vcl;
using namespace platform::vcl::detail;

namespace {
// Converts the bytes as UTF-8, passing the length explicitly.
QString Q(const String& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The toolkit marks accelerators with '&' as we do.
template <class W>
W* NativeOf(TWinControl* c) {
  // dynamic_cast yields null when the control's widget is missing or is not a W, so every caller
  // checks the result.
  return dynamic_cast<W*>(WidgetOf(c));
}
}  // namespace

// ---------------------------------------------------------------- label

TLabel::TLabel(TComponent* owner) : TGraphicControl(owner) {
  // Labels start opaque; SetTransparent clears csOpaque.
  SetControlStyle(ControlStyle() | csOpaque);
  SetParentColor(true);
  SetBounds(0, 0, 65, 17);
}

// Turning AutoSize on refits the label at once. Turning it off keeps the current bounds.
void TLabel::SetAutoSize(bool v) {
  if (v == autoSize_) return;
  autoSize_ = v;
  AdjustBounds();
}

void TLabel::SetAlignment(TAlignment a) {
  if (a == alignment_) return;
  alignment_ = a;
  Invalidate();
}

void TLabel::SetLayout(TTextLayout l) {
  if (l == layout_) return;
  layout_ = l;
  Invalidate();
}

// Wrapping changes both the fitted width and the drawing flags, so the label is refitted and
// repainted.
void TLabel::SetWordWrap(bool v) {
  if (v == wordWrap_) return;
  wordWrap_ = v;
  AdjustBounds();
  Invalidate();
}

void TLabel::SetTransparent(bool v) {
  if (v == transparent_) return;
  transparent_ = v;
  SetControlStyle(v ? ControlStyle() & ~csOpaque : ControlStyle() | csOpaque);
  Invalidate();
}

void TLabel::SetShowAccelChar(bool v) {
  if (v == showAccelChar_) return;
  showAccelChar_ = v;
  AdjustBounds();
  Invalidate();
}

// Builds the DrawText flags from alignment, wrapping and whether '&' marks accelerators.
UINT TLabel::Format() const {
  UINT f = alignment_ == taCenter ? DT_CENTER : alignment_ == taRightJustify ? DT_RIGHT : DT_LEFT;
  if (wordWrap_) f |= DT_WORDBREAK;
  if (!showAccelChar_) f |= DT_NOPREFIX;
  return f;
}

// Fits the bounds to the caption only with AutoSize on and outside loading; Loaded calls it again.
// Accelerator marks are stripped the way they are drawn: a single '&' is dropped and "&&" becomes
// "&". For example, "&&Save &As" is measured as "&Save As".
void TLabel::AdjustBounds() {
  if (!autoSize_ || (ComponentState() & csLoading)) return;
  TCanvas* c = Canvas();
  c->SetFont(Font());
  String shown;
  const String& text = Caption();
  for (size_t i = 0; i < text.size(); ++i) {
    if (showAccelChar_ && text[i] == '&') {
      if (i + 1 < text.size() && text[i + 1] == '&') shown += text[++i];
      continue;
    }
    shown += text[i];
  }
  // An empty caption is measured as one space, so the height stays one line while the width
  // becomes 0.
  TPoint ext = c->TextExtent(shown.empty() ? String(" ") : shown);
  // With word wrap on, the width is kept. The height is always the single-line extent.
  int w = wordWrap_ ? Width() : (shown.empty() ? 0 : ext.X);
  int h = ext.Y;
  int left = Left();
  // Keeps the aligned edge in place. For example, with Left 10, Width 100 and a new width of 60, a
  // right-aligned label moves to left 50 and a centred one to 30.
  if (alignment_ == taRightJustify && !wordWrap_) left += Width() - w;
  else if (alignment_ == taCenter && !wordWrap_) left += (Width() - w) / 2;
  SetBounds(left, Top(), w, h);
}

void TLabel::Loaded() {
  TGraphicControl::Loaded();
  AdjustBounds();
}

// The base class runs first, so the new caption or font is in place when AdjustBounds measures.
void TLabel::WndProc(TMessage& m) {
  TGraphicControl::WndProc(m);
  if (m.Msg == CM_TEXTCHANGED || m.Msg == CM_FONTCHANGED) AdjustBounds();
}

// Fills the background unless the label is transparent, and greys the text when it is disabled.
// Vertical layout applies only without wrapping, using the height of "Wg" as one line. For
// example, a rect 17 tall with a line of 13 moves down 2 when centred, or has its top set 13 above
// the bottom when at the bottom.
void TLabel::Paint() {
  TCanvas* c = Canvas();
  TRect r = ClientRect();
  if (!transparent_) {
    c->Brush()->SetColor(Color());
    c->Brush()->SetStyle(bsSolid);
    c->FillRect(r);
  }
  c->Brush()->SetStyle(bsClear);
  c->SetFont(Font());
  if (!Enabled()) c->Font()->SetColor(clGrayText);
  UINT f = Format();
  if (layout_ != tlTop && !wordWrap_) {
    int h = c->TextHeight("Wg");
    if (layout_ == tlCenter) r.Top += (r.Height() - h) / 2;
    else r.Top = r.Bottom - h;
  }
  c->DrawText(Caption(), r, f);
}

// ---------------------------------------------------------------- button

TButton::TButton(TComponent* owner) : TWinControl(owner) {
  SetBounds(0, 0, 75, 25);
  SetTabStop(true);
  SetColor(clBtnFace);
}

TButton::~TButton() = default;

// There is no change check, so the widget is updated on every call.
void TButton::SetDefault(bool v) {
  default_ = v;
  ApplyToWidget();
}

// Does nothing when no widgets are available. Otherwise it makes a toolkit push button on the
// parent's widget. Toolkit clicks reach Click through RunNativeHandler.
void TButton::CreateWidget() {
  if (!WidgetsAvailable()) return;
  auto* b = new QPushButton(Q(Caption()), WidgetOf(Parent()));
  b->setFocusPolicy(Qt::StrongFocus);
  UseNativeWidget(this, b);
  QObject::connect(b, &QPushButton::clicked, b, [this] { RunNativeHandler(this, [this] { Click(); }); });
  ApplyToWidget();
}

void TButton::ApplyToWidget() {
  if (auto* b = NativeOf<QPushButton>(this)) {
    b->setText(Q(Caption()));
    b->setDefault(default_);
  }
}

// Copies ModalResult to the parent form, mrNone included, before the inherited click runs.
void TButton::Click() {
  if (TCustomForm* form = GetParentForm(this)) form->SetModalResult(ModalResult);
  TWinControl::Click();
}

void TButton::WndProc(TMessage& m) {
  switch (m.Msg) {
    // The caption goes to the widget, and the base class never sees this message.
    case CM_TEXTCHANGED:
      ApplyToWidget();
      return;
    // Enter clicks a default button and Escape clicks a cancel button. Either works only when no
    // Shift, Ctrl or Alt is held and the button can take focus. Result 1 marks the key as handled.
    // Dialog keys are not passed to the base class.
    case CM_DIALOGKEY: {
      WORD key = static_cast<WORD>(m.WParam);
      bool shiftFree = (KeyDataToShiftState(m.LParam) & (ssShift | ssCtrl | ssAlt)) == 0;
      if (((key == VK_RETURN && default_) || (key == VK_ESCAPE && Cancel)) && shiftFree && CanFocus()) {
        Click();
        m.Result = 1;
      }
      return;
    }
    default:
      TWinControl::WndProc(m);
  }
}

// ---------------------------------------------------------------- check box

TCheckBox::TCheckBox(TComponent* owner) : TWinControl(owner) {
  SetBounds(0, 0, 97, 17);
  SetTabStop(true);
  SetColor(clBtnFace);
}

TCheckBox::~TCheckBox() = default;

// A toolkit click becomes Toggle. ShowState writes the current state into the new widget.
void TCheckBox::CreateWidget() {
  if (!WidgetsAvailable()) return;
  auto* b = new QCheckBox(Q(Caption()), WidgetOf(Parent()));
  b->setFocusPolicy(Qt::StrongFocus);
  UseNativeWidget(this, b);
  QObject::connect(b, &QCheckBox::clicked, b, [this] { RunNativeHandler(this, [this] { Toggle(); }); });
  ShowState();
}

// Signals stay blocked, so writing the state back raises no toolkit click. Tristate is allowed
// when grays are allowed or the state is already grayed, so cbGrayed can always be shown.
// taLeftJustify puts the text to the left of the box by using right-to-left layout.
void TCheckBox::ShowState() {
  if (auto* b = NativeOf<QCheckBox>(this)) {
    QSignalBlocker block(b);
    b->setTristate(AllowGrayed || state_ == cbGrayed);
    b->setCheckState(state_ == cbChecked ? Qt::Checked : state_ == cbGrayed ? Qt::PartiallyChecked : Qt::Unchecked);
    b->setText(Q(Caption()));
    b->setLayoutDirection(Alignment == taLeftJustify ? Qt::RightToLeft : Qt::LeftToRight);
  }
}

// With AllowGrayed, the order is unchecked, grayed, checked, unchecked. Without it, the box flips
// between unchecked and checked. Grayed always moves to checked.
void TCheckBox::Toggle() {
  switch (state_) {
    case cbUnchecked: SetState(AllowGrayed ? cbGrayed : cbChecked); break;
    case cbChecked: SetState(cbUnchecked); break;
    case cbGrayed: SetState(cbChecked); break;
  }
  ShowState();  // the toolkit may have picked another state than ours
}

// The widget is updated before Click, so handlers see a box that matches State.
void TCheckBox::SetState(TCheckBoxState s) {
  if (s == state_) return;
  state_ = s;
  ShowState();
  if (!(ComponentState() & csLoading)) Click();
}

void TCheckBox::WndProc(TMessage& m) {
  if (m.Msg == CM_TEXTCHANGED) {
    ShowState();
    return;
  }
  TWinControl::WndProc(m);
}

// ---------------------------------------------------------------- combo box

struct ComboAccess {
  // Gives the form reader write access to the private stored index.
  static void Stored(TComboBox* c, int index) { c->storedIndex_ = index; }
};

// A stored ItemIndex is applied once the items exist. An out-of-range value is dropped silently
// rather than raising, and the index is reset to -1 either way.
void TComboBox::Loaded() {
  TWinControl::Loaded();
  if (storedIndex_ >= 0 && storedIndex_ < items_->Count()) SetItemIndex(storedIndex_);
  storedIndex_ = -1;
}

// Every edit of Items goes through ItemsChanged, so the widget's list follows the string list.
TComboBox::TComboBox(TComponent* owner) : TWinControl(owner), items_(std::make_unique<TStrings>()) {
  items_->OnChange = TNotifyEvent(this, &TComboBox::ItemsChanged);
  SetBounds(0, 0, 145, 21);
  SetTabStop(true);
  SetParentColor(false);
  SetColor(clWindow);
}

// Unhooks the callback before the list is destroyed along with the control.
TComboBox::~TComboBox() { items_->OnChange = nullptr; }

// The box is editable only in the csDropDown and csSimple styles. Picking an item goes to
// UserSelected. Typing sets Text and looks up ItemIndex without regard to case, so typing "apple"
// selects an "Apple" item; then Change fires.
void TComboBox::CreateWidget() {
  if (!WidgetsAvailable()) return;
  auto* box = new QComboBox(WidgetOf(Parent()));
  box->setFocusPolicy(Qt::StrongFocus);
  box->setEditable(style_ == csDropDown || style_ == csSimple);
  UseNativeWidget(this, box);
  QObject::connect(box, &QComboBox::activated, box,
                   [this](int index) { RunNativeHandler(this, [this, index] { UserSelected(index); }); });
  if (QLineEdit* edit = box->lineEdit()) {
    QObject::connect(edit, &QLineEdit::textEdited, edit, [this](const QString& text) {
      RunNativeHandler(this, [this, s = text.toStdString()] {
        // Text equal to Text() changes nothing and fires no Change.
        if (s == Text()) return;
        SetText(s);
        itemIndex_ = Items()->IndexOf(s);
        Change();
      });
    });
  }
  ShowItems();
}

// Rebuilds the whole toolkit list with signals blocked, so the rebuild does not count as a user
// pick. At least one visible item is shown. With nothing selected, the edit line shows Text().
void TComboBox::ShowItems() {
  auto* box = NativeOf<QComboBox>(this);
  if (!box) return;
  QSignalBlocker block(box);
  box->clear();
  for (const String& s : items_->Items()) box->addItem(Q(s));
  box->setMaxVisibleItems(std::max(1, dropDownCount_));
  box->setCurrentIndex(itemIndex_);
  if (box->isEditable() && itemIndex_ < 0) box->setEditText(Q(Text()));
}

// The index is dropped when the list shrinks below it. In csDropDownList style, Text follows the
// selected item.
void TComboBox::ItemsChanged(TObject*) {
  if (itemIndex_ >= items_->Count()) itemIndex_ = -1;
  if (style_ == csDropDownList) SetText(itemIndex_ >= 0 ? (*items_)[itemIndex_] : String());
  ShowItems();
}

// Accepts -1 for no selection and throws for any other out-of-range index. Text follows the item
// and OnChange is not fired.
void TComboBox::SetItemIndex(int index) {
  if (index < -1 || index >= items_->Count())
    throw Exception("List index out of bounds (" + std::to_string(index) + ")");
  itemIndex_ = index;
  SetText(index >= 0 ? (*items_)[index] : String());
  ShowItems();
}

// Re-picking the current item or an out-of-range index does nothing.
void TComboBox::UserSelected(int index) {
  if (index == itemIndex_ || index < 0 || index >= items_->Count()) return;
  itemIndex_ = index;
  SetText((*items_)[index]);
  Change();
}

void TComboBox::Change() {
  if (OnChange) OnChange(this);
}

// A drop-down list with no selection has its text cleared. The window is recreated because
// editability is fixed when the widget is made.
void TComboBox::SetStyle(TComboBoxStyle s) {
  if (s == style_) return;
  style_ = s;
  if (s == csDropDownList && itemIndex_ < 0) SetText(String());
  RecreateWnd();
}

// Stores n as given; the widget gets at least 1.
void TComboBox::SetDropDownCount(int n) {
  dropDownCount_ = n;
  if (auto* box = NativeOf<QComboBox>(this)) box->setMaxVisibleItems(std::max(1, n));
}

// Only an editable box shows Text; the message never reaches the base class.
void TComboBox::WndProc(TMessage& m) {
  if (m.Msg == CM_TEXTCHANGED) {
    if (auto* box = NativeOf<QComboBox>(this); box && box->isEditable()) {
      QSignalBlocker block(box);
      box->setEditText(Q(Text()));
    }
    return;
  }
  TWinControl::WndProc(m);
}

// ---------------------------------------------------------------- stored forms

namespace platform::vcl::detail {

// Registers each class with its parent class name and the setters the form reader calls for each
// stored property. Enum properties map their stored names to values. FocusControl is read and
// discarded.
void RegisterStdCtrlsClasses() {
  RegisterComponentClass("TLabel", "TGraphicControl", [](TComponent* o) { return new TLabel(o); });
  RegisterTyped<TLabel>("TLabel", "AutoSize", [](TLabel* l, const TStoredValue& v, TFormReader&) { l->SetAutoSize(v.AsBoolean()); });
  RegisterTyped<TLabel>("TLabel", "WordWrap", [](TLabel* l, const TStoredValue& v, TFormReader&) { l->SetWordWrap(v.AsBoolean()); });
  RegisterTyped<TLabel>("TLabel", "Transparent", [](TLabel* l, const TStoredValue& v, TFormReader&) { l->SetTransparent(v.AsBoolean()); });
  RegisterTyped<TLabel>("TLabel", "ShowAccelChar", [](TLabel* l, const TStoredValue& v, TFormReader&) { l->SetShowAccelChar(v.AsBoolean()); });
  RegisterEnum("TLabel", "Alignment", {{"taLeftJustify", taLeftJustify}, {"taRightJustify", taRightJustify}, {"taCenter", taCenter}},
               [](TObject* o, int a) { dynamic_cast<TLabel*>(o)->SetAlignment(static_cast<TAlignment>(a)); });
  RegisterEnum("TLabel", "Layout", {{"tlTop", tlTop}, {"tlCenter", tlCenter}, {"tlBottom", tlBottom}},
               [](TObject* o, int l) { dynamic_cast<TLabel*>(o)->SetLayout(static_cast<TTextLayout>(l)); });
  RegisterIgnoredProperty("TLabel", "FocusControl");

  RegisterComponentClass("TButton", "TWinControl", [](TComponent* o) { return new TButton(o); });
  RegisterEnum("TButton", "ModalResult",
               {{"mrNone", mrNone}, {"mrOk", mrOk}, {"mrCancel", mrCancel}, {"mrAbort", mrAbort}, {"mrRetry", mrRetry},
                {"mrIgnore", mrIgnore}, {"mrYes", mrYes}, {"mrNo", mrNo}, {"mrAll", mrAll}},
               [](TObject* o, int r) { dynamic_cast<TButton*>(o)->ModalResult = r; });
  RegisterTyped<TButton>("TButton", "Default", [](TButton* b, const TStoredValue& v, TFormReader&) { b->SetDefault(v.AsBoolean()); });
  RegisterTyped<TButton>("TButton", "Cancel", [](TButton* b, const TStoredValue& v, TFormReader&) { b->Cancel = v.AsBoolean(); });

  RegisterComponentClass("TCheckBox", "TWinControl", [](TComponent* o) { return new TCheckBox(o); });
  RegisterTyped<TCheckBox>("TCheckBox", "Checked", [](TCheckBox* c, const TStoredValue& v, TFormReader&) { c->SetChecked(v.AsBoolean()); });
  RegisterTyped<TCheckBox>("TCheckBox", "AllowGrayed", [](TCheckBox* c, const TStoredValue& v, TFormReader&) { c->AllowGrayed = v.AsBoolean(); });
  RegisterEnum("TCheckBox", "State", {{"cbUnchecked", cbUnchecked}, {"cbChecked", cbChecked}, {"cbGrayed", cbGrayed}},
               [](TObject* o, int s) { dynamic_cast<TCheckBox*>(o)->SetState(static_cast<TCheckBoxState>(s)); });
  RegisterEnum("TCheckBox", "Alignment", {{"taLeftJustify", taLeftJustify}, {"taRightJustify", taRightJustify}},
               [](TObject* o, int a) { dynamic_cast<TCheckBox*>(o)->Alignment = static_cast<TAlignment>(a); });

  RegisterComponentClass("TComboBox", "TWinControl", [](TComponent* o) { return new TComboBox(o); });
  RegisterEnum("TComboBox", "Style",
               {{"csDropDown", csDropDown}, {"csSimple", csSimple}, {"csDropDownList", csDropDownList},
                {"csOwnerDrawFixed", csOwnerDrawFixed}, {"csOwnerDrawVariable", csOwnerDrawVariable}},
               [](TObject* o, int s) { dynamic_cast<TComboBox*>(o)->SetStyle(static_cast<TComboBoxStyle>(s)); });
  RegisterTyped<TComboBox>("TComboBox", "ItemIndex", [](TComboBox* c, const TStoredValue& v, TFormReader&) {
    // Items may come after ItemIndex in stored order: applied once loaded.
    ComboAccess::Stored(c, v.AsInt());
  });
  RegisterTyped<TComboBox>("TComboBox", "DropDownCount", [](TComboBox* c, const TStoredValue& v, TFormReader&) { c->SetDropDownCount(v.AsInt()); });
  RegisterTyped<TComboBox>("TComboBox", "ItemHeight", [](TComboBox* c, const TStoredValue& v, TFormReader&) { c->ItemHeight = v.AsInt(); });
  RegisterTyped<TComboBox>("TComboBox", "Sorted", [](TComboBox* c, const TStoredValue& v, TFormReader&) { c->Sorted = v.AsBoolean(); });
  RegisterTyped<TComboBox>("TComboBox", "OnChange", [](TComboBox* c, const TStoredValue& v, TFormReader& r) { c->OnChange = r.Method<TNotifyEvent>(v); });
  // Items is read as a TStrings sub-object, whose Strings property replaces the list and fires its
  // OnChange.
  RegisterSubObject("TComboBox", "Items", "TStrings", [](TObject* o) -> TObject* { return dynamic_cast<TComboBox*>(o)->Items(); });

  RegisterPersistentClass("TStrings", "TPersistent");
  RegisterTyped<TStrings>("TStrings", "Strings", [](TStrings* s, const TStoredValue& v, TFormReader&) { s->SetStrings(v.AsStrings()); });
}

}  // namespace platform::vcl::detail
