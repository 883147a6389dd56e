// The VT100 emulator as a stored form describes it.
#include <gtest/gtest.h>

#include "platform/vcl/FormReader.h"
#include "terminal/VT100Emulator.h"

namespace {
// Takes the TComponent constructors and adds nothing, so it can own the emulators the form
// declares and find them by name.
class TEmulatorHolder : public TComponent {
 public:
  using TComponent::TComponent;
};
}  // namespace

TEST(VT100Emulator, ReadFromAStoredForm) {
  // The static initializer runs once per process, so repeating the test does not register the
  // class a second time.
  static const bool registered = [] {
    platform::vcl::RegisterPersistentClass("TEmulatorHolder", "TComponent");
    return true;
  }();
  (void)registered;
  TEmulatorHolder holder(nullptr);
  platform::vcl::ReadForm(&holder, R"(object Holder: TEmulatorHolder
  object Plain: TAdVT100Emulator
  end
  object Quiet: TAdVT100Emulator
    Answerback = ''
    DisplayUpperASCII = True
    Version = 'v1'
  end
end
)");
  auto* plain = dynamic_cast<TAdVT100Emulator*>(holder.FindComponent("Plain"));
  auto* quiet = dynamic_cast<TAdVT100Emulator*>(holder.FindComponent("Quiet"));
  ASSERT_TRUE(plain && quiet);
  // Plain sets no property in the form, so these two checks read the emulator's defaults.
  EXPECT_EQ(plain->Answerback, "VUDUrude");
  EXPECT_FALSE(plain->DisplayUpperASCII);
  EXPECT_EQ(quiet->Answerback, "");
  EXPECT_TRUE(quiet->DisplayUpperASCII);
  // The form names no key map, yet Quiet still holds more than 200 entries.
  EXPECT_GT(quiet->KeyMap().Count(), 200);
}
