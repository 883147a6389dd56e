// The emulator base in stored forms: the properties every emulator class shares.
#include <mutex>

#include "platform/vcl/FormReader.h"
#include "terminal/AdTerminal.h"

namespace {

void RegisterNow() {
  using namespace platform::vcl;
  auto Prop = [](const char* name, auto apply) {
    RegisterTyped<TAdTerminalEmulator>("TAdTerminalEmulator", name, apply);
  };
  // No factory: only the concrete emulators are created from a form.
  RegisterPersistentClass("TAdTerminalEmulator", "TComponent");
  Prop("Terminal", [](TAdTerminalEmulator* e, const TStoredValue& v, TFormReader& r) {
    r.ReferenceTo<TAdCustomTerminal>(v, [e](TAdCustomTerminal* t) { e->SetTerminal(t); });
  });
  // Stored only when empty, so that an emptied answerback stays empty.
  Prop("Answerback", [](TAdTerminalEmulator* e, const TStoredValue& v, TFormReader&) {
    e->Answerback = Utf8ToAnsi(v.AsString());
  });
  // Published by every concrete emulator.
  Prop("OnProcessChar", [](TAdTerminalEmulator* e, const TStoredValue& v, TFormReader& r) {
    e->OnProcessChar = r.Method<TAdOnProcessChar>(v);
  });
  RegisterIgnoredProperty("TAdTerminalEmulator", "Version");
}

}  // namespace

void RegisterTerminalEmulatorClass() {
  static std::once_flag once;
  std::call_once(once, RegisterNow);
}
