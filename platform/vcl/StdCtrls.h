#pragma once
// The standard controls of the forms: labels, push buttons, check boxes and
// combo boxes. Their state lives here; the toolkit control only shows it.
#include <memory>
#include "platform/vcl/Controls.h"
#include "platform/vcl/Strings.h"

enum TAlignment { taLeftJustify, taRightJustify, taCenter };
enum TTextLayout { tlTop, tlCenter, tlBottom };

class TLabel : public TGraphicControl {
 public:
  explicit TLabel(TComponent* owner);
  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool v);
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment a);
  TTextLayout Layout() const { return layout_; }
  void SetLayout(TTextLayout l);
  bool WordWrap() const { return wordWrap_; }
  void SetWordWrap(bool v);
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool v);
  bool ShowAccelChar() const { return showAccelChar_; }
  void SetShowAccelChar(bool v);
  void WndProc(TMessage& message) override;

 protected:
  void Paint() override;
  void Loaded() override;
  void AdjustBounds();

 private:
  UINT Format() const;
  bool autoSize_ = true;
  TAlignment alignment_ = taLeftJustify;
  TTextLayout layout_ = tlTop;
  bool wordWrap_ = false;
  bool transparent_ = false;
  bool showAccelChar_ = true;
};

// Push buttons: a click sets the form's ModalResult to the button's.
class TButton : public TWinControl {
 public:
  explicit TButton(TComponent* owner);
  ~TButton() override;
  int ModalResult = mrNone;
  bool Default() const { return default_; }
  void SetDefault(bool v);
  bool Cancel = false;
  void Click() override;
  void WndProc(TMessage& message) override;

 protected:
  void CreateWidget() override;
  virtual void ApplyToWidget();

 private:
  bool default_ = false;
};

enum TCheckBoxState { cbUnchecked, cbChecked, cbGrayed };

// Setting Checked (or State) in code fires OnClick when the state changes,
// as a click does; not while the form is being read.
class TCheckBox : public TWinControl {
 public:
  explicit TCheckBox(TComponent* owner);
  ~TCheckBox() override;
  bool Checked() const { return state_ == cbChecked; }
  void SetChecked(bool v) { SetState(v ? cbChecked : cbUnchecked); }
  TCheckBoxState State() const { return state_; }
  void SetState(TCheckBoxState s);
  bool AllowGrayed = false;
  TAlignment Alignment = taRightJustify;
  void WndProc(TMessage& message) override;

 protected:
  void CreateWidget() override;
  // The user toggled the box.
  virtual void Toggle();

 private:
  void ShowState();
  TCheckBoxState state_ = cbUnchecked;
};

enum TComboBoxStyle { csDropDown, csSimple, csDropDownList, csOwnerDrawFixed, csOwnerDrawVariable };

// OnChange fires only when the user picks another item; setting ItemIndex or
// Text in code does not fire it.
class TComboBox : public TWinControl {
 public:
  explicit TComboBox(TComponent* owner);
  ~TComboBox() override;
  TStrings* Items() const { return items_.get(); }
  int ItemIndex() const { return itemIndex_; }
  void SetItemIndex(int index);  // -1 selects nothing; out-of-range raises
  TComboBoxStyle Style() const { return style_; }
  void SetStyle(TComboBoxStyle s);
  int DropDownCount() const { return dropDownCount_; }
  void SetDropDownCount(int n);
  bool Sorted = false;
  int ItemHeight = 13;
  TNotifyEvent OnChange;
  void WndProc(TMessage& message) override;

 protected:
  void CreateWidget() override;
  void Loaded() override;
  virtual void Change();

 private:
  friend struct ComboAccess;
  int storedIndex_ = -1;
  void ItemsChanged(TObject*);
  void ShowItems();
  void UserSelected(int index);
  std::unique_ptr<TStrings> items_;
  int itemIndex_ = -1;
  TComboBoxStyle style_ = csDropDown;
  int dropDownCount_ = 8;
};
