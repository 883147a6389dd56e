// The VT100 emulator in stored forms: its class and published properties.
#include <mutex>

#include "platform/vcl/FormReader.h"
#include "terminal/VT100Emulator.h"

namespace {

using platform::vcl::RegisterTyped;
using platform::vcl::TFormReader;
using platform::vcl::TStoredValue;

template <class F>
void Prop(const char* name, F apply) {
  RegisterTyped<TAdVT100Emulator>("TAdVT100Emulator", name, apply);
}

void RegisterNow() {
  using namespace platform::vcl;
  RegisterComponentClass("TAdVT100Emulator", "TComponent", [](TComponent* owner) { return new TAdVT100Emulator(owner); });
  Prop("Answerback", [](TAdVT100Emulator* e, const TStoredValue& v, TFormReader&) {
    e->Answerback = Utf8ToAnsi(v.AsString());
  });
  Prop("DisplayUpperASCII",
       [](TAdVT100Emulator* e, const TStoredValue& v, TFormReader&) { e->DisplayUpperASCII = v.AsBoolean(); });
  Prop("Terminal", [](TAdVT100Emulator* e, const TStoredValue& v, TFormReader& r) {
    r.ReferenceTo<TComponent>(v, [e](TComponent* c) { e->SetStoredTerminal(c); });
  });
  Prop("OnProcessChar", [](TAdVT100Emulator* e, const TStoredValue& v, TFormReader& r) {
    e->OnProcessChar = r.Method<TAdOnProcessChar>(v);
  });
  RegisterIgnoredProperty("TAdVT100Emulator", "Version");
}

}  // namespace

void RegisterVT100EmulatorClass() {
  static std::once_flag once;
  std::call_once(once, RegisterNow);
}
