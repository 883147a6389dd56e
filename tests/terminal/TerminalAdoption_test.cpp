// Components placed beside a terminal: an emulator or a port created with the
// terminal's owner is taken up by the terminal, and an emulator placed before a
// terminal binds to it, whether made in code or read from a stored form.
#include <gtest/gtest.h>

#include "platform/vcl/FormReader.h"
#include "terminal/ADTrmEmu.h"

namespace {

class TAdoptionHolder : public TComponent {
 public:
  using TComponent::TComponent;
};

}  // namespace

// A plain new, as code makes them: the system's components announce themselves.
TEST(TerminalAdoption, AnEmulatorCreatedBesideTheTerminalBecomesItsEmulator) {
  TAdoptionHolder form(nullptr);
  auto* t = new TAdTerminal(&form);
  auto* e = new TAdTTYEmulator(&form);
  EXPECT_EQ(t->Emulator(), e);
  EXPECT_EQ(e->Terminal(), t);
  // One assigned is kept: a second emulator stays unbound.
  auto* second = NewComponent<TAdVT100Emulator>(&form);
  EXPECT_EQ(t->Emulator(), e);
  EXPECT_EQ(second->Terminal(), nullptr);
}

TEST(TerminalAdoption, AnEmulatorCreatedBeforeTheTerminalBindsToIt) {
  TAdoptionHolder form(nullptr);
  auto* e = new TAdVT100Emulator(&form);
  auto* t = new TAdTerminal(&form);
  EXPECT_EQ(e->Terminal(), t);
  EXPECT_EQ(t->Emulator(), e);
}

TEST(TerminalAdoption, APortCreatedBesideTheTerminalBecomesItsPort) {
  TAdoptionHolder form(nullptr);
  auto* t = new TAdTerminal(&form);
  auto* port = new TApdComPort(&form);
  EXPECT_EQ(t->ComPort(), port);
  EXPECT_EQ(port->PrimaryTerminal, t);
  NewComponent<TApdComPort>(&form);
  EXPECT_EQ(t->ComPort(), port);
  delete port;
  EXPECT_EQ(t->ComPort(), nullptr);
}

TEST(TerminalAdoption, AnEmulatorStoredBeforeATerminalBindsToIt) {
  static const bool registered = [] {
    RegisterTerminalClasses();
    platform::vcl::RegisterPersistentClass("TAdoptionHolder", "TComponent");
    return true;
  }();
  (void)registered;
  TAdoptionHolder form(nullptr);
  platform::vcl::ReadForm(&form, R"(object Holder: TAdoptionHolder
  object Vt: TAdVT100Emulator
  end
  object Term: TAdTerminal
  end
end
)");
  auto* vt = dynamic_cast<TAdVT100Emulator*>(form.FindComponent("Vt"));
  auto* term = dynamic_cast<TAdTerminal*>(form.FindComponent("Term"));
  ASSERT_TRUE(vt && term);
  EXPECT_EQ(vt->Terminal(), term);
  EXPECT_EQ(term->Emulator(), vt);
  EXPECT_EQ(term->CurrentEmulator(), vt);
}
