// The TTY emulator in stored forms: its class; its properties are the base's.
#include <mutex>

#include "platform/vcl/FormReader.h"
#include "terminal/TTYEmulator.h"

void RegisterTTYEmulatorClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterTerminalEmulatorClass();
    platform::vcl::RegisterComponentClass("TAdTTYEmulator", "TAdTerminalEmulator",
                                          [](TComponent* owner) { return new TAdTTYEmulator(owner); });
  });
}
