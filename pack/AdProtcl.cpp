// The protocol component and its status display, and their registration with the
// stored-form reader.
#include "pack/AdProtcl.h"

#include <mutex>

#include "platform/vcl/FormReader.h"

// Registering in each constructor as well as at start-up makes sure the reader knows both classes;
// call_once makes every call after the first cost only a check.
TApdProtocol::TApdProtocol(TComponent* AOwner) : TApdBaseComponent(AOwner) {
  RegisterProtocolClasses();
  ComPort_ = FindPortOnOwner(AOwner);
}

void TApdProtocol::Notification(TComponent* AComponent, TOperation Operation) {
  // Only removals matter: a held reference equal to the removed component is cleared so it is
  // never used after that component is gone.
  if (Operation != opRemove) return;
  if (AComponent == ComPort_) ComPort_ = nullptr;
  if (AComponent == StatusDisplay_) StatusDisplay_ = nullptr;
}

TApdProtocolStatus::TApdProtocolStatus(TComponent* AOwner) : TApdBaseComponent(AOwner) { RegisterProtocolClasses(); }

void TApdProtocolStatus::Notification(TComponent* AComponent, TOperation Operation) {
  // The protocol reference is dropped when that protocol is removed, as the protocol itself does
  // for its port and display.
  if (Operation == opRemove && AComponent == Protocol_) Protocol_ = nullptr;
}

// ---- Stored forms ----

