// The registration of the terminal control with the stored-form reader.
#include "terminal/ADTrmEmu.h"

#include <mutex>

#include "platform/vcl/FormReader.h"

namespace {

using platform::vcl::RegisterTyped;
using platform::vcl::TFormReader;
using platform::vcl::TStoredValue;

template <class F>
void Prop(const char* name, F apply) {
  RegisterTyped<TAdTerminal>("TAdTerminal", name,
                             [apply](TAdTerminal* t, const TStoredValue& v, TFormReader& r) { apply(t, v, r); });
}

// A Boolean property: its writer or its field.
void BoolProp(const char* name, void (*apply)(TAdTerminal*, bool)) {
  // The stored value is converted with AsBoolean before the writer or field assignment runs.
  Prop(name, [apply](TAdTerminal* t, const TStoredValue& v, TFormReader&) { apply(t, v.AsBoolean()); });
}

void IntProp(const char* name, void (*apply)(TAdTerminal*, int)) {
  // The stored value is converted with AsInt.
  Prop(name, [apply](TAdTerminal* t, const TStoredValue& v, TFormReader&) { apply(t, v.AsInt()); });
}

// The terminal's own published properties in the order of its type information;
// the platform's (Align, Color, Font, the events, ...) come with TWinControl.
void RegisterNow() {
  using namespace platform::vcl;
  // Registers the emulator classes along with the terminal, so a stored form can create them too.
  RegisterTTYEmulatorClass();
  RegisterVT100EmulatorClass();
  // Supplies the factory the reader calls to create a terminal for its owner. The class is
  // registered before the properties filed under its name.
  RegisterComponentClass("TAdTerminal", "TWinControl", [](TComponent* owner) { return new TAdTerminal(owner); });
  BoolProp("Active", [](TAdTerminal* t, bool v) { t->SetActive(v); });
  BoolProp("AutoCopy", [](TAdTerminal* t, bool v) { t->AutoCopy = v; });
  BoolProp("AutoScrollback", [](TAdTerminal* t, bool v) { t->SetAutoScrollback(v); });
  // SetBlinkTime turns a value of 0 or below into 0, raises 1 to 249 up to 250, and ignores a
  // value equal to the current one.
  IntProp("BlinkTime", [](TAdTerminal* t, int v) { t->SetBlinkTime(v); });
  RegisterEnum("TAdTerminal", "BorderStyle", {{"bsNone", bsNone}, {"bsSingle", bsSingle}},
               [](TObject* o, int b) { dynamic_cast<TAdTerminal*>(o)->SetBorderStyle(static_cast<TBorderStyle>(b)); });
  RegisterEnum("TAdTerminal", "Capture", {{"cmOff", cmOff}, {"cmOn", cmOn}, {"cmAppend", cmAppend}},
               [](TObject* o, int m) { dynamic_cast<TAdTerminal*>(o)->SetCapture(static_cast<TAdCaptureMode>(m)); });
  // A stored Capture is applied earlier. When capture is already on, SetCaptureFile closes the
  // stream on the earlier file and then opens the new file with cmOn.
  Prop("CaptureFile", [](TAdTerminal* t, const TStoredValue& v, TFormReader&) { t->SetCaptureFile(v.AsString()); });
  // SetColumns ignores a value of 0 or below, an unchanged count, and a size the buffer refuses.
  // Otherwise it resets the origin to 1,1 before clamping.
  IntProp("Columns", [](TAdTerminal* t, int v) { t->SetColumns(v); });
  // A reference: set once every component exists, before any window does.
  Prop("ComPort", [](TAdTerminal* t, const TStoredValue& v, TFormReader& r) {
    r.ReferenceTo<TApdCustomComPort>(v, [t](TApdCustomComPort* p) { t->SetComPort(p); });
  });
  RegisterEnum("TAdTerminal", "CursorType", {{"ctNone", ctNone}, {"ctUnderline", ctUnderline}, {"ctBlock", ctBlock}},
               [](TObject* o, int c) { dynamic_cast<TAdTerminal*>(o)->SetCursorType(static_cast<TAdCursorType>(c)); });
  BoolProp("FollowCursor", [](TAdTerminal* t, bool v) { t->SetFollowCursor(v); });
  BoolProp("HalfDuplex", [](TAdTerminal* t, bool v) { t->HalfDuplex = v; });
  BoolProp("HideScrollbars", [](TAdTerminal* t, bool v) { t->SetHideScrollbars(v); });
  // Values outside 1 to 1024 are ignored, and the previous delay stays.
  IntProp("LazyByteDelay", [](TAdTerminal* t, int v) { t->SetLazyByteDelay(v); });
  // Values outside 1 to 1000 are ignored.
  IntProp("LazyTimeDelay", [](TAdTerminal* t, int v) { t->SetLazyTimeDelay(v); });
  BoolProp("MouseSelect", [](TAdTerminal* t, bool v) { t->SetMouseSelect(v); });
  BoolProp("PasteToPort", [](TAdTerminal* t, bool v) { t->PasteToPort = v; });
  BoolProp("PasteToScreen", [](TAdTerminal* t, bool v) { t->PasteToScreen = v; });
  IntProp("Rows", [](TAdTerminal* t, int v) { t->SetRows(v); });
  IntProp("ScrollbackRows", [](TAdTerminal* t, int v) { t->SetScrollbackRows(v); });
  BoolProp("Scrollback", [](TAdTerminal* t, bool v) { t->SetScrollback(v); });
  BoolProp("UseLazyDisplay", [](TAdTerminal* t, bool v) { t->UseLazyDisplay = v; });
  BoolProp("WantAllKeys", [](TAdTerminal* t, bool v) { t->WantAllKeys = v; });
  BoolProp("FreezeScrollBack", [](TAdTerminal* t, bool v) { t->FreezeScrollBack = v; });
  Prop("OnCursorMoved", [](TAdTerminal* t, const TStoredValue& v, TFormReader& r) {
    // Method resolves the stored handler into an event value that is assigned directly, without a
    // setter.
    t->OnCursorMoved = r.Method<TAdTerminalCursorMovedEvent>(v);
  });
  Prop("Emulator", [](TAdTerminal* t, const TStoredValue& v, TFormReader& r) {
    // Resolved like ComPort. SetEmulator carries the current buffer's scrollback, row and column
    // counts over to the new emulator's buffer.
    r.ReferenceTo<TAdTerminalEmulator>(v, [t](TAdTerminalEmulator* e) { t->SetEmulator(e); });
  });
  // Always "v4.07"; a stored value changes nothing.
  RegisterIgnoredProperty("TAdTerminal", "Version");
}

// At start-up, so that a form can name the class before any terminal exists.
[[maybe_unused]] const bool registeredAtStart = (RegisterTerminalClasses(), true);

}  // namespace

void RegisterTerminalClasses() {
  static std::once_flag once;
  // The start-up initializer and any later callers share this flag, so RegisterNow runs once only,
  // even when called from several threads.
  std::call_once(once, RegisterNow);
}
