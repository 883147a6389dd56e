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

void RegisterNow() {
  using namespace platform::vcl;
  RegisterComponentClass("TAdTerminal", "TWinControl", [](TComponent* owner) { return new TAdTerminal(owner); });
  Prop("ComPort", [](TAdTerminal* t, const TStoredValue& v, TFormReader& r) {
    r.ReferenceTo<TApdCustomComPort>(v, [t](TApdCustomComPort* p) { t->SetComPort(p); });
  });
  Prop("Active", [](TAdTerminal* t, const TStoredValue& v, TFormReader&) { t->SetActive(v.AsBoolean()); });
  Prop("Scrollback", [](TAdTerminal* t, const TStoredValue& v, TFormReader&) { t->SetScrollback(v.AsBoolean()); });
  RegisterEnum("TAdTerminal", "Capture", {{"cmOff", cmOff}, {"cmOn", cmOn}, {"cmAppend", cmAppend}},
               [](TObject* o, int m) { dynamic_cast<TAdTerminal*>(o)->SetCapture(static_cast<TAdCaptureMode>(m)); });
  Prop("CaptureFile", [](TAdTerminal* t, const TStoredValue& v, TFormReader&) { t->SetCaptureFile(v.AsString()); });
  Prop("Columns", [](TAdTerminal* t, const TStoredValue& v, TFormReader&) { t->SetColumns(v.AsInt()); });
  Prop("Rows", [](TAdTerminal* t, const TStoredValue& v, TFormReader&) { t->SetRows(v.AsInt()); });
  Prop("ScrollbackRows", [](TAdTerminal* t, const TStoredValue& v, TFormReader&) { t->SetScrollbackRows(v.AsInt()); });
  Prop("UseLazyDisplay", [](TAdTerminal* t, const TStoredValue& v, TFormReader&) { t->UseLazyDisplay = v.AsBoolean(); });
  Prop("HalfDuplex", [](TAdTerminal* t, const TStoredValue& v, TFormReader&) { t->HalfDuplex = v.AsBoolean(); });
  Prop("WantAllKeys", [](TAdTerminal* t, const TStoredValue& v, TFormReader&) { t->WantAllKeys = v.AsBoolean(); });
  // Always "v4.07"; a stored value changes nothing.
  RegisterIgnoredProperty("TAdTerminal", "Version");
}

// At start-up, so that a form can name the class before any terminal exists.
[[maybe_unused]] const bool registeredAtStart = (RegisterTerminalClasses(), true);

}  // namespace

void RegisterTerminalClasses() {
  static std::once_flag once;
  std::call_once(once, RegisterNow);
}