namespace {

using platform::vcl::RegisterTyped;
using platform::vcl::TFormReader;
using platform::vcl::TStoredValue;

// apply is copied into the stored lambda, so a callable with state, such as one holding a member
// pointer, is kept for each property.
template <class C, class F>
void Prop(const char* cls, const char* name, F apply) {
  RegisterTyped<C>(cls, name, [apply](C* c, const TStoredValue& v, TFormReader& r) { apply(c, v, r); });
}

// dynamic_cast gives null for an object that is not a TApdProtocol.
TApdProtocol* AsProtocol(TObject* o) { return dynamic_cast<TApdProtocol*>(o); }

void RegisterNow() {
  using namespace platform::vcl;
  RegisterComponentClass("TApdProtocol", "TComponent", [](TComponent* owner) { return new TApdProtocol(owner); });
  Prop<TApdProtocol>("TApdProtocol", "ComPort", [](TApdProtocol* p, const TStoredValue& v, TFormReader& r) {
    // The stored value names another component; the reader hands the matching port to the
    // callback, which binds it through SetComPort.
    r.ReferenceTo<TApdCustomComPort>(v, [p](TApdCustomComPort* port) { p->SetComPort(port); });
  });
  Prop<TApdProtocol>("TApdProtocol", "StatusDisplay", [](TApdProtocol* p, const TStoredValue& v, TFormReader& r) {
    r.ReferenceTo<TApdProtocolStatus>(v, [p](TApdProtocolStatus* s) { p->SetStatusDisplay(s); });
  });
  // Each stored name maps to its enumerator, so "ptZmodem" sets ProtocolType to ptZmodem (7).
  RegisterEnum("TApdProtocol", "ProtocolType",
               {{"ptNoProtocol", ptNoProtocol}, {"ptXmodem", ptXmodem}, {"ptXmodemCRC", ptXmodemCRC},
                {"ptXmodem1K", ptXmodem1K}, {"ptXmodem1KG", ptXmodem1KG}, {"ptYmodem", ptYmodem},
                {"ptYmodemG", ptYmodemG}, {"ptZmodem", ptZmodem}, {"ptKermit", ptKermit}, {"ptAscii", ptAscii}},
               [](TObject* o, int v) { AsProtocol(o)->ProtocolType = static_cast<TProtocolType>(v); });
  RegisterEnum("TApdProtocol", "BlockCheckMethod",
               {{"bcmNone", bcmNone}, {"bcmChecksum", bcmChecksum}, {"bcmChecksum2", bcmChecksum2},
                {"bcmCrc16", bcmCrc16}, {"bcmCrc32", bcmCrc32}, {"bcmCrcK", bcmCrcK}},
               [](TObject* o, int v) { AsProtocol(o)->BlockCheckMethod = static_cast<TBlockCheckMethod>(v); });
  Prop<TApdProtocol>("TApdProtocol", "FileMask",
                     [](TApdProtocol* p, const TStoredValue& v, TFormReader&) { p->FileMask = v.AsString(); });
  // Pointers to members let one loop register six integer properties that share a setter.
  const std::pair<const char*, int TApdProtocol::*> ints[] = {
      {"HandshakeWait", &TApdProtocol::HandshakeWait}, {"FinishWait", &TApdProtocol::FinishWait},
      {"TurnDelay", &TApdProtocol::TurnDelay},         {"Overhead", &TApdProtocol::Overhead},
      {"StatusInterval", &TApdProtocol::StatusInterval}, {"Tag", &TApdProtocol::Tag}};
  for (const auto& [name, field] : ints)
    Prop<TApdProtocol>("TApdProtocol", name,
                       [field = field](TApdProtocol* p, const TStoredValue& v, TFormReader&) { p->*field = v.AsInt(); });
  // A character is stored as #0 or 'x'.
  Prop<TApdProtocol>("TApdProtocol", "KermitPadCharacter", [](TApdProtocol* p, const TStoredValue& v, TFormReader&) {
    // The integer form, written as #n in a stored form, is used as the character code, so #32
    // gives a space.
    if (v.Kind == TStoredValue::vkInteger) {
      p->KermitPadCharacter = static_cast<char>(v.AsInteger());
      return;
    }
    // The text form is converted to the 8-bit code page and must be exactly one byte; 'x' gives
    // 'x', while an empty or longer string throws EReadError.
    const AnsiString s = Utf8ToAnsi(v.AsString());
    if (s.size() != 1) throw EReadError("Invalid property value");
    p->KermitPadCharacter = s[0];
  });
  // Version is accepted and discarded so that stored forms carrying it still load.
  RegisterIgnoredProperty("TApdProtocol", "Version");

  RegisterComponentClass("TApdProtocolStatus", "TComponent",
                         [](TComponent* owner) { return new TApdProtocolStatus(owner); });
  Prop<TApdProtocolStatus>("TApdProtocolStatus", "Protocol",
                           [](TApdProtocolStatus* s, const TStoredValue& v, TFormReader& r) {
                             r.ReferenceTo<TApdProtocol>(v, [s](TApdProtocol* p) { s->SetProtocol(p); });
                           });
  Prop<TApdProtocolStatus>("TApdProtocolStatus", "Caption",
                           [](TApdProtocolStatus* s, const TStoredValue& v, TFormReader&) { s->Caption = v.AsString(); });
  Prop<TApdProtocolStatus>("TApdProtocolStatus", "Visible",
                           [](TApdProtocolStatus* s, const TStoredValue& v, TFormReader&) { s->Visible = v.AsBoolean(); });
  Prop<TApdProtocolStatus>("TApdProtocolStatus", "Tag",
                           [](TApdProtocolStatus* s, const TStoredValue& v, TFormReader&) { s->Tag = v.AsInt(); });
  RegisterEnum("TApdProtocolStatus", "Position",
               {{"poDesigned", poDesigned}, {"poDefault", poDefault}, {"poDefaultPosOnly", poDefaultPosOnly},
                {"poDefaultSizeOnly", poDefaultSizeOnly}, {"poScreenCenter", poScreenCenter},
                {"poDesktopCenter", poDesktopCenter}, {"poMainFormCenter", poMainFormCenter},
                {"poOwnerFormCenter", poOwnerFormCenter}},
               [](TObject* o, int v) { dynamic_cast<TApdProtocolStatus*>(o)->Position = static_cast<TPosition>(v); });
  RegisterIgnoredProperty("TApdProtocolStatus", "Version");
}

// At start-up, so that a form can name the classes before any of them exists.
[[maybe_unused]] const bool registeredAtStart = (RegisterProtocolClasses(), true);

}  // namespace

void RegisterProtocolClasses() {
  static std::once_flag once;
  // If RegisterNow throws, call_once leaves the flag unset, so the next call tries again;
  // concurrent callers wait for the first run to finish.
  std::call_once(once, RegisterNow);
}
