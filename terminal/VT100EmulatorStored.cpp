// The VT100 emulator in stored forms: its class and its own published property.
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
  RegisterTerminalEmulatorClass();
  RegisterComponentClass("TAdVT100Emulator", "TAdTerminalEmulator",
                         [](TComponent* owner) { return new TAdVT100Emulator(owner); });
  // Answerback, OnProcessChar, Terminal and Version are the base's.
  Prop("DisplayUpperASCII",
       [](TAdVT100Emulator* e, const TStoredValue& v, TFormReader&) { e->DisplayUpperASCII = v.AsBoolean(); });
}

}  // namespace

void RegisterVT100EmulatorClass() {
  static std::once_flag once;
  std::call_once(once, RegisterNow);
}
